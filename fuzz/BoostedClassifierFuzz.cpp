// Feeds arbitrary bytes to the readers of the boosted classifiers: the model
// stream header, strong classifiers of either weak type at stream versions 11
// and 12, and the perceptron and response-bin text forms. Any input must end
// in a classifier or a library error: never a crash, an overrun or an
// allocation beyond what the input can carry. What loads must also behave:
// its flattened form decides as the weighted vote of its members, and members
// written and read back are equal to themselves.
//
// Input: byte 0 picks the reader (bits 0-1: header then strong classifier,
// strong classifier at version 11, at version 12, text form; bit 2: a device
// that cannot tell its size; bit 3: the response-bin text form instead of the
// perceptron's); the rest is the stream.

#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/learning/ModelStreamHeader.h"
#include "posekit/learning/Perceptron.h"
#include "posekit/learning/ResponseBins.h"
#include "posekit/learning/StrongClassifier.h"
#include "posekit/learning/StrongClassifierOptimised.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <boost/math/policies/error_handling.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace ov::learning::classifier;

bool finite(const WeakClassifierInterface& wc)
{
  if (wc.classifierType() == weakclassifier::PERCEPTRON) {
    const auto& p = dynamic_cast<const Perceptron&>(wc);
    return std::isfinite(p.threshold()) && std::isfinite(p.positiveLabel()) &&
           std::isfinite(p.negativeLabel());
  }
  const auto& b = dynamic_cast<const ResponseBins&>(wc);
  for (const float label : b.binLabels())
    if (!std::isfinite(label))
      return false;
  return std::isfinite(b.minResponse()) && std::isfinite(b.maxResponse());
}

// A member written at the stream's version reads back equal (raw tables and perceptrons; a
// coded table reads back as its labels coded again).
void checkRoundTrip(const WeakClassifierInterface& wc, int version)
{
  QByteArray bytes;
  {
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(version);
    try {
      wc.outputToStream(out);
    } catch (const ov::exception::InternalException&) {
      return; // a coded table of labels the encoder refuses
    }
  }
  std::shared_ptr<WeakClassifierInterface> back;
  if (wc.classifierType() == weakclassifier::PERCEPTRON)
    back = std::make_shared<Perceptron>();
  else
    back = std::make_shared<ResponseBins>(wc.classifierType());
  QDataStream in(bytes);
  in.setVersion(version);
  back->inputFromStream(in);
  const bool coded = wc.classifierType() != weakclassifier::PERCEPTRON &&
                     dynamic_cast<const ResponseBins&>(wc).codingBits() != 0;
  if (!coded && finite(wc) && !back->equals(wc))
    __builtin_trap();
}

std::optional<float> vote(const StrongClassifier& strong, const std::vector<float>& responses)
{
  float s = 0.0f;
  try {
    for (unsigned i = 0; i < strong.numberOfWeakClassifiers(); ++i) {
      const auto& [wc, weight] = strong.weakClassifier(i);
      s = static_cast<float>(static_cast<double>(weight) * wc->classify(responses[i]) + s);
    }
  } catch (const boost::math::rounding_error&) {
    return std::nullopt;
  }
  const float bound =
      static_cast<float>(static_cast<double>(strong.threshold()) * strong.sumOfWeights());
  return s >= bound ? 1.0f : -1.0f;
}

void exercise(const StrongClassifier& loaded, int version, const std::uint8_t* data,
              std::size_t size)
{
  const StrongClassifier strong(loaded);
  const unsigned n = strong.numberOfWeakClassifiers();
  for (unsigned i = 0; i < n; ++i) {
    if (!strong.weakClassifier(i).first->equals(*loaded.weakClassifier(i).first) &&
        finite(*loaded.weakClassifier(i).first))
      __builtin_trap();
  }
  if (n == 0)
    return;
  const StrongClassifierOptimised optimised(strong);
  // Responses: the members' thresholds and range ends, then values from the input's bytes.
  std::vector<float> responses(n);
  for (int round = 0; round < 4; ++round) {
    for (unsigned i = 0; i < n; ++i) {
      const WeakClassifierInterface& wc = *strong.weakClassifier(i).first;
      const std::uint8_t b = size > 0 ? data[(i * 7u + static_cast<unsigned>(round)) % size] : 0;
      float r = static_cast<float>(static_cast<int>(b) - 128) / 32.0f;
      if (round == 0 && wc.classifierType() == weakclassifier::PERCEPTRON)
        r = dynamic_cast<const Perceptron&>(wc).threshold();
      if (round == 0 && wc.classifierType() != weakclassifier::PERCEPTRON)
        r = dynamic_cast<const ResponseBins&>(wc).maxResponse();
      responses[i] = r;
    }
    std::optional<float> flat;
    try {
      flat = optimised.classify(responses.data());
    } catch (const boost::math::rounding_error&) {
    }
    if (flat != vote(strong, responses))
      __builtin_trap();
  }
  for (unsigned i = 0; i < n; ++i)
    checkRoundTrip(*strong.weakClassifier(i).first, version);
}

void readStrong(QDataStream& stream, int mode, const std::uint8_t* data, std::size_t size)
{
  StrongClassifier strong;
  try {
    if (mode == 0)
      ov::learning::cascade::setImageClassificationCascadeDataInputQDataStreamVersion(stream);
    else
      stream.setVersion(mode == 1 ? QDataStream::Qt_4_5 : QDataStream::Qt_4_6);
    stream >> strong;
  } catch (const ov::exception::InternalException&) {
    return;
  }
  exercise(strong, stream.version(), data, size);
}

template <class Classifier> void readText(const std::string& text, Classifier&& wc)
{
  std::istringstream in(text);
  wc.inputFromStream(in);
  if (in.fail() || !finite(wc))
    return;
  std::stringstream round;
  wc.outputToStream(round);
  std::decay_t<Classifier> back = wc;
  back.inputFromStream(round);
  // (A subnormal value may not read back: the standard extraction refuses it.)
  if (!round.fail() && !back.equals(wc))
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const int mode = data[0] & 3;
  const bool sequential = (data[0] & 4) != 0;
  const bool bins_text = (data[0] & 8) != 0;
  const std::uint8_t* body = data + 1;
  const std::size_t body_size = size - 1;
  const QByteArray bytes(reinterpret_cast<const char*>(body), static_cast<int>(body_size));

  if (mode == 3) {
    const std::string text(bytes.constData(), bytes.size());
    if (bins_text)
      readText(text, ResponseBins(weakclassifier::CONFIDENCE_BINS));
    else
      readText(text, Perceptron());
    return 0;
  }
  if (sequential) {
    ov::test::SequentialReadDevice device(bytes);
    QDataStream stream(&device);
    readStrong(stream, mode, body, body_size);
  } else {
    QDataStream stream(bytes);
    readStrong(stream, mode, body, body_size);
  }
  return 0;
}
