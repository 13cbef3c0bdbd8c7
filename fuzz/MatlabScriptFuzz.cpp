// Feeds arbitrary bytes, one character each, to the transform-script parser
// and to the chain initializer. The parser must end in true or false, the
// initializer in a chain or one of the failures it documents, with the chain
// left empty: never a crash, a hang, an overrun or another exception.
//
// MatlabScriptFuzz.dict holds the script's tokens: -dict=fuzz/MatlabScriptFuzz.dict.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/matlab/MatlabImageTransformChainInitializer.h"
#include "posekit/image/matlab/MatlabParseEventHandler.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using ov::image::coords::io::matlab::MatlabParseEventHandler;

// Checks what the parser hands over: a matrix is as large as its parts.
struct MatrixCheck
{
  void onMatrix(const ov::matrix::dMatrix& m)
  {
    if (m.rows() == 0 || m.cols() == 0)
      std::abort();
  }
  void onCoefficients(const std::vector<double>& c)
  {
    if (c.empty())
      std::abort();
  }
};

bool endsWith(const std::string& text, const char* tail)
{
  const std::string t(tail);
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  ov::initializeFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), int(size));
  {
    MatlabParseEventHandler handler;
    MatrixCheck check;
    const MatlabParseEventHandler::Slot<ov::matrix::dMatrix> matrixSlot(&check,
                                                                        &MatrixCheck::onMatrix);
    const MatlabParseEventHandler::Slot<std::vector<double>> coefficientsSlot(
        &check, &MatrixCheck::onCoefficients);
    const ov::pattern::signalslot::policy::DirectConnection direct;
    handler.matrixSignal().connect(matrixSlot, direct);
    handler.coefficientsSignal().connect(coefficientsSlot, direct);
    handler.parse(text);
  }
  ov::image::coords::ImageTransformChain chain;
  try {
    ov::image::coords::io::matlab::MatlabImageTransformChainInitializer().initialize(text, chain);
    return 0;
  } catch (const ov::exception::LoadException&) {
  } catch (const ov::debug::detail::PreconditionException& e) {
    // Only a section that the frames name but cannot end.
    const std::string m = e.message().toStdString();
    if (!endsWith(m, "dstExists(transform_string_list,dst)") &&
        !endsWith(m, "srcExists(transform_string_list,src)"))
      std::abort();
  } catch (const ov::debug::detail::PostconditionException& e) {
    // A pose whose last element is not 1 (or whose rotation block has no
    // rotation), refused in the initializer's slot.
    if (e.message().toStdString().find("Slots are not allowed to thow exceptions") ==
        std::string::npos)
      std::abort();
  }
  if (!chain.isEmpty())
    std::abort();
  return 0;
}
