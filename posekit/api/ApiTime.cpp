// The ovTime family: arithmetic, conversion and text of the C interface's time
// records, all through the library's own time value, whose normal form the
// records take.
//
// No interface lock: the exports touch only their arguments (and the UTC
// clock and the string registry, which have locks of their own).
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/diagnostics/PreciseClock.h"
#include "posekit/foundation/PreciseTimeValue.h"

#include <string>

namespace {

using ov::miravue::ApiSite;
using ov::miravue::checkHandle;
using ov::miravue::checkPointer;
using ov::miravue::unlockedFrame;
using ov::timer::PreciseTimeValue;

/// The record's value, normalised.
PreciseTimeValue read(const ovTime& time)
{
  PreciseTimeValue value;
  value.setSeconds(time.secs);
  value.setMicroseconds(time.usecs);
  return value;
}

void write(const PreciseTimeValue& value, ovTime& time)
{
  time.secs = value.seconds();
  time.usecs = value.microseconds();
}

/// The frame of an export that changes one record: the value it computes from
/// the record as it is is written back.
template <class Change>
ovReturnCode changeRecord(const ApiSite& site, ovTime* time, Change&& change)
{
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, time))
      return rc;
    write(change(read(*time)), *time);
    return OV_API_RC_OK;
  });
}

} // namespace

extern "C" {

ovReturnCode ovTimeAdd(const ovTime* first, const ovTime* second, ovTime* result)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointers(site, {first, second, result}))
      return rc;
    write(read(*first) + read(*second), *result);
    return OV_API_RC_OK;
  });
}

ovReturnCode ovTimeDiff(const ovTime* first, const ovTime* second, ovTime* result)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointers(site, {first, second, result}))
      return rc;
    write(read(*second) - read(*first), *result);
    return OV_API_RC_OK;
  });
}

ovReturnCode ovTimeGetSecs(const ovTime* time, double* secs)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointers(site, {time, secs}))
      return rc;
    const PreciseTimeValue value = read(*time);
    *secs = static_cast<double>(value.microseconds()) / 1e6 + static_cast<double>(value.seconds());
    return OV_API_RC_OK;
  });
}

ovReturnCode ovTimeSetSecs(double secs, ovTime* time)
{
  // A value that cannot be represented throws before the record is written.
  return changeRecord(OV_API_SITE, time, [secs](const PreciseTimeValue&) { return PreciseTimeValue(secs); });
}

ovReturnCode ovTimeSetMicroSecondsPart(int32_t usecs, ovTime* time)
{
  return changeRecord(OV_API_SITE, time, [usecs](PreciseTimeValue value) {
    value.setMicroseconds(usecs);
    return value;
  });
}

ovReturnCode ovTimeSetSecondsPart(int64_t secs, ovTime* time)
{
  return changeRecord(OV_API_SITE, time, [secs](PreciseTimeValue value) {
    value.setSeconds(secs);
    return value;
  });
}

ovReturnCode ovTimeNormalize(ovTime* time)
{
  return changeRecord(OV_API_SITE, time, [](const PreciseTimeValue& value) { return value; });
}

ovReturnCode ovTimeSetFromUTC(ovTime* time)
{
  return changeRecord(OV_API_SITE, time, [](const PreciseTimeValue&) {
    PreciseTimeValue now;
    Timer::currentUtcTime(now, 10.0);
    return now;
  });
}

ovReturnCode ovTimeToString(const ovTime* time, ovStringHandle string)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, time))
      return rc;
    if (ovReturnCode rc = checkHandle(site, ov::miravue::stringRegistry(), string))
      return rc;
    const std::string text = read(*time).toString().toStdString();
    const ovReturnCode rc = ovStringReadBuffer(string, text.c_str(), static_cast<int32_t>(text.size() + 1));
    return rc < 0 ? rc : OV_API_RC_OK;
  });
}

} // extern "C"
