// Feeds arbitrary bytes to the binary readers of the SVM models: binary and
// regression classifier streams with and without the model stream header
// (which cover the transform, the wrapper, the libsvm record and the
// compressed model), and the kernel model, the compressed model and the libsvm
// record on their own. Any input must end in a model or a library error: never
// a crash, an overrun or an allocation beyond what the input can carry. What
// loads must also behave (SvmFuzzing.h).
//
// Input: byte 0 picks the reader (bits 0-2: binary classifier with header,
// without header, regression classifier with header, without header, kernel
// model, compressed model, libsvm record; bit 3: a device that cannot tell its
// size); the rest is the stream.

#include "fuzz/SvmFuzzing.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/learning/BinarySVMClassifier.h"
#include "posekit/learning/ModelStreamHeader.h"
#include "posekit/learning/RegressionSVMClassifier.h"

#include <QtCore/QBuffer>

namespace {

using namespace ov::fuzz;
namespace libsvm = ov::learning::libsvm300;

// A record written and read back, and its copy, equal the record.
void readRecord(QDataStream& stream)
{
  libsvm::SvmModelPtr record = libsvm::newSvmModel();
  if (!quietly([&] { libsvm::load(stream, *record); }))
    return;
  QByteArray written;
  {
    QDataStream out(&written, QIODevice::WriteOnly);
    libsvm::save(out, *record);
  }
  QDataStream in(written);
  libsvm::SvmModelPtr back = libsvm::newSvmModel();
  libsvm::load(in, *back);
  const libsvm::SvmModelPtr copy = libsvm::cloneSvmModel(*record);
  using libsvm::operator==;
  if (finite(*record) && ((!hasZeroNode(*record) && !(*back == *record)) || !(*copy == *record)))
    __builtin_trap();
}

template <class Classifier>
void readClassifier(QDataStream& stream, bool header, const std::uint8_t* data, std::size_t size)
{
  Classifier classifier;
  if (!quietly([&] {
        if (header)
          ov::learning::svm::detail::setSVMClassifierInputQDataStreamVersion(stream);
        stream >> classifier;
      }))
    return;
  // The model's dimension is not visible here: a few lengths, refused or evaluated.
  for (unsigned n : {1u, 2u, 40u, size > 0 ? static_cast<unsigned>(data[0]) : 3u})
    for (const Vector& x : probes(n, data, size))
      quietly([&] {
        if constexpr (std::is_same_v<Classifier, ov::learning::svm::BinarySVMClassifier>) {
          double value = 0;
          classifier.classify(x, value);
        } else {
          classifier.predict(x);
        }
      });
}

void read(QDataStream& stream, int mode, const std::uint8_t* data, std::size_t size)
{
  switch (mode) {
  case 0:
  case 1:
    readClassifier<ov::learning::svm::BinarySVMClassifier>(stream, mode == 0, data, size);
    break;
  case 2:
  case 3:
    readClassifier<ov::learning::svm::RegressionSVMClassifier>(stream, mode == 2, data, size);
    break;
  case 4: {
    SVMModelOV model;
    if (quietly([&] { model.inputFromStream(stream); }))
      exerciseKernelModel(model, data, size);
    break;
  }
  case 5: {
    SVMModelOVCompressed model;
    if (quietly([&] { model.inputFromStream(stream); }))
      exerciseCompressed(model, data, size);
    break;
  }
  default:
    readRecord(stream);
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
  const int mode = data[0] & 7;
  const bool sequential = (data[0] & 8) != 0;
  const std::uint8_t* body = data + 1;
  const std::size_t body_size = size - 1;
  const QByteArray bytes(reinterpret_cast<const char*>(body), static_cast<int>(body_size));
  if (sequential) {
    ov::test::SequentialReadDevice device(bytes);
    QDataStream stream(&device);
    read(stream, mode, body, body_size);
  } else {
    QDataStream stream(bytes);
    read(stream, mode, body, body_size);
  }
  return 0;
}
