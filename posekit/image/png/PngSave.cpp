/*
 * Saves an image as a PNG: it opens the target, picks the storage code and its PNG form, converts
 * the image when its own code differs, encodes everything into memory and writes those bytes in
 * one go. The commit comes last, so an exception at an earlier step leaves the target as it was.
 * Failures of the libpng stages and of the file are reported as SaveException.
 */
#include "posekit/image/png/PngSave.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/detail/PngStages.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/png/PngFormat.h"
#include "posekit/image/serialization/TransformSerializers.h"

#include <QSaveFile>

#include <cstdlib>
#include <memory>

namespace ov::image::io::png {

namespace {

using ov::string::String;

[[noreturn]] void throwSaveError(const String& message, const ov::exception::SourceLocation& at)
{
  throw ov::exception::SaveException(message, at);
}

// Owns the libpng write structures and the encoded bytes of one save, and releases both also when
// doSavePNG throws.
class WriteStructs
{
public:
  WriteStructs()
  {
    switch (detail::createWriteStructs(handles)) {
    case 0: break;
    case 1: throwSaveError("save() - png_create_write_struct failed.", OV_SOURCE_LOCATION());
    default: throwSaveError("save() - png_create_info_struct failed.", OV_SOURCE_LOCATION());
    }
  }
  ~WriteStructs()
  {
    detail::destroyWriteStructs(handles);
    std::free(output.data);
  }
  // A copy would destroy the handles and free the output twice.
  WriteStructs(const WriteStructs&) = delete;
  WriteStructs& operator=(const WriteStructs&) = delete;

  detail::PngWriteHandles handles{};
  // Released with std::free, so the encoder must allocate it with the malloc family.
  detail::PngOutput output{};
};

[[noreturn]] void throwLibpngSaveFailed(const ov::exception::SourceLocation& at)
{
  throwSaveError("save() - a libpng functin failed.", at);
}

// Writes an image that has a PNG form into the open file.
void doSavePNG(QSaveFile& file, const ImageBase& image, int bit_depth, int colour_type)
{
  OV_PRECONDITION((bit_depth == 1) || (bit_depth == 8) || (bit_depth == 16));
  OV_PRECONDITION((colour_type == COLOUR_TYPE_GRAY) || (colour_type == COLOUR_TYPE_RGB) ||
                  (colour_type == COLOUR_TYPE_RGB_ALPHA));
  coords::io::serialization::ByteBuffer chain;
  // The chain comes from the image passed in. For a converted image it is therefore the chain that
  // the conversion gave the copy, not one read from the original.
  coords::io::serialization::ImageTransformChainSerializer().serialize(image.transformChain(),
                                                                       chain);
  WriteStructs structs;
  const ImagePlane& plane = image.plane(0u);
  // The job holds bare pointers into the image's plane and into chain, so both must outlive
  // writePng. Only plane 0 is passed on, which is why the image must already be in one of the
  // stored codes.
  const detail::PngWriteJob job{static_cast<std::uint32_t>(image.cols()),
                                static_cast<std::uint32_t>(image.rows()),
                                bit_depth,
                                colour_type,
                                plane.scanline0(),
                                plane.stepBytes(),
                                chain.data(),
                                chain.size()};
  if (detail::writePng(structs.handles.png, structs.handles.info, &job, &structs.output) != 0)
    throwLibpngSaveFailed(OV_SOURCE_LOCATION());
  const auto size = static_cast<qint64>(structs.output.size);
  // A short write counts as a failure, and the order of the test matters: commit runs only once
  // all bytes were accepted.
  if (file.write(reinterpret_cast<const char*>(structs.output.data), size) != size ||
      !file.commit())
    throwLibpngSaveFailed(OV_SOURCE_LOCATION());
}

// The image in the code PNG stores it in: converted, or for the gray codes scaled.
std::shared_ptr<ImageBase> convertForSaving(const ImageBase& image, ImageCode storage)
{
  // Starts out empty; the conversion has to give it the size of the source image.
  std::shared_ptr<ImageBase> converted = ops::create::create(storage, ov::vector::iVector2(0, 0));
  try {
    ops::convert::convertImageBase(image, *converted, ops::convert::SCALE);
  } catch (const ov::exception::ImageOperationException& e) {
    // The caller sees a SaveException like any other failed save and can still reach the
    // conversion's own error as its cause. Exceptions of other types pass through unchanged.
    ov::exception::SaveException wrapped(e, OV_SOURCE_LOCATION());
    wrapped.setCause(e);
    throw wrapped;
  }
  return converted;
}

} // namespace

void save(const ov::string::String& fileName, const ImageBase& image)
{
  const ImageCode code = image.imageCode();
  if (!isKnownImageCode(code))
    OV_POSTCONDITION(false && "Image code not supported");
  // QSaveFile writes under a temporary name beside the target and renames it on commit; a
  // file it does not commit is removed.
  QSaveFile file(fileName.qString());
  if (!file.open(QIODevice::WriteOnly))
    throwSaveError(String("save() - could not open file: ") + fileName, OV_SOURCE_LOCATION());
  // An I420 image, for example, is stored as BGR_24U, so its form is 8-bit RGB and it takes the
  // converting branch; a GRAY_8U image is its own storage code and is written without a copy.
  const ImageCode storage = ops::convert::pngStorageCode(code);
  const PngForm form = pngForm(storage);
  if (storage == code)
    doSavePNG(file, image, form.bitDepth, form.colourType);
  else
    doSavePNG(file, *convertForSaving(image, storage), form.bitDepth, form.colourType);
}

} // namespace ov::image::io::png
