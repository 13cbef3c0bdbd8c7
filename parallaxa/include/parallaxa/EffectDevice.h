#pragma once
// What the Direct3D 9 renderers (types 12 to 23) need of a device and its
// effects: the device's pixel-shader profile, one vertex buffer, an effect
// made from text with its techniques, parameters and passes, and the few draw
// calls of a full-screen quad. The device pointer of VXOnCreate for these
// types is an IEffectDevice*.
//
// No Direct3D device exists on this platform: applications and tests pass an
// implementation of their own (the tests a recording one). Objects the device
// makes are released through their release(); the renderer releases what it
// made when it is destroyed. Bound to the thread that owns the device.

#include <cstddef>

namespace parallaxa {

/// A technique of an effect; null stands for none.
using EffectTechnique = const void*;

class IEffectVertexBuffer
{
public:
  /// The buffer's bytes for writing until unlock; false when it cannot be
  /// locked.
  virtual bool lock(void** data) = 0;
  virtual void unlock() = 0;
  virtual void release() = 0;

protected:
  ~IEffectVertexBuffer() = default;
};

class IEffect
{
public:
  /// The technique of the name, or null when the effect has none.
  virtual EffectTechnique techniqueByName(const char* name) = 0;
  /// False for null or a technique of another effect.
  virtual bool setTechnique(EffectTechnique technique) = 0;
  virtual EffectTechnique currentTechnique() = 0;
  virtual bool setFloat(const char* name, float value) = 0;
  virtual bool setFloatPair(const char* name, float x, float y) = 0;
  virtual bool setTexture(const char* name, void* texture) = 0;
  /// Starts the current technique; writes its number of passes.
  virtual bool begin(unsigned* passes) = 0;
  virtual bool beginPass(unsigned pass) = 0;
  virtual void endPass() = 0;
  virtual void end() = 0;
  virtual void release() = 0;

protected:
  ~IEffect() = default;
};

class IEffectDevice
{
public:
  /// Cull mode "none".
  static constexpr unsigned kCullNone = 1;
  /// The effect compiler's flag for effects that are never cloned.
  static constexpr unsigned kEffectNotCloneable = 0x800;
  /// Vertex format: position (three floats), diffuse colour, one texture
  /// coordinate pair.
  static constexpr unsigned kVertexXyzDiffuseTex1 = 0x142;

  /// The best pixel-shader profile, "ps_M_x" (M the major version digit).
  virtual const char* pixelShaderProfile() = 0;
  /// A vertex buffer of the length in bytes, or null.
  virtual IEffectVertexBuffer* createVertexBuffer(unsigned length, unsigned usage,
                                                  unsigned vertexFormat) = 0;
  /// The effect compiled from the text, or null.
  virtual IEffect* createEffect(const char* text, std::size_t length, unsigned flags) = 0;
  /// Clears the render target to the colour (0xAARRGGBB) and the depth and
  /// stencil buffers to the values.
  virtual void clear(unsigned colour, float depth, unsigned stencil) = 0;
  virtual void setCullMode(unsigned mode) = 0;
  virtual void setStreamSource(unsigned stream, IEffectVertexBuffer* buffer, unsigned stride) = 0;
  virtual void setVertexFormat(unsigned vertexFormat) = 0;
  virtual void drawTriangleStrip(unsigned startVertex, unsigned primitives) = 0;

protected:
  ~IEffectDevice() = default;
};

} // namespace parallaxa
