#pragma once

namespace parallaxa {

/// Synthesises the second view S of a 2D image A from its depth map B by a
/// depth-driven horizontal shift: content at depth 255 moves 2 pixels to the
/// left, every 33.3 depth levels less one pixel to the right. Rows of A and S
/// are padded 24-bit rows of the source width; B is smoothed in place first,
/// so that every falling edge becomes a ramp of 10 a pixel.
class VX_CPUComputation
{
public:
  virtual ~VX_CPUComputation() = default;
  /// Requires A and S of height rows of the padded width, B in the
  /// strategy's depth layout.
  virtual void compute(const unsigned char* image, unsigned char* depth, unsigned char* view,
                       int width, int height, int reserved) = 0;
};

/// Depth in the first byte of each pixel of a 24-bit map; the test d − r ≥ 0.
class VX_CPULR2DD : public VX_CPUComputation
{
public:
  void compute(const unsigned char* image, unsigned char* depth, unsigned char* view, int width,
               int height, int reserved) override;
};

/// Depth in the first byte of each pixel of a 24-bit map; the difference
/// d − r truncated toward zero is tested.
class VX_CPUTB2DD : public VX_CPUComputation
{
public:
  void compute(const unsigned char* image, unsigned char* depth, unsigned char* view, int width,
               int height, int reserved) override;
};

/// An 8-bit depth map; the difference truncated toward zero is tested.
class VX_CPUSLR2DD : public VX_CPUComputation
{
public:
  void compute(const unsigned char* image, unsigned char* depth, unsigned char* view, int width,
               int height, int reserved) override;
};

} // namespace parallaxa
