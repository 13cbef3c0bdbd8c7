#pragma once
// The threshold weak classifier: the positive label for a response on the
// parity side of the threshold, the negative label otherwise.
//
// Data-stream form, in order: quint32 version 1, float threshold, qint8 parity
// (0x01 or 0xFF), float positive label, float negative label: 17 bytes up to
// stream version 11, 29 from version 12. Text form: the lines "Threshold: ",
// "Parity: " (a signed decimal), "Positive label: " and "Negative label: ",
// each followed by its value.
//
// Copied field by field. Thread safety as WeakClassifierInterface.

#include "posekit/learning/WeakClassifierInterface.h"

#include <cstdint>

namespace ov::learning::classifier {

class Perceptron : public WeakClassifierInterface
{
public:
  /// Threshold 0, parity +1, labels +1 and -1.
  Perceptron() = default;

  /// The positive label when parity × response > parity × threshold (in double precision),
  /// otherwise the negative label: a response equal to the threshold and a NaN response give
  /// the negative label.
  float classify(float response) const override;
  int classifierType() const override { return weakclassifier::PERCEPTRON; }
  bool equals(const WeakClassifierInterface& other) const override;

  /// - throws Boost's numeric-conversion error when the parity does not fit a signed byte.
  void outputToStream(QDataStream& stream) const override;
  std::ostream& outputToStream(std::ostream& stream) const override;
  /// Assigns each field as it is read: a stream ending inside the negative label leaves the
  /// threshold, parity and positive label replaced. A version other than 1 (before anything
  /// else is read) or a parity byte other than 0x01 and 0xFF fails with "ReadCorruptData".
  void inputFromStream(QDataStream& stream) override;
  /// A stream that is not good is returned untouched. A parity other than +1 or -1 sets the
  /// bad bit and keeps parity and labels (the threshold is already replaced).
  std::istream& inputFromStream(std::istream& stream) override;

  float threshold() const { return _threshold; }
  std::int32_t parity() const { return _parity; }
  float positiveLabel() const { return _positive_label; }
  float negativeLabel() const { return _negative_label; }

private:
  float _threshold = 0.0f;
  std::int32_t _parity = 1;
  float _positive_label = 1.0f;
  float _negative_label = -1.0f;
};

} // namespace ov::learning::classifier
