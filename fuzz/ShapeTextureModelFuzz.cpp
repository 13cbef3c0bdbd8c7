// Feeds arbitrary bytes to the constrained local model reader, which takes in its shape
// and texture records, plain and packed. Any input must end in a model or a library
// exception: never a crash, an overrun, or a model larger than the input can carry.
//
// Input: bit 7 of byte 0 picks a device that cannot tell its size; the rest is the stream.
// Seeds: ShapeTextureModelSeeds, a packed and a plain model after a 0 byte.

#include "posekit/facefeatures/LinearShapeTextureModel.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <cstdint>
#include <cstdlib>

namespace {

void check(const ov_ks_fsv2::kelp::LinearShapeTextureModel& model, std::size_t input_size)
{
  const auto& param = model.parameters();
  const auto n = static_cast<std::size_t>(param.n_patches);
  const auto& texture = model.textureModel();
  if (param.patches.size() != n || model.shapeModel().numberOfPoints() != n ||
      texture.numberOfPatches() != n)
    std::abort();
  if (model.numberOfShapeCoefficients() > model.shapeModel().numberOfBases() ||
      model.numberOfTextureCoefficients() > texture.numberOfBases() ||
      model.shapeWeights().size() != model.numberOfShapeCoefficients() ||
      model.numberOfCombinedCoefficients() >
          model.numberOfShapeCoefficients() + model.numberOfTextureCoefficients())
    std::abort();
  for (unsigned k = 0; k < texture.numberOfBases(); ++k)
    for (unsigned j = 0; j < n; ++j)
      if (texture.basisImage(k, j).size() != texture.meanImage(j).size())
        std::abort();
  // Each patch record takes 16 bytes of input, each basis image at least 8 (plain) or 16.
  if (n * 16 > input_size || texture.numberOfBases() * n * 8 > input_size)
    std::abort();
}

void readFrom(const QByteArray& bytes, bool sequential)
{
  QBuffer buffer;
  ov::test::SequentialReadDevice pipe(bytes);
  QIODevice* device = &pipe;
  if (!sequential) {
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    device = &buffer;
  }
  QDataStream stream(device);
  stream.setVersion(QDataStream::Qt_4_5);
  ov_ks_fsv2::kelp::LinearShapeTextureModel model;
  try {
    model.inputFromStream(stream);
  } catch (const ov::exception::InternalException&) {
    return;
  }
  check(model, static_cast<std::size_t>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  ov::initializeFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const bool sequential = (data[0] & 0x80) != 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  readFrom(bytes, sequential);
  return 0;
}
