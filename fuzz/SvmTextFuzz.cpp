// Feeds arbitrary text to the text readers of the SVM models: the libsvm
// record, the kernel model, the compressed model and the transform lines. Any
// input must end in a model or a library error (a check-condition failure, a
// refused conversion): never a crash or an allocation beyond what the text
// can carry. What loads must also behave (SvmFuzzing.h), and its text form
// written and read back gives the same model.
//
// Input: byte 0 picks the reader (bits 0-1: libsvm record, kernel model,
// compressed model, transform); the rest is the text.

#include "fuzz/SvmFuzzing.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/learning/ModelDataTransform.h"

#include <string>

namespace {

using namespace ov::fuzz;
namespace libsvm = ov::learning::libsvm300;

void readRecord(const std::string& text)
{
  std::istringstream in(text);
  libsvm::SvmModelPtr record = libsvm::newSvmModel();
  if (!quietly([&] { libsvm::operator>>(in, *record); }) || !finite(*record))
    return;
  std::stringstream round;
  libsvm::operator<<(round, *record);
  libsvm::SvmModelPtr back = libsvm::newSvmModel();
  libsvm::operator>>(round, *back);
  using libsvm::operator==;
  if (!(*back == *record))
    __builtin_trap();
}

void readTransform(const std::string& text)
{
  std::istringstream in(text);
  ov::learning::svm::ModelDataTransform transform;
  if (!quietly([&] { transform.inputFromStream(in); }))
    return;
  std::stringstream round;
  transform.outputToStream(round);
  ov::learning::svm::ModelDataTransform back;
  if (!quietly([&] { back.inputFromStream(round); }) || !(back == transform)) {
    if (finite(transform))
      __builtin_trap();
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
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::uint8_t* body = data + 1;
  const std::size_t body_size = size - 1;
  switch (data[0] & 3) {
  case 0:
    readRecord(text);
    break;
  case 1: {
    std::istringstream in(text);
    SVMModelOV model;
    if (quietly([&] { model.inputFromStream(in); }))
      exerciseKernelModel(model, body, body_size);
    break;
  }
  case 2: {
    std::istringstream in(text);
    SVMModelOVCompressed model;
    if (quietly([&] { model.inputFromStream(in); }))
      exerciseCompressed(model, body, body_size);
    break;
  }
  default:
    readTransform(text);
  }
  return 0;
}
