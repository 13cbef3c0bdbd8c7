#pragma once
// The boosted classifier of one detection-cascade stage: an ordered list of
// weak classifiers, each with a weight, and a relative threshold. It is
// evaluated through StrongClassifierOptimised, which accepts when the weighted
// sum of the members' outputs reaches threshold × sum of weights.
//
// Data-stream form (read only; nothing writes it), in order: quint32 version 1,
// float threshold, quint32 member count n; when n > 0, once, the weak-classifier
// header (quint32 version 1, qint8 type) and then n times the member's own
// data-stream form followed by its float weight. All members of a stream have
// the header's type.
//
// Copies are deep: a copy owns its own weak classifiers.
//
// Thread safety: reading and assignment need exclusive access; once read, any
// number of threads may read it.

#include "posekit/learning/WeakClassifierInterface.h"

#include <memory>
#include <utility>
#include <vector>

namespace ov::learning::classifier {

class StrongClassifier
{
public:
  /// A member of the vote: the weak classifier and its weight.
  using WeakClassifierEntry = std::pair<std::shared_ptr<WeakClassifierInterface>, float>;

  /// No members, sum of weights 0, threshold 0.
  StrongClassifier() = default;
  /// Copies every member into a new weak classifier of its class.
  StrongClassifier(const StrongClassifier& other);
  StrongClassifier& operator=(const StrongClassifier& other);
  StrongClassifier(StrongClassifier&&) noexcept = default;
  StrongClassifier& operator=(StrongClassifier&&) noexcept = default;
  ~StrongClassifier() = default;

  /// Replaces the contents from the data-stream form. The member list grows as members
  /// arrive (it is never sized from the count read), and the sum of weights accumulates in
  /// double precision, rounded to float after each member.
  /// - throws ov::exception::LoadException: "ReadCorruptData" for a version other than 1
  ///   (before anything else is read) or a refused weak-classifier header or member,
  ///   "ReadPastEnd" for a short stream; the threshold is then replaced and the members read
  ///   before the failing one are in the list;
  /// - a member's own failures (a response-bin range the mapping refuses) pass through.
  void inputFromStream(QDataStream& stream);

  unsigned numberOfWeakClassifiers() const
  {
    return static_cast<unsigned>(_weak_classifiers.size());
  }
  /// - requires: index < numberOfWeakClassifiers() (not checked).
  const WeakClassifierEntry& weakClassifier(unsigned index) const
  {
    return _weak_classifiers[index];
  }
  float threshold() const { return _threshold; }
  float sumOfWeights() const { return _sum_of_weights; }

private:
  // Tests build member lists that no stream can hold (mixed or unknown types).
  friend struct StrongClassifierTestAccess;

  std::vector<WeakClassifierEntry> _weak_classifiers;
  float _sum_of_weights = 0.0f;
  float _threshold = 0.0f;
};

/// Reads a strong classifier with inputFromStream (the cascade stage reader's form).
QDataStream& operator>>(QDataStream& stream, StrongClassifier& classifier);

} // namespace ov::learning::classifier
