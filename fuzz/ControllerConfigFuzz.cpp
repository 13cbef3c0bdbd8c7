// The display controller stand-in's configuration reader on arbitrary text:
// no crash, and every constant stays finite.
#include "viewhub/vxcontrolic/ControllerConfig.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Applies one input text to a newly constructed set of constants, then scans the listed values and
// aborts on a bad one, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using viewhub::vxcontrolic::ControllerConstants;
  ControllerConstants constants;
  // The explicit length matters: the fuzzer's bytes have no terminating null and may contain
  // nulls.
  viewhub::vxcontrolic::applyConfigText(std::string_view(reinterpret_cast<const char*>(data), size),
                                        constants);
  // Copied after the parse, so a constant missing from this list goes unchecked.
  const double values[] = {constants.f,          constants.a,        constants.cot,
                           constants.t0,         constants.xoff,     constants.pitch,
                           constants.xoffAdd,    constants.rangeMin, constants.rangeMax,
                           constants.prediction, constants.fx,       constants.fy,
                           constants.px,         constants.py,       constants.skew,
                           constants.k1,         constants.resw,     constants.resh};
  for (double v : values) {
    // Rejects NaN as well as both infinities.
    if (!std::isfinite(v))
      std::abort();
  }
  return 0;
}
