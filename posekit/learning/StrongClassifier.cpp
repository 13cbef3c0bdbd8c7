/*
 * Builds, copies and loads the weighted list of weak classifiers behind one cascade stage. Loading
 * reads the shared type once, then creates each member by that type and lets it read its own data,
 * while copying picks the concrete class from each member's reported type. The sum of weights is
 * kept in step with the list.
 */
#include "posekit/learning/StrongClassifier.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/Perceptron.h"
#include "posekit/learning/ResponseBins.h"
#include "posekit/learning/detail/ModelStreamChecks.h"

namespace ov::learning::classifier {

namespace {

// The bin classes share one implementation, so the type is passed on to set its mode. A new weak
// classifier type needs a branch here and in copyClassifier.
std::shared_ptr<WeakClassifierInterface> createClassifier(int type)
{
  std::shared_ptr<WeakClassifierInterface> wc;
  if (type == weakclassifier::PERCEPTRON)
    wc = std::make_shared<Perceptron>();
  else if (type == weakclassifier::CONFIDENCE_BINS || type == weakclassifier::MAP_BINS)
    wc = std::make_shared<ResponseBins>(type);
  OV_POSTCONDITION(wc && "Unknown classifier type");
  return wc;
}

// A new weak classifier of the class its type names, copied from `source`.
std::shared_ptr<WeakClassifierInterface> copyClassifier(const WeakClassifierInterface& source)
{
  std::shared_ptr<WeakClassifierInterface> wc;
  // The reported type selects the class to cast to; a member whose class doesn't match its type
  // makes the reference cast throw std::bad_cast.
  const int type = source.classifierType();
  if (type == weakclassifier::PERCEPTRON)
    wc = std::make_shared<Perceptron>(dynamic_cast<const Perceptron&>(source));
  else if (type == weakclassifier::CONFIDENCE_BINS || type == weakclassifier::MAP_BINS)
    wc = std::make_shared<ResponseBins>(dynamic_cast<const ResponseBins&>(source));
  OV_POSTCONDITION(wc && "Unknown classifier type");
  return wc;
}

} // namespace

StrongClassifier::StrongClassifier(const StrongClassifier& other)
    : _sum_of_weights(other._sum_of_weights), _threshold(other._threshold)
{
  _weak_classifiers.reserve(other._weak_classifiers.size());
  for (const auto& [wc, weight] : other._weak_classifiers)
    _weak_classifiers.emplace_back(copyClassifier(*wc), weight);
}

StrongClassifier& StrongClassifier::operator=(const StrongClassifier& other)
{
  if (this != &other) {
    // Copying first means that an exception while cloning a member leaves this object unchanged,
    // since the move that follows is noexcept.
    StrongClassifier copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void StrongClassifier::inputFromStream(QDataStream& stream)
{
  ov::learning::detail::loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  ov::io::load(stream, _threshold);
  quint32 n = 0;
  ov::io::load(stream, n);
  _weak_classifiers.clear();
  _sum_of_weights = 0.0f;
  // An empty classifier has no type header in the stream, so reading one here would consume the
  // data that follows.
  if (n == 0)
    return;
  int type = 0;
  weakclassifier::load(stream, type);
  for (quint32 i = 0; i < n; ++i) {
    std::shared_ptr<WeakClassifierInterface> wc = createClassifier(type);
    wc->inputFromStream(stream);
    float weight = 0.0f;
    ov::io::load(stream, weight);
    // A member joins the list only once its data and weight are both read, so after a failure the
    // sum still covers exactly the listed members.
    _weak_classifiers.emplace_back(std::move(wc), weight);
    _sum_of_weights = static_cast<float>(static_cast<double>(_sum_of_weights) + weight);
  }
}

QDataStream& operator>>(QDataStream& stream, StrongClassifier& classifier)
{
  classifier.inputFromStream(stream);
  return stream;
}

} // namespace ov::learning::classifier
