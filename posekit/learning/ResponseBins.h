#pragma once
// The response-bin weak classifier: the range [minimum, maximum) of a feature
// response is cut into equal bins, each with its own output label; responses
// below the range fall into the first bin, responses at or above it into the
// last. Its two modes, CONFIDENCE_BINS and MAP_BINS, behave identically; the
// mode is its classifier type.
//
// Data-stream form, in order: quint32 version (1 or 2 read, 2 written), float
// minimum and maximum response, quint8 coding bits (version 2 only; version 1
// means 0), then the table:
// - coding bits 0: quint32 n, n floats (bin 0 first);
// - coding bits 2 to 24: quint32 n, float origin, float range, quint32 m and m
//   bytes: the n fixed-point codes of that width, packed most significant bit
//   first (see posekit/foundation/FixedPointCoding.h and NbitsPacking.h).
// Text form: the lines "Min response: ", "Max response: ", "Num bins: " with
// their values, "Bin classification labels: ", then every label followed by a
// blank on one line.
//
// Invariant: the table holds at least one label (a stream or text without one
// is refused), so every response has a bin.
//
// Thread safety as WeakClassifierInterface.

#include "posekit/learning/WeakClassifierInterface.h"

#include <vector>

namespace ov::learning::classifier {

class ResponseBins : public WeakClassifierInterface
{
public:
  /// Minimum 0, maximum 1, raw table of 128 labels 0, mapping computed (offset 0, scale 128).
  /// - requires: mode is weakclassifier::CONFIDENCE_BINS or weakclassifier::MAP_BINS.
  explicit ResponseBins(int mode);
  ResponseBins(const ResponseBins&) = default;
  ResponseBins& operator=(const ResponseBins&) = default;

  /// Sets offset = minimum and scale = label count / (maximum - minimum); a maximum below the
  /// minimum gives a negative scale. Minimum and maximum response are not stored here.
  /// - requires: |maximum - minimum| (rounded to float) > float epsilon, else the precondition
  ///   "math::abs(range) > std::numeric_limits<float>::epsilon()" fails and nothing changes.
  void computeBinMapping(float minimum, float maximum);
  /// The bin of a response: (response - offset) × scale truncated toward zero, clamped to
  /// 0 .. label count - 1.
  /// - requires: the mapping computed;
  /// - throws boost::math::rounding_error for a non-finite position or one outside the int
  ///   range (a NaN or infinite response, for one).
  unsigned computeBinIndex(float response) const;

  /// The label of the response's bin; fails as computeBinIndex.
  float classify(float response) const override;
  int classifierType() const override { return _mode; }
  /// Compares the mapping flag, offset, scale, minimum, maximum, coding bits and labels.
  bool equals(const WeakClassifierInterface& other) const override;

  /// Writes version 2 with the table raw or coded as the coding bits say.
  /// - requires: the mapping computed;
  /// - a coded table fails the encoder's checks for widths outside 2 .. 24 and for labels that
  ///   are not finite.
  void outputToStream(QDataStream& stream) const override;
  /// - requires: the mapping computed.
  std::ostream& outputToStream(std::ostream& stream) const override;
  /// Replaces minimum, maximum, coding bits and table as they are read, then computes the
  /// mapping (whose precondition fails after the fields are replaced when the range is too
  /// small). Fails with "ReadCorruptData" for a version other than 1 and 2 (before anything
  /// else is read), an empty table, or fewer packed bytes than the n codes need (the table is
  /// then left as it was); with "ReadPastEnd" when the stream cannot hold what its counts
  /// announce. A coding width of 1 or above 32 fails the bit unpacker's check "false", one of
  /// 25 to 32 the decoder's.
  void inputFromStream(QDataStream& stream) override;
  /// A stream that is not good is returned untouched. A range the mapping refuses, and a bin
  /// count of 0, set the bad bit and change nothing; the object is replaced only once all of
  /// its labels have been read (the table grows as labels arrive), so a failed read leaves it
  /// as it was.
  std::istream& inputFromStream(std::istream& stream) override;

  float binOffset() const { return _bin_offset; }
  float binScale() const { return _bin_scale; }
  float minResponse() const { return _min_response; }
  float maxResponse() const { return _max_response; }
  /// 0 for a raw table, else the width of its fixed-point codes.
  int codingBits() const { return _coding_bits; }
  const std::vector<float>& binLabels() const { return _bin_labels; }

private:
  int _mode;
  bool _bin_mapping_computed = false;
  float _bin_offset = 0.0f;
  float _bin_scale = 0.0f;
  float _min_response = 0.0f;
  float _max_response = 1.0f;
  int _coding_bits = 0;
  std::vector<float> _bin_labels;
};

} // namespace ov::learning::classifier
