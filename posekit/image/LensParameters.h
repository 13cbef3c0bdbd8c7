#pragma once
// The plain record of a calibrated camera lens.

#include <cstdint>

namespace ov::image::coords {

/// Pinhole intrinsics, radial distortion and the size of the image the
/// calibration was made on. The camera matrix is K = [[fx, skew, ox],
/// [0, fy, oy], [0, 0, 1]]; the radial distortion multiplies normalised
/// points by 1 + k1 r^2 + k2 r^4 + k5 r^6. k3 and k4 are not modelled by
/// the transform chain, which refuses lenses where they are not 0.
/// Plain value; no locking.
class LensParameters
{
public:
  /// All zero.
  LensParameters() = default;
  /// k2 to k5 zero.
  LensParameters(double fx, double fy, double ox, double oy, double skew, double k1,
                 std::int32_t cal_image_cols, std::int32_t cal_image_rows)
      : _fx(fx), _fy(fy), _ox(ox), _oy(oy), _skew(skew), _k1(k1), _cal_image_cols(cal_image_cols),
        _cal_image_rows(cal_image_rows)
  {
  }
  LensParameters(double fx, double fy, double ox, double oy, double skew, double k1, double k2,
                 double k3, double k4, double k5, std::int32_t cal_image_cols,
                 std::int32_t cal_image_rows)
      : _fx(fx), _fy(fy), _ox(ox), _oy(oy), _skew(skew), _k1(k1), _k2(k2), _k3(k3), _k4(k4),
        _k5(k5), _cal_image_cols(cal_image_cols), _cal_image_rows(cal_image_rows)
  {
  }

  double fx() const noexcept { return _fx; }
  double fy() const noexcept { return _fy; }
  double ox() const noexcept { return _ox; }
  double oy() const noexcept { return _oy; }
  double skew() const noexcept { return _skew; }
  double k1() const noexcept { return _k1; }
  double k2() const noexcept { return _k2; }
  double k3() const noexcept { return _k3; }
  double k4() const noexcept { return _k4; }
  double k5() const noexcept { return _k5; }
  std::int32_t calImageCols() const noexcept { return _cal_image_cols; }
  std::int32_t calImageRows() const noexcept { return _cal_image_rows; }

  void setFx(double v) noexcept { _fx = v; }
  void setFy(double v) noexcept { _fy = v; }
  void setOx(double v) noexcept { _ox = v; }
  void setOy(double v) noexcept { _oy = v; }
  void setSkew(double v) noexcept { _skew = v; }
  void setK1(double v) noexcept { _k1 = v; }
  void setK2(double v) noexcept { _k2 = v; }
  void setK3(double v) noexcept { _k3 = v; }
  void setK4(double v) noexcept { _k4 = v; }
  void setK5(double v) noexcept { _k5 = v; }
  void setCalImageCols(std::int32_t v) noexcept { _cal_image_cols = v; }
  void setCalImageRows(std::int32_t v) noexcept { _cal_image_rows = v; }

  /// The ten doubles each fewer than 4 ulps from their counterparts (a NaN
  /// is never equal) and the calibration sizes exactly equal.
  bool operator==(const LensParameters& other) const noexcept;

private:
  double _fx = 0.0, _fy = 0.0, _ox = 0.0, _oy = 0.0, _skew = 0.0;
  double _k1 = 0.0, _k2 = 0.0, _k3 = 0.0, _k4 = 0.0, _k5 = 0.0;
  std::int32_t _cal_image_cols = 0;
  std::int32_t _cal_image_rows = 0;
};

/// The degree of the radial polynomial in r: 6 when k5 is not 0, else 4
/// when k2 is not 0, else 2 when k1 is not 0, else 0 (no distortion).
int polynomialDegreeOfLensParameters(const LensParameters& lens) noexcept;

} // namespace ov::image::coords
