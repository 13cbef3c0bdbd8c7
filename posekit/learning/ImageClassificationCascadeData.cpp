/*
 * Reads the trained stages and window geometry of a cascade from a data stream, field by field in
 * stream order. The data reader calls the stage reader once per stage, and that one reads its
 * features before the classifier that weighs them. Checks run as soon as both sides of a
 * comparison are known, so the test of feature points against the window comes last.
 */
#include "posekit/learning/ImageClassificationCascadeData.h"

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/detail/CascadeDataChecks.h"
#include "posekit/learning/detail/ModelStreamChecks.h"

#include <QtCore/QDataStream>
#include <boost/numeric/conversion/cast.hpp>

#include <utility>

namespace ov::learning::cascade {

namespace {

// A window extent: a quint32 that must fit a signed int (Boost's range error otherwise).
std::int32_t loadExtent(QDataStream& stream)
{
  quint32 v = 0;
  ov::io::load(stream, v);
  return boost::numeric_cast<std::int32_t>(v);
}

} // namespace

void load(QDataStream& stream, ImageClassificationCascadeStage& stage)
{
  using namespace ov::learning::detail;
  loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  quint32 m = 0;
  ov::io::load(stream, m);
  std::vector<RectangleFeature> features;
  // A count larger than the stream can serve costs no memory up front: the list grows one feature
  // at a time and the first short read throws.
  for (quint32 i = 0; i < m; ++i) {
    RectangleFeature feature;
    load(stream, feature);
    features.push_back(std::move(feature));
  }
  stage.features = std::move(features);
  ov::learning::classifier::StrongClassifier strong;
  stream >> strong;
  if (stage.features.size() != strong.numberOfWeakClassifiers())
    refuseStreamData(stream, OV_SOURCE_LOCATION());
  stage.strong_classifier = std::move(strong);
}

void load(QDataStream& stream, ImageClassificationCascadeData& data)
{
  using namespace ov::learning::detail;
  loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  quint32 n = 0;
  ov::io::load(stream, n);
  // Stages from an earlier load must go first, because the loop below appends.
  data.stages.clear();
  for (quint32 i = 0; i < n; ++i) {
    ImageClassificationCascadeStage stage;
    load(stream, stage);
    data.stages.push_back(std::move(stage));
  }
  data.window_size[0] = loadExtent(stream);
  data.window_size[1] = loadExtent(stream);
  for (unsigned i = 0; i < 2; ++i)
    ov::io::load(stream, data.object_size[i]);
  for (unsigned i = 0; i < 2; ++i)
    ov::io::load(stream, data.anchor[i]);
  for (unsigned i = 0; i < 4; ++i)
    ov::io::load(stream, data.orientation[i]);

  // The window is known only now, after the features that must lie inside it.
  if (!detail::windowIsUsable(data.window_size))
    refuseStreamData(stream, OV_SOURCE_LOCATION());
  // One point outside the window would make an evaluator read integral corners that do not belong
  // to it.
  for (const ImageClassificationCascadeStage& stage : data.stages)
    for (const RectangleFeature& feature : stage.features)
      if (!detail::pointsInsideWindow(feature, data.window_size))
        refuseStreamData(stream, OV_SOURCE_LOCATION());
}

} // namespace ov::learning::cascade
