#pragma once

#include "parallaxa/Parallaxa.h"
#include "parallaxa/VX_CPUComputation.h"
#include "parallaxa/detail/DriverSettings.h"

#include <array>
#include <memory>
#include <vector>

namespace parallaxa {

/// The CPU family (types 24 to 29): synthesises the second view from an image
/// and its depth, scales both views to half the output height and interleaves
/// them line by line (output row 2i the image, 2i + 1 the synthesised view).
/// Techniques: 0 image left and depth right in one buffer; 1 depth rows first,
/// image rows second; 2 image and 8-bit depth in separate buffers; 3 to 5 none.
///
/// Copies the caller's buffers in setTexture; owns every buffer it answers.
/// Bound to the caller's thread.
class VX_CPU : public detail::DriverSettings
{
public:
  /// The largest source side setTexture accepts.
  static constexpr int kMaxSide = 16384;

  /// Writes 0, or -4 when the strategies cannot be allocated.
  VX_CPU(int family, E_DRIVER_TYPE type, int& code);

  /// 24 to 29 select technique 0 to 5; other values are ignored.
  void setDriver(E_DRIVER_TYPE type) override;
  float getWidth() override { return static_cast<float>(outputWidth_); }
  float getHeight() override { return static_cast<float>(outputHeight_); }
  int display() override { return 0; }
  /// The output size, truncated toward zero (0 when outside the int range).
  void initSize(float width, float height) override;
  /// The interleaved image, output height rows of the padded output width
  /// (an odd height's last row stays 0); null without a source of the
  /// current technique's layout, for techniques 3 to 5, for an output side
  /// of 0 or less, or when memory runs out.
  unsigned char* texture() override;
  /// Copies the source out of the buffers (the last one of its kind wins).
  /// Leaves the renderer without a source for a side of 0 or less or above
  /// kMaxSide, a side-by-side width or stacked height below 2, a null buffer,
  /// techniques 3 to 5, or when memory runs out. The format is not used.
  void setTexture(std::vector<unsigned char*>& buffers, int width, int height,
                  IMG_FORMAT format) override;
  void setTexture(std::vector<unsigned>&) override {}
  void setTexture(std::vector<void*>&) override {}

  int technique() const { return technique_; }
  int sourceWidth() const { return sourceWidth_; }
  int sourceHeight() const { return sourceHeight_; }

private:
  void dropSource();

  int technique_ = 0;
  int outputWidth_ = 0;
  int outputHeight_ = 0;

  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  // Whether the depth B holds 8-bit samples (technique 2) or 24-bit pixels.
  bool sourceDepthIs8Bit_ = false;
  std::vector<unsigned char> image_; // A
  std::vector<unsigned char> depth_; // B
  std::vector<unsigned char> view_;  // S
  std::vector<unsigned char> output_;

  std::array<std::unique_ptr<VX_CPUComputation>, 6> strategies_;
};

} // namespace parallaxa
