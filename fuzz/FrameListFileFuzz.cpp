// Feeds arbitrary bytes, as a list file (".lst"), to the reader of recordings
// kept as one image file per frame: the names are read, the first image
// sets the frames' code and size, and every frame is read, twice over with a
// rewind, then from positions set outside the list. The list's folder holds
// images of the same size, of other codes and sizes, one that is no PNG and
// one whose suffix is capitalised. Any list must end in frames of the first
// image's size, frames refused, or the reader's own errors: never a crash, a
// hang, a broken check or another exception.
//
// The folder is made under the temporary folder at start and removed at the
// end of the run.
//
// Seeds: FrameListFileSeeds/; dictionary: FrameListFileFuzz.dict.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/png/PngSave.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/SeparateFilesReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

constexpr int kMaxReads = 32;

std::filesystem::path& folder()
{
  static std::filesystem::path path;
  return path;
}

void removeFolder()
{
  std::error_code ignored;
  std::filesystem::remove_all(folder(), ignored);
}

void writePng(const char* name, ov::image::ImageCode code, int cols, int rows, int value)
{
  const auto image = ov::image::ops::create::create(code, ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    std::memset(image->rowPointer(y), value, static_cast<std::size_t>(image->plane(0u).rowBytes()));
  ov::image::io::png::save(ov::string::String((folder() / name).string().c_str()), *image);
}

void writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out)
    std::abort();
}

// Every frame a read gives is of the first image's size and numbered inside the list.
void readFrames(VideoSourcePack::SeparateFilesReader& reader)
{
  const ov::vector::iVector2 size = reader.videoFormat().size();
  for (int i = 0; i < kMaxReads && !reader.atEnd(); ++i) {
    try {
      const std::shared_ptr<CameraPack::VideoFrame> frame = reader.readNextImage({});
      if (frame && (frame->sourceImage().sourceImage()->size() != size ||
                    frame->frameNumber() >= static_cast<std::uint32_t>(reader.numFrames())))
        std::abort();
    } catch (const Debug::FatalProgramError& error) {
      // Refused: a name that does not end in "png" exactly. Any other is a broken check.
      if (error.message() != "Unrecognized file format")
        std::abort();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  ov::initializeFoundation();
  Debug::setInteractive(false);
  std::string pattern = (std::filesystem::temp_directory_path() / "framelistfuzz.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    std::abort();
  folder() = pattern;
  std::atexit(removeFolder);
  using namespace ov::image;
  writePng("a.png", GRAY_8U, 8, 6, 1);
  writePng("b.png", GRAY_8U, 8, 6, 2);
  writePng("small.png", GRAY_8U, 4, 4, 3);
  writePng("colour.png", BGR_24U, 8, 6, 4);
  writePng("alpha.png", BGRA_32U, 8, 6, 5);
  writePng("A.PNG", GRAY_8U, 8, 6, 6);
  const std::uint8_t notPng[] = {'n', 'o', 't'};
  writeFile(folder() / "broken.png", notPng, sizeof notPng);
  std::filesystem::create_directory(folder() / "sub");
  writePng("sub/c.png", GRAY_8U, 8, 6, 7);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::filesystem::path list = folder() / "input.lst";
  writeFile(list, data, size);
  try {
    VideoSourcePack::SeparateFilesReader reader(0, QString::fromStdString(list.string()), 2);
    readFrames(reader);
    reader.rewind();
    readFrames(reader);
    for (const int position : {reader.numFrames() - 1, reader.numFrames(), -1}) {
      reader.setNextFrameNumber(position);
      readFrames(reader);
    }
    reader.setLoop(true);
    reader.setNextFrameNumber(0);
    readFrames(reader);
  } catch (const Debug::ProgramError&) {
    // The reader's errors: no image at all, a first image that is no PNG.
  } catch (const ov::exception::LoadException&) {
    // A first image that does not load.
  }
  return 0;
}
