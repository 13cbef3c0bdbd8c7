#pragma once

namespace parallaxa {

class VX_OPenGL;

/// One technique of the OpenGL family: names the program resource that its
/// renderer builds. Bound to the renderer's thread; the renderer owns it.
class VX_OGLShade
{
public:
  VX_OGLShade(VX_OPenGL& renderer, int resourceId) : renderer_(renderer), resourceId_(resourceId) {}
  virtual ~VX_OGLShade() = default;
  VX_OGLShade(const VX_OGLShade&) = delete;
  VX_OGLShade& operator=(const VX_OGLShade&) = delete;

  /// Builds the program of the resource into the renderer: 0, or 105 when it
  /// cannot be loaded, compiled or linked.
  virtual int build();
  int resourceId() const { return resourceId_; }

private:
  VX_OPenGL& renderer_;
  int resourceId_;
};

// Image with depth-buffer depth: side by side, stacked, separate textures.
class VX_OGLLR2DD final : public VX_OGLShade
{
public:
  explicit VX_OGLLR2DD(VX_OPenGL& renderer) : VX_OGLShade(renderer, 103) {}
};
class VX_OGLTB2DD final : public VX_OGLShade
{
public:
  explicit VX_OGLTB2DD(VX_OPenGL& renderer) : VX_OGLShade(renderer, 107) {}
};
class VX_OGLSLR2DD final : public VX_OGLShade
{
public:
  explicit VX_OGLSLR2DD(VX_OPenGL& renderer) : VX_OGLShade(renderer, 105) {}
};

// Image with a depth map: side by side, stacked, separate textures.
class VX_OGLLRPerfect2DD final : public VX_OGLShade
{
public:
  explicit VX_OGLLRPerfect2DD(VX_OPenGL& renderer) : VX_OGLShade(renderer, 114) {}
};
class VX_OGLTBPerfect2DD final : public VX_OGLShade
{
public:
  explicit VX_OGLTBPerfect2DD(VX_OPenGL& renderer) : VX_OGLShade(renderer, 126) {}
};
class VX_OGLSLRPerfect2DD final : public VX_OGLShade
{
public:
  explicit VX_OGLSLRPerfect2DD(VX_OPenGL& renderer) : VX_OGLShade(renderer, 125) {}
};

// Stereo pairs: side by side, stacked, separate textures.
class VX_OGLLRPerfectDP final : public VX_OGLShade
{
public:
  explicit VX_OGLLRPerfectDP(VX_OPenGL& renderer) : VX_OGLShade(renderer, 116) {}
};
class VX_OGLTBPerfectDP final : public VX_OGLShade
{
public:
  explicit VX_OGLTBPerfectDP(VX_OPenGL& renderer) : VX_OGLShade(renderer, 118) {}
};
class VX_OGLSLRPerfectDP final : public VX_OGLShade
{
public:
  explicit VX_OGLSLRPerfectDP(VX_OPenGL& renderer) : VX_OGLShade(renderer, 117) {}
};

} // namespace parallaxa
