#pragma once
// The per-feature input scaling that travels with an SVM model: before a
// feature vector is evaluated, each element has its offset subtracted and is
// then multiplied by its factor, so the model sees inputs in its training
// range. Active only when both vectors are present.
//
// Data-stream form: quint32 version 1, then for the offsets and then the
// factors a bool (present) and, when present, a quint32 count and that many
// doubles. Text form: the lines "input_data_offsets" and "input_data_factors",
// each followed by its values (a blank before each, 17 significant digits);
// an absent vector is the bare keyword.
//
// A value type. Thread safety: transformInputData only reads; reading and
// assignment need exclusive access.

#include "posekit/learning/SVMTypes.h"

#include <iosfwd>
#include <optional>

class QDataStream;

namespace ov::learning::svm {

class ModelDataTransform
{
public:
  /// Inactive: neither vector.
  ModelDataTransform() = default;

  /// Installs copies of both vectors.
  /// - requires: "offsets.size() == factors.size()".
  void setTransform(const Vector& offsets, const Vector& factors);
  /// input_data[i] = (input_data[i] − offset[i]) · factor[i]; nothing when inactive.
  /// - requires: "_offsets->size() == input_data.size()", then
  ///   "_factors->size() == input_data.size()" (when active).
  void transformInputData(Vector& input_data) const;

  bool active() const { return _offsets && _factors; }
  const std::optional<Vector>& offsets() const { return _offsets; }
  const std::optional<Vector>& factors() const { return _factors; }
  /// Both absent, or both present with equal elements, for each vector.
  bool operator==(const ModelDataTransform& other) const;

  /// The data-stream form. A stream that carries only one of the vectors leaves the transform
  /// inactive; their lengths are not compared here (evaluation refuses unequal ones).
  /// - throws ov::exception::LoadException ("ReadCorruptData" for a version other than 1),
  ///   leaving the transform as it was.
  void inputFromStream(QDataStream& stream);
  /// - throws ov::exception::SaveException.
  void outputToStream(QDataStream& stream) const;
  /// The two text lines; two lines without numbers give an inactive transform.
  /// - throws the check-condition exception "regex_match(line, rex)" for a line of another
  ///   form, the precondition "offsets.size() == factors.size()" for unequal lengths, leaving
  ///   the transform as it was.
  void inputFromStream(std::istream& stream);
  void outputToStream(std::ostream& stream) const;

private:
  std::optional<Vector> _offsets;
  std::optional<Vector> _factors;
};

} // namespace ov::learning::svm
