// The closed forms of the stereo parameters and the per-eye camera matrix.

#include "parallaxa/Parallaxa.h"
#include "parallaxa/detail/TrackingServerLink.h"

#include <cmath>

namespace {

// The display's design viewing distance and the eye distance (millimetres).
constexpr long double kViewingDistance = 510.0L;
constexpr long double kEyeDistance = 65.0L;

// The on-screen parallax of a point at distance x from the viewer.
float parallax(float x)
{
  const long double e = kEyeDistance;
  const long double d = kViewingDistance;
  const float root = static_cast<float>(std::sqrt(e * e / 4.0L + d * d));
  return static_cast<float>(e * (x - d) * root / (d * x + e * e / 4.0L));
}

} // namespace

int VXComputeAutoStereoParam(float a, float b, float c, float d, float e, float f, float g,
                             float& r1, float& r2)
{
  const float distance = static_cast<float>(kViewingDistance);
  const float h1 = parallax(distance - c);
  const float h2 = parallax(distance + d);
  const float k = -h1 / h2;
  r1 = (k + 1.0f) / (k / b + 1.0f / a);
  const float scaled = r1 * f / e;
  const float focus = h1 / g;
  const float product = scaled * focus;
  r2 = product / (1.0f - r1 / a);
  return 0;
}

int VXComputeCameraOffsetMatrix(_VTXMATRIX* matrix, float a, float b, VXMATRIX_TYPE eye, float d)
{
  parallaxa::detail::TrackingServerLink* server = parallaxa::detail::connectedServer();
  if (!server)
    return 100;
  const float x = server->cameraInfo().x;
  if (!matrix || (eye != VXMATRIX_LEFT_EYE && eye != VXMATRIX_RIGHT_EYE))
    return 0;
  const float offset = x * d * 0.1f;
  const float half = b / (2.0f * a);
  const float sign = eye == VXMATRIX_LEFT_EYE ? 1.0f : -1.0f;
  float* m = matrix->m;
  for (int i = 0; i < 16; ++i)
    m[i] = i % 5 == 0 ? 1.0f : 0.0f;
  m[2] = sign * half;
  m[3] = sign * b * 0.5f - offset;
  return 0;
}
