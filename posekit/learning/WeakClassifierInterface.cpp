/*
 * Reads and validates the header that tells a strong classifier which kind of members follow.
 */
#include "posekit/learning/WeakClassifierInterface.h"

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/detail/ModelStreamChecks.h"

namespace ov::learning::classifier::weakclassifier {

void load(QDataStream& stream, int& type)
{
  using namespace ov::learning::detail;
  loadObjectVersion(stream, {1}, OV_SOURCE_LOCATION());
  qint8 stored = 0;
  ov::io::load(stream, stored);
  // The stored byte is signed, so the lower bound is needed to refuse negative values.
  if (stored < PERCEPTRON || stored > MAP_BINS)
    refuseStreamData(stream, OV_SOURCE_LOCATION());
  type = stored;
}

} // namespace ov::learning::classifier::weakclassifier
