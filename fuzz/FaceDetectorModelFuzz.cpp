// Feeds arbitrary bytes to the level-0 face detector model reader: the header
// reader or a fixed stream version, then the model load with its cascade data.
// Any input must end in a model or the load error (or Boost's overflow for a
// window beyond the int range, or a contract check of the cascade reader on
// what it read): never a crash, an overrun, a hang or an allocation beyond
// what the input can carry. What loads must be usable by the
// detector: a finite roll step of 0.1 degree or more, a finite depth ratio of
// 1.001 or more, a unit
// orientation, and cascade data that meets the cascade readers' rules.
//
// Input: byte 0 picks the reading (bit 0: header first, else bit 1 chooses
// stream version 11 or 12; bit 2: a device that cannot tell its size); the
// rest is the stream.
//
// Seeds: fuzz/FaceDetectorModelSeeds.

#include "posekit/facedetection/FaceDetectorModel.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/learning/detail/CascadeDataChecks.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

using ov_ks_fsv2::facedetector::FaceDetectorModel;

void read(QDataStream& stream, int mode)
{
  FaceDetectorModel model;
  try {
    if ((mode & 1) != 0)
      ov_ks_fsv2::facedetector::setFaceDetectorModelInputQDataStreamVersion(stream);
    else
      stream.setVersion((mode & 2) != 0 ? QDataStream::Qt_4_6 : QDataStream::Qt_4_5);
    ov_ks_fsv2::facedetector::load(stream, model);
  } catch (const ov::exception::LoadException&) {
    if (stream.status() == QDataStream::Ok)
      __builtin_trap(); // a refusal always leaves the stream failed
    return;
  } catch (const boost::numeric::bad_numeric_cast&) {
    return;
  } catch (const ov::exception::InternalException& e) {
    // The cascade reader's own contract checks on what it read (a response-bin coding width
    // outside 2 .. 24, equal response bounds) are internal errors; the level-0 reader itself
    // refuses only with the load error.
    const std::string where =
        e.trace().empty() ? std::string() : e.trace().front().function.toStdString();
    if (where.rfind("ov_ks_fsv2::", 0) == 0)
      __builtin_trap();
    return;
  }

  const auto& data = model.cascade_data;
  using ov_ks_fsv2::facedetector::kMinDepthRatioExcess;
  using ov_ks_fsv2::facedetector::kMinRollStepDeg;
  if (!(std::isfinite(model.roll_step_deg) && model.roll_step_deg >= kMinRollStepDeg) ||
      !(std::isfinite(model.depth_ratio) && model.depth_ratio >= 1.0 + kMinDepthRatioExcess) ||
      !(std::abs(data.orientation.length() - 1.0) <= 1e-15) ||
      !ov::learning::cascade::detail::meetsReaderRules(data))
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  ov::initializeFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const int mode = data[0];
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  if ((mode & 4) != 0) {
    ov::test::SequentialReadDevice device(bytes);
    QDataStream stream(&device);
    read(stream, mode);
  } else {
    QDataStream stream(bytes);
    read(stream, mode);
  }
  return 0;
}
