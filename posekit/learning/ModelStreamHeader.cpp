/*
 * Gives the cascade and the SVM classifier their own entry points to one shared model stream
 * header reader; each passes its own source location along with the stream.
 */
#include "posekit/learning/ModelStreamHeader.h"

#include "posekit/learning/detail/ModelStreamChecks.h"

namespace ov::learning::cascade {

void setImageClassificationCascadeDataInputQDataStreamVersion(QDataStream& stream)
{
  ov::learning::detail::readModelStreamHeader(stream, OV_SOURCE_LOCATION());
}

} // namespace ov::learning::cascade

namespace ov::learning::svm::detail {

void setSVMClassifierInputQDataStreamVersion(QDataStream& stream)
{
  ov::learning::detail::readModelStreamHeader(stream, OV_SOURCE_LOCATION());
}

} // namespace ov::learning::svm::detail
