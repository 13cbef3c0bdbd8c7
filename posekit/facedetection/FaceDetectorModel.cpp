#include "posekit/facedetection/FaceDetectorModel.h"

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/SourceLocation.h"

#include <QtCore/QDataStream>

#include <cmath>

namespace ov_ks_fsv2::facedetector {

namespace {

constexpr quint32 kModelStreamMagic = 0x88888888u;
constexpr quint32 kModelRecordVersion = 1;
/// How far the stored orientation may be from a unit quaternion and still be taken (and
/// normalised): rounding in whatever wrote the model, not a different rotation.
constexpr double kOrientationNormTolerance = 1e-6;

[[noreturn]] void refuse(QDataStream& stream, const ov::exception::SourceLocation& location)
{
  stream.setStatus(QDataStream::ReadCorruptData);
  ov::io::detail::throwLoadFailed(stream, location);
}

bool usableModel(const FaceDetectorModel& model)
{
  // Written so that NaN fails every test.
  const double deviation = std::abs(model.cascade_data.orientation.length() - 1.0);
  return std::isfinite(model.roll_step_deg) && model.roll_step_deg >= kMinRollStepDeg &&
         std::isfinite(model.depth_ratio) && model.depth_ratio >= 1.0 + kMinDepthRatioExcess &&
         deviation <= kOrientationNormTolerance;
}

} // namespace

QDataStream& setFaceDetectorModelInputQDataStreamVersion(QDataStream& stream)
{
  // The stream's own extraction, not the checked reads: a short header is reported here.
  quint32 magic = 0;
  stream >> magic;
  if (stream.status() != QDataStream::Ok)
    ov::io::detail::throwLoadFailed(stream, OV_SOURCE_LOCATION());
  if (magic != kModelStreamMagic)
    refuse(stream, OV_SOURCE_LOCATION());
  quint32 version = 0;
  stream >> version;
  if (stream.status() != QDataStream::Ok)
    ov::io::detail::throwLoadFailed(stream, OV_SOURCE_LOCATION());
  if (version < 1 || version > static_cast<quint32>(QDataStream::Qt_DefaultCompiledVersion))
    refuse(stream, OV_SOURCE_LOCATION());
  stream.setVersion(static_cast<int>(version));
  return stream;
}

void load(QDataStream& stream, FaceDetectorModel& model)
{
  quint32 version = 0;
  ov::io::load(stream, version);
  if (version != kModelRecordVersion)
    refuse(stream, OV_SOURCE_LOCATION());
  ov::io::load(stream, model.roll_step_deg);
  ov::io::load(stream, model.depth_ratio);
  ov::learning::cascade::load(stream, model.cascade_data);
  // The detector steps its roll and depth grids by these until they pass a bound, and takes
  // the orientation as a rotation that must be of unit norm to 1e-15.
  if (!usableModel(model))
    refuse(stream, OV_SOURCE_LOCATION());
  model.cascade_data.orientation = ov::vector::ops::unitVector(model.cascade_data.orientation);
}

} // namespace ov_ks_fsv2::facedetector
