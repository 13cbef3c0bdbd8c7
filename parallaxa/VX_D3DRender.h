#pragma once

#include "parallaxa/EffectDevice.h"

namespace parallaxa {

class VX_D3D;

/// One technique of the Direct3D family: each frame it selects its effect
/// technique (or the flat one), sets the colour multiplier, its textures and
/// the stereo parameters, and draws the quad's passes on a white-cleared
/// target. Reads the parameters from its renderer, which owns it. Bound to the
/// device's thread.
class VX_D3DRender
{
public:
  struct Technique
  {
    const char* name;
    const char* flatName;
    bool twoTextures; ///< g_indexTex too
  };

  VX_D3DRender(VX_D3D& renderer, Technique technique) : renderer_(renderer), technique_(technique)
  {
  }
  virtual ~VX_D3DRender() = default;
  VX_D3DRender(const VX_D3DRender&) = delete;
  VX_D3DRender& operator=(const VX_D3DRender&) = delete;

  /// Draws one frame; 0 (a failed begin ends the frame, a failed pass is
  /// skipped).
  virtual int render(IEffectDevice& device, void* texRef, void* texIndex, IEffect& effect,
                     float width, float height);

protected:
  /// The fade state of one class, shared by every renderer of the process.
  struct FadeState
  {
    int frame = 0;
    EffectTechnique remembered = nullptr;
  };
  /// The colour multiplier of the frame (1 without a fade); may select the
  /// remembered technique again.
  float fade(IEffect& effect, FadeState& state);
  /// The frame with the fade of the class's state, or without one (null).
  int renderFrame(IEffectDevice& device, void* texRef, void* texIndex, IEffect& effect,
                  float width, float height, FadeState* state);

private:
  VX_D3D& renderer_;
  Technique technique_;
};

// Image with depth-buffer depth: side by side, stacked, separate textures.
class VX_D3DLR2DDRender final : public VX_D3DRender
{
public:
  explicit VX_D3DLR2DDRender(VX_D3D& r)
      : VX_D3DRender(r, {"TechD3DLR2DDSHADER", "TechZBTran2Flat", false})
  {
  }
};
class VX_D3DTB2DDRender final : public VX_D3DRender
{
public:
  explicit VX_D3DTB2DDRender(VX_D3D& r)
      : VX_D3DRender(r, {"TechD3DTB2DDSHADER", "TechZBTran2Flat", false})
  {
  }
};
class VX_D3DSLR2DDRender final : public VX_D3DRender
{
public:
  explicit VX_D3DSLR2DDRender(VX_D3D& r)
      : VX_D3DRender(r, {"TechD3DSLR2DDSHADER", "TechZBTran2Flat", true})
  {
  }
};

// Image with a depth map: side by side, stacked, separate textures.
class VX_D3DLRPERFECT2DDRender final : public VX_D3DRender
{
public:
  explicit VX_D3DLRPERFECT2DDRender(VX_D3D& r)
      : VX_D3DRender(r, {"TechD3DLRPerfect2DDSHADER", "TechZBTran2Flat", false})
  {
  }
};
class VX_D3DTBPERFECT2DDRender final : public VX_D3DRender
{
public:
  explicit VX_D3DTBPERFECT2DDRender(VX_D3D& r)
      : VX_D3DRender(r, {"TechD3DTBPerfect2DDSHADER", "TechZBTran2Flat", false})
  {
  }
};
class VX_D3DSLRPERFECT2DDRender final : public VX_D3DRender
{
public:
  explicit VX_D3DSLRPERFECT2DDRender(VX_D3D& r)
      : VX_D3DRender(r, {"TechD3DSLRPerfect2DDSHADER", "TechZBTran2Flat", true})
  {
  }
};

// Stereo pairs. The side-by-side and stacked ones fade to black while the
// fade-out flag is set: twelve black frames and one normal one, the technique
// of the frame before kept for the first six.
class VX_D3DLRPERFECTDPRender final : public VX_D3DRender
{
public:
  explicit VX_D3DLRPERFECTDPRender(VX_D3D& r)
      : VX_D3DRender(r, {"TechD3DLRPerfectDPSHADER", "TechZBTran2Flat", false})
  {
  }
  int render(IEffectDevice& device, void* texRef, void* texIndex, IEffect& effect, float width,
             float height) override;
};
class VX_D3DTBPERFECTDPRender final : public VX_D3DRender
{
public:
  explicit VX_D3DTBPERFECTDPRender(VX_D3D& r)
      : VX_D3DRender(r, {"TechD3DTBPerfectDPSHADER", "TechZBTran2FlatTB", false})
  {
  }
  int render(IEffectDevice& device, void* texRef, void* texIndex, IEffect& effect, float width,
             float height) override;
};
class VX_D3DSLRPERFECTDPRender final : public VX_D3DRender
{
public:
  explicit VX_D3DSLRPERFECTDPRender(VX_D3D& r)
      : VX_D3DRender(r, {"TechD3DSLRPerfectDPSHADER", "TechZBTran2Flat", true})
  {
  }
};

} // namespace parallaxa
