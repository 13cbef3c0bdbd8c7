// Feeds arbitrary bytes to the two shape model stream readers. Any input must end in
// a model or a library exception: never a crash, an overrun, or a model larger than
// the input can carry.
//
// Input: bit 7 of byte 0 picks a device that cannot tell its size; the rest is the
// stream, read once as a double and once as a float model.

#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"

#include <QtCore/QByteArray>
#include <QtCore/QBuffer>
#include <QtCore/QDataStream>

#include <cstdint>
#include <cstdlib>

namespace {

template <class Model> void readOne(QIODevice& device, std::size_t input_size)
{
  QDataStream stream(&device);
  stream.setVersion(QDataStream::Qt_4_5);
  Model model;
  try {
    ov_ks_fsv2::kelp::load(stream, model);
    // Every use indexes each basis at every point and one variance per basis.
    for (const auto& basis : model.bases())
      if (basis.size() != model.mean().size())
        std::abort();
    if (model.variances().size() != model.numberOfBases())
      std::abort();
  } catch (const ov::exception::InternalException&) {
  }
  // Each point takes at least eight bytes of input, each basis at least four.
  if (model.mean().size() * 8 > input_size || model.numberOfBases() * 4u > input_size)
    std::abort();
}

template <class Model> void readFrom(const QByteArray& bytes, bool sequential)
{
  if (sequential) {
    ov::test::SequentialReadDevice device(bytes);
    readOne<Model>(device, static_cast<std::size_t>(bytes.size()));
  } else {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    readOne<Model>(buffer, static_cast<std::size_t>(bytes.size()));
  }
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
  readFrom<ov_ks_fsv2::kelp::LinearShapeModel2Dd>(bytes, sequential);
  readFrom<ov_ks_fsv2::kelp::LinearShapeModel2Df>(bytes, sequential);
  return 0;
}
