#include "posekit/imagetransform/NccMatch.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/imagetransform/MinMax.h"
#include "posekit/imagetransform/NccKernels.h"

#include <cmath>

namespace ov::image::ops::stats {

using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;

namespace {

/// The centre of the middle pixel: corner + (size − 1) / 2.
dVector2 rectCentre(const iRect2D& r)
{
  return dVector2(r.x() + (r.cols() - 1) / 2.0, r.y() + (r.rows() - 1) / 2.0);
}

/// Whether a search of tpl_roi over search_roi has positions and its areas lie in their
/// images: the search area at least as large as the template, a template-sized probe centred
/// on the search area inside the source, the template area inside the template image.
bool searchFits(const Image<GRAY_8U>& source, const iRect2D& search_roi, const Image<GRAY_8U>& tpl,
                const iRect2D& tpl_roi)
{
  if (search_roi.cols() < tpl_roi.cols() || search_roi.rows() < tpl_roi.rows())
    return false;
  const iRect2D probe(rectCentre(search_roi), tpl_roi.size());
  return probe.isInside(source.rect()) && tpl_roi.isInside(tpl.rect());
}

/// The caller's workspace, or a temporary one held by holder.
NccWorkspace& workspaceOrTemporary(NccWorkspace* workspace, std::shared_ptr<NccWorkspace>& holder)
{
  if (workspace != nullptr)
    return *workspace;
  holder = makeNccWorkspace();
  return *holder;
}

/// The search area clipped to the source; it holds the probe, so it is no smaller than the
/// template.
iRect2D clippedSearch(const Image<GRAY_8U>& source, const iRect2D& search_roi)
{
  iRect2D clipped = search_roi;
  clipped.intersect(source.rect());
  return clipped;
}

} // namespace

std::shared_ptr<NccWorkspace> makeNccWorkspace()
{
  return std::make_shared<NccWorkspace>();
}

int nccMatch(const Image<GRAY_8U>& source, const iVector2& search_size, const Image<GRAY_8U>& tpl,
             const iVector2& template_size, const dVector2& search_centre,
             const dVector2& template_centre, NccMatchResult& result, bool refine,
             const std::shared_ptr<NccWorkspace>& workspace)
{
  return detail::nccMatchWith(nullptr, source, search_size, tpl, template_size, search_centre,
                              template_centre, result, refine, workspace);
}

int detail::nccMatchWith(NccMapKernel map_kernel, const Image<GRAY_8U>& source,
                         const iVector2& search_size, const Image<GRAY_8U>& tpl,
                         const iVector2& template_size, const dVector2& search_centre,
                         const dVector2& template_centre, NccMatchResult& result, bool refine,
                         const std::shared_ptr<NccWorkspace>& workspace)
{
  std::shared_ptr<NccWorkspace> temporary;
  NccWorkspace& ws = workspaceOrTemporary(workspace.get(), temporary);

  const iRect2D search_roi(search_centre, search_size);
  const iRect2D tpl_roi(template_centre, template_size);
  if (!searchFits(source, search_roi, tpl, tpl_roi))
    return result.status = 1;
  const dVector2 offset = template_centre - rectCentre(tpl_roi);
  if (nccKernelDispatch(tpl, offset, tpl_roi, ws.kernel) == 2)
    return result.status = 2;

  const iRect2D clipped = clippedSearch(source, search_roi);
  (map_kernel != nullptr ? map_kernel : &nccDispatch)(source, clipped, ws, ws.result_map, false);
  const iVector2 map_size(clipped.cols() - tpl_roi.cols() + 1, clipped.rows() - tpl_roi.rows() + 1);

  // Where the template's centre lies for map value (0, 0).
  const dVector2 origin(clipped.x() + (tpl_roi.cols() - 1) * 0.5,
                        clipped.y() + (tpl_roi.rows() - 1) * 0.5);
  iVector2 peak;
  result.score = max(ws.result_map, iRect2D(iVector2(0, 0), map_size), peak);
  result.pixel_position = dVector2(peak.x() + origin.x() + ws.kernel.offset.x(),
                                   peak.y() + origin.y() + ws.kernel.offset.y());
  result.position = result.pixel_position;
  result.offset = dVector2(0.0, 0.0);
  result.status = 0;
  if (!refine)
    return 0;

  result.status = 3;
  if (fitQuadraticPeak(ws.result_map, map_size, peak, result.coefficients, result.offset) != 0)
    return 3;
  // From peak-relative to source coordinates: x' = x − t, y' = y − u.
  auto& [a, b, c, d, e, f] = result.coefficients;
  const double t = result.pixel_position.x();
  const double u = result.pixel_position.y();
  f = f + a * t * t + b * t * u + c * u * u - d * t - e * u;
  d = d - 2.0 * a * t - b * u;
  e = e - b * t - 2.0 * c * u;
  if (std::fabs(result.offset.x()) < 1.0 && std::fabs(result.offset.y()) < 1.0) {
    result.position = result.position + result.offset;
    result.status = 0;
  }
  return result.status;
}

int prepareNccKernel(const Image<GRAY_8U>& tpl, const iRect2D& template_roi,
                     std::shared_ptr<NccKernel>& kernel)
{
  if (!kernel)
    kernel = std::make_shared<NccKernel>();
  return nccKernelDispatch(tpl, dVector2(0.0, 0.0), template_roi, *kernel);
}

int nccCorrelationMap(const Image<GRAY_8U>& source, const iRect2D& search_roi,
                      const Image<GRAY_8U>& tpl, const iRect2D& template_roi, Image<GRAY_32F>& map,
                      NccWorkspace* workspace)
{
  std::shared_ptr<NccWorkspace> temporary;
  NccWorkspace& ws = workspaceOrTemporary(workspace, temporary);
  if (!searchFits(source, search_roi, tpl, template_roi))
    return 1;
  if (nccKernelDispatch(tpl, dVector2(0.0, 0.0), template_roi, ws.kernel) == 2)
    return 2;

  const iRect2D clipped = clippedSearch(source, search_roi);
  nccDispatch(source, clipped, ws, map, true);
  map.setImageTransformChain(source.transformChain());
  // Truncated with the corner, so that an even template size drops the half pixel.
  const double tx = std::trunc(clipped.x() + (template_roi.cols() - 1) / 2.0);
  const double ty = std::trunc(clipped.y() + (template_roi.rows() - 1) / 2.0);
  map.appendTransform(coords::HomographyTransform(dVector2(1.0, 1.0), dVector2(-tx, -ty)), true);
  return 0;
}

int fitQuadraticPeak(const Image<GRAY_32F>& map, const iVector2& map_size, const iVector2& peak,
                     std::array<double, 6>& coefficients, dVector2& offset)
{
  OV_PRECONDITION(map_size.x() <= map.cols() && map_size.y() <= map.rows());
  const std::int32_t x = peak.x();
  const std::int32_t y = peak.y();
  if (x < 1 || x > map_size.x() - 2 || y < 1 || y > map_size.y() - 2) {
    offset = dVector2(0.0, 0.0);
    return 2;
  }
  double values[9];
  for (int r = 0; r < 3; ++r) {
    const auto* row = reinterpret_cast<const float*>(map.rowPointer(y - 1 + r));
    for (int c = 0; c < 3; ++c)
      values[3 * r + c] = row[x - 1 + c];
  }
  // Least-squares estimators of the quadratic on the 3 x 3 grid, x and y in {−1, 0, 1}: rows
  // y − 1, y, y + 1, each row x − 1, x, x + 1.
  static constexpr double kMasks[6][9] = {
      {1 / 6., -1 / 3., 1 / 6., 1 / 6., -1 / 3., 1 / 6., 1 / 6., -1 / 3., 1 / 6.},   // x²
      {1 / 4., 0, -1 / 4., 0, 0, 0, -1 / 4., 0, 1 / 4.},                             // x·y
      {1 / 6., 1 / 6., 1 / 6., -1 / 3., -1 / 3., -1 / 3., 1 / 6., 1 / 6., 1 / 6.},   // y²
      {-1 / 6., 0, 1 / 6., -1 / 6., 0, 1 / 6., -1 / 6., 0, 1 / 6.},                  // x
      {-1 / 6., -1 / 6., -1 / 6., 0, 0, 0, 1 / 6., 1 / 6., 1 / 6.},                  // y
      {-1 / 9., 2 / 9., -1 / 9., 2 / 9., 5 / 9., 2 / 9., -1 / 9., 2 / 9., -1 / 9.}}; // 1
  coefficients.fill(0.0);
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < 9; ++i)
      coefficients[k] += kMasks[k][i] * values[i];

  const double a = coefficients[0], b = coefficients[1], c = coefficients[2];
  const double d = coefficients[3], e = coefficients[4];
  const double disc = b * b - 4.0 * a * c;
  if (disc < -1e-6 && (a < -1e-6 || a > 1e-6)) {
    offset = dVector2((2.0 * c * d - b * e) / disc, (2.0 * a * e - b * d) / disc);
    return a < 0.0 ? 0 : 1;
  }
  offset = dVector2(0.0, 0.0);
  return 3;
}

} // namespace ov::image::ops::stats
