#pragma once

#include "parallaxa/EffectDevice.h"
#include "parallaxa/VX_D3DRender.h"
#include "parallaxa/detail/DriverSettings.h"

#include <array>
#include <memory>
#include <vector>

namespace parallaxa {

/// The Direct3D 9 family (types 12 to 23) over the effect device interface:
/// one full-screen quad in a vertex buffer and one effect from the library's
/// effect text; each frame the technique class of the index selects its
/// technique, binds the application's textures and draws the quad into the
/// device's render target.
///
/// The device is the application's (not owned; it must outlive the
/// renderer), as are the textures. The renderer owns the vertex buffer and
/// the effect and releases them when it is destroyed. Bound to the device's
/// thread.
class VX_D3D : public detail::GpuDriverSettings
{
public:
  /// The quad's vertex: position, colour (0xAARRGGBB), texture coordinate.
  struct Vertex
  {
    float x, y, z;
    unsigned colour;
    float u, v;
  };
  static_assert(sizeof(Vertex) == 24);

  /// Writes 0; -21 for a null device; -4 when the techniques cannot be
  /// allocated; -22 when the vertex buffer is not made, -23 when it does not
  /// lock; 106 for a pixel-shader profile below "ps_2_a" (ps_2_b counts as
  /// below); 102 when the effect text is missing or the effect is not made.
  VX_D3D(int family, E_DRIVER_TYPE type, IEffectDevice* device, int& code);
  ~VX_D3D() override;
  VX_D3D(const VX_D3D&) = delete;
  VX_D3D& operator=(const VX_D3D&) = delete;

  /// Whether a profile "ps_M_x" is "ps_2_a" or above, with b below a.
  static bool profileQualifies(const char* profile);

  /// 12 to 23 select technique 0 to 11; other values are ignored.
  void setDriver(E_DRIVER_TYPE type) override;
  /// The technique class's frame; -26 for an index without one.
  int display() override;
  using GpuDriverSettings::setTexture;
  void setTexture(std::vector<void*>& textures) override;

  int technique() const { return technique_; }
  IEffectVertexBuffer* vertexBuffer() const { return vertexBuffer_; }

private:
  int setUp(IEffectDevice& device);

  IEffectDevice* device_ = nullptr;
  IEffectVertexBuffer* vertexBuffer_ = nullptr;
  IEffect* effect_ = nullptr;
  void* texRef_ = nullptr;
  void* texIndex_ = nullptr;
  int technique_ = 0;
  std::array<std::unique_ptr<VX_D3DRender>, 12> techniques_;
};

} // namespace parallaxa
