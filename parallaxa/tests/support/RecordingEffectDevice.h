#pragma once
// Test support: an effect device that records every call of the Direct3D
// renderers as a line of text, can be told its pixel-shader profile and which
// calls fail, and keeps the vertex buffer's bytes. Its effects know the
// techniques that the effect text declares ("technique NAME"), so a technique
// the text lacks behaves as in an effect without it.

#include "parallaxa/EffectDevice.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace parallaxa::testing {

class RecordingEffectDevice final : public IEffectDevice
{
public:
  RecordingEffectDevice();
  ~RecordingEffectDevice();
  RecordingEffectDevice(const RecordingEffectDevice&) = delete;
  RecordingEffectDevice& operator=(const RecordingEffectDevice&) = delete;

  /// What the device answers as its profile ("ps_3_0" unless set).
  std::string profile = "ps_3_0";
  /// Calls that fail: "createVertexBuffer", "lock", "createEffect", "begin",
  /// "beginPass".
  std::set<std::string> failing;
  /// The passes every technique has.
  unsigned passes = 1;

  /// Every call, in order, e.g. "setFloat clrmul 1" or "drawTriangleStrip 0 2".
  std::vector<std::string> calls;
  /// The vertex buffer's bytes, and the effect's text and flags.
  std::vector<std::uint8_t> vertexBytes;
  std::string effectText;
  unsigned effectFlags = 0;
  /// The techniques the last effect's text declares, in order.
  std::vector<std::string> techniques;
  /// Objects made and not yet released.
  int liveObjects = 0;

  /// The calls since the last clearCalls.
  void clearCalls() { calls.clear(); }
  /// A texture pointer for the tests, printed as "texture N".
  static void* textureNumber(int n);

  const char* pixelShaderProfile() override;
  IEffectVertexBuffer* createVertexBuffer(unsigned length, unsigned usage,
                                          unsigned vertexFormat) override;
  IEffect* createEffect(const char* text, std::size_t length, unsigned flags) override;
  void clear(unsigned colour, float depth, unsigned stencil) override;
  void setCullMode(unsigned mode) override;
  void setStreamSource(unsigned stream, IEffectVertexBuffer* buffer, unsigned stride) override;
  void setVertexFormat(unsigned vertexFormat) override;
  void drawTriangleStrip(unsigned startVertex, unsigned primitives) override;

  class Buffer;
  class Effect;

  void record(std::string call) { calls.push_back(std::move(call)); }
  bool fails(const std::string& call) const { return failing.count(call) != 0; }

private:
  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::vector<std::unique_ptr<Effect>> effects_;
};

/// A number as the recording prints it ("%g").
std::string printed(float value);
/// A texture pointer as the recording prints it: "texture N" or "null".
std::string printedTexture(const void* texture);

} // namespace parallaxa::testing
