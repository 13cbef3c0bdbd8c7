// Feeds arbitrary bytes, as a file, to the reader of the 3-D pose documents
// (the camera-to-head and camera-to-camera transforms of calibration files).
// Any input must end in seven values or the reader's LoadException, with the
// record left as it was: never a crash, a hang or another exception. A
// document that reads is written back and reads again as the same values, up
// to the fifteen decimals the writer keeps.
//
// Seeds: Transform3DParametersSeeds/; dictionary: Transform3DParametersFuzz.dict.

#include "fuzz/FuzzInputFile.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/numerics/Transform3DParameters.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using ov::geom::Transform3DParameters;

void values(const Transform3DParameters& p, double (&v)[7])
{
  const double all[7] = {p.tx(), p.ty(), p.tz(), p.rw(), p.rx(), p.ry(), p.rz()};
  std::memcpy(v, all, sizeof all);
}

bool same(double written, double read)
{
  if (std::isnan(written) || std::isnan(read))
    return std::isnan(written) && std::isnan(read);
  if (std::isinf(written) || std::isinf(read))
    return written == read;
  return std::fabs(written - read) <= 1e-14 * std::fmax(1.0, std::fabs(written));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static posekit::fuzz::InputFile input;
  static posekit::fuzz::InputFile output;
  input.write(data, size);
  // A record that is not the default, so that a refusal that changes it shows.
  const Transform3DParameters before(2, 3, 4, 5, 6, 7, 8);
  Transform3DParameters read = before;
  try {
    ov::geom::load(ov::string::String(input.path().c_str()), read);
  } catch (const ov::exception::LoadException&) {
    double a[7], b[7];
    values(before, a);
    values(read, b);
    if (std::memcmp(a, b, sizeof a) != 0)
      std::abort();
    return 0;
  }
  ov::geom::save(ov::string::String(output.path().c_str()), read);
  Transform3DParameters again;
  ov::geom::load(ov::string::String(output.path().c_str()), again);
  double a[7], b[7];
  values(read, a);
  values(again, b);
  for (int i = 0; i < 7; ++i)
    if (!same(a[i], b[i]))
      std::abort();
  return 0;
}
