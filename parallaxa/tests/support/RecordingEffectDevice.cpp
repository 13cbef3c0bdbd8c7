/*
 * Stands in for a drawing device by drawing nothing and appending a line of text to the device's
 * `calls` for the calls it receives. The nested Buffer and Effect keep a reference to the device
 * that made them and use its log, its set of failing calls and its live-object count. A call is
 * recorded before its failure is decided, so refused calls show in the log too. The device owns
 * its buffers and effects until it is destroyed: release() only records and counts down, and
 * pointers handed out must not be used after the device is gone.
 */
#include "RecordingEffectDevice.h"

#include <cstdio>
#include <sstream>

namespace parallaxa::testing {

std::string printed(float value)
{
  // "%g" keeps six significant digits and drops trailing zeros: 1.0f gives "1", 0.25f gives
  // "0.25". Floats that differ only beyond that print alike.
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

std::string printedTexture(const void* texture)
{
  if (texture == nullptr)
    return "null";
  // Undoes textureNumber: 3 becomes address 48, which prints as "texture 3". The pointer is only a
  // number here and is never dereferenced.
  return "texture " + std::to_string(reinterpret_cast<std::uintptr_t>(texture) / 16);
}

void* RecordingEffectDevice::textureNumber(int n)
{
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(n) * 16);
}

namespace {

std::string hex(unsigned value)
{
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The names of the "technique NAME" declarations, in order.
std::vector<std::string> declaredTechniques(const std::string& text)
{
  std::vector<std::string> names;
  std::istringstream lines(text);
  std::string line;
  // Only the first two words of a line count, split at white space: "technique Glow {" declares
  // Glow, while a declaration further along a line is not seen.
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword;
    std::string name;
    if (words >> keyword >> name && keyword == "technique")
      names.push_back(name);
  }
  return names;
}

} // namespace

class RecordingEffectDevice::Buffer final : public IEffectVertexBuffer
{
public:
  explicit Buffer(RecordingEffectDevice& device) : device_(device) {}
  bool lock(void** data) override
  {
    device_.record("lock");
    // A refused lock leaves `*data` untouched. A granted one points into the device's vertexBytes,
    // so a test can read there what the renderer wrote.
    if (device_.fails("lock"))
      return false;
    *data = device_.vertexBytes.data();
    return true;
  }
  void unlock() override { device_.record("unlock"); }
  void release() override
  {
    device_.record("release vertex buffer");
    --device_.liveObjects;
  }

private:
  RecordingEffectDevice& device_;
};

class RecordingEffectDevice::Effect final : public IEffect
{
public:
  // Copies the device's techniques, so a later createEffect that replaces them leaves this
  // effect's names, and the handles pointing at them, intact.
  explicit Effect(RecordingEffectDevice& device) : device_(device), names_(device.techniques) {}

  EffectTechnique techniqueByName(const char* name) override
  {
    // The handle is the address of the string in names_, which stays put because that vector is
    // const.
    for (const std::string& known : names_)
      if (known == name)
        return &known;
    return nullptr;
  }
  bool setTechnique(EffectTechnique technique) override
  {
    const std::string* known = ours(technique);
    device_.record("setTechnique " + (known ? *known : std::string("null")));
    // A refused technique leaves the earlier one current.
    if (!known)
      return false;
    current_ = technique;
    return true;
  }
  EffectTechnique currentTechnique() override { return current_; }
  bool setFloat(const char* name, float value) override
  {
    device_.record(std::string("setFloat ") + name + " " + printed(value));
    return true;
  }
  bool setFloatPair(const char* name, float x, float y) override
  {
    device_.record(std::string("setFloatPair ") + name + " " + printed(x) + " " + printed(y));
    return true;
  }
  bool setTexture(const char* name, void* texture) override
  {
    device_.record(std::string("setTexture ") + name + " " + printedTexture(texture));
    return true;
  }
  bool begin(unsigned* passes) override
  {
    device_.record("begin");
    if (device_.fails("begin"))
      return false;
    *passes = device_.passes;
    return true;
  }
  bool beginPass(unsigned pass) override
  {
    device_.record("beginPass " + std::to_string(pass));
    return !device_.fails("beginPass");
  }
  void endPass() override { device_.record("endPass"); }
  void end() override { device_.record("end"); }
  void release() override
  {
    device_.record("release effect");
    --device_.liveObjects;
  }

private:
  const std::string* ours(EffectTechnique technique) const
  {
    // Compares addresses, not text: null or another effect's handle is refused even when the names
    // are equal.
    for (const std::string& known : names_)
      if (&known == technique)
        return &known;
    return nullptr;
  }

  RecordingEffectDevice& device_;
  const std::vector<std::string> names_;
  EffectTechnique current_ = nullptr;
};

// Defaulted here, where Buffer and Effect are complete, because the unique_ptr members need the
// full types to delete them.
RecordingEffectDevice::RecordingEffectDevice() = default;
RecordingEffectDevice::~RecordingEffectDevice() = default;

const char* RecordingEffectDevice::pixelShaderProfile()
{
  record("pixelShaderProfile");
  return profile.c_str();
}

IEffectVertexBuffer* RecordingEffectDevice::createVertexBuffer(unsigned length, unsigned usage,
                                                               unsigned vertexFormat)
{
  record("createVertexBuffer " + std::to_string(length) + " " + std::to_string(usage) + " " +
         hex(vertexFormat));
  if (fails("createVertexBuffer"))
    return nullptr;
  // Zero-filled, and shared by the buffers of this device: making another one replaces the bytes
  // and invalidates pointers from earlier locks.
  vertexBytes.assign(length, 0);
  buffers_.push_back(std::make_unique<Buffer>(*this));
  ++liveObjects;
  return buffers_.back().get();
}

IEffect* RecordingEffectDevice::createEffect(const char* text, std::size_t length, unsigned flags)
{
  record("createEffect " + hex(flags));
  if (fails("createEffect"))
    return nullptr;
  effectText.assign(text, length);
  effectFlags = flags;
  // Must come before the Effect is made, since its constructor copies this list.
  techniques = declaredTechniques(effectText);
  effects_.push_back(std::make_unique<Effect>(*this));
  ++liveObjects;
  return effects_.back().get();
}

void RecordingEffectDevice::clear(unsigned colour, float depth, unsigned stencil)
{
  record("clear " + hex(colour) + " " + printed(depth) + " " + std::to_string(stencil));
}

void RecordingEffectDevice::setCullMode(unsigned mode)
{
  record("setCullMode " + std::to_string(mode));
}

void RecordingEffectDevice::setStreamSource(unsigned stream, IEffectVertexBuffer* buffer,
                                            unsigned stride)
{
  // Only the newest buffer counts as ours; null or an earlier one is logged as "other", as in
  // "setStreamSource 0 other 20".
  const bool ours = !buffers_.empty() && buffer == buffers_.back().get();
  record("setStreamSource " + std::to_string(stream) + (ours ? " vertex buffer " : " other ") +
         std::to_string(stride));
}

void RecordingEffectDevice::setVertexFormat(unsigned vertexFormat)
{
  record("setVertexFormat " + hex(vertexFormat));
}

void RecordingEffectDevice::drawTriangleStrip(unsigned startVertex, unsigned primitives)
{
  record("drawTriangleStrip " + std::to_string(startVertex) + " " + std::to_string(primitives));
}

} // namespace parallaxa::testing
