/*
 * Draws the application's textures through an effect on one full-screen quad. The constructor
 * makes the technique objects, the vertex buffer and the effect; setTexture keeps the texture
 * pointers, and display() hands them with the device and effect to the object of the current
 * index. The technique objects share renderFrame, and two of them add a fade whose frame count
 * outlives the single call.
 */
#include "parallaxa/VX_D3D.h"

#include "parallaxa/ShaderResource.h"

#include <cstring>
#include <new>

namespace parallaxa {

namespace {

constexpr int kFirstD3DType = 12;
constexpr int kLastD3DType = 23;
constexpr int kNoDevice = -21;
constexpr int kNoVertexBuffer = -22;
constexpr int kNoVertexLock = -23;
constexpr int kD3DNoMemory = -4;
constexpr int kNoEffect = 102;
constexpr int kProfileTooLow = 106;
constexpr int kD3DNoTechnique = -26;
constexpr int kEffectResource = 119;

// In strip order: bottom left, top left, bottom right, top right. v runs downward, so the bottom
// corners have v = 1.
constexpr VX_D3D::Vertex kQuad[4] = {
    {-1.0f, -1.0f, 0.0f, 0xFFFFFFFFu, 0.0f, 1.0f},
    {-1.0f, 1.0f, 0.0f, 0xFFFFFFFFu, 0.0f, 0.0f},
    {1.0f, -1.0f, 0.0f, 0xFFFFFFFFu, 1.0f, 1.0f},
    {1.0f, 1.0f, 0.0f, 0xFFFFFFFFu, 1.0f, 0.0f},
};

} // namespace

VX_D3D::VX_D3D(int family, E_DRIVER_TYPE type, IEffectDevice* device, int& code)
    : GpuDriverSettings(family)
{
  if (device == nullptr) {
    code = kNoDevice;
    return;
  }
  // With a type outside 12 to 23 the index stays 0.
  setDriver(type);
  device_ = device;
  code = setUp(*device);
}

// Stops at the first failure and leaves what was already made to the destructor. The order decides
// the code reported: a device that fails on both vertex buffer and profile gives -22.
int VX_D3D::setUp(IEffectDevice& device)
{
  try {
    techniques_[0] = std::make_unique<VX_D3DLR2DDRender>(*this);
    techniques_[1] = std::make_unique<VX_D3DLRPERFECT2DDRender>(*this);
    techniques_[2] = std::make_unique<VX_D3DTB2DDRender>(*this);
    techniques_[3] = std::make_unique<VX_D3DTBPERFECT2DDRender>(*this);
    techniques_[4] = std::make_unique<VX_D3DSLR2DDRender>(*this);
    techniques_[5] = std::make_unique<VX_D3DSLRPERFECT2DDRender>(*this);
    // Slots 6, 8 and 10 stay null, and display() answers -26 for them.
    techniques_[7] = std::make_unique<VX_D3DLRPERFECTDPRender>(*this);
    techniques_[9] = std::make_unique<VX_D3DTBPERFECTDPRender>(*this);
    techniques_[11] = std::make_unique<VX_D3DSLRPERFECTDPRender>(*this);
  } catch (const std::bad_alloc&) {
    for (auto& technique : techniques_)
      technique.reset();
    return kD3DNoMemory;
  }

  vertexBuffer_ =
      device.createVertexBuffer(sizeof kQuad, 0, IEffectDevice::kVertexXyzDiffuseTex1);
  if (vertexBuffer_ == nullptr)
    return kNoVertexBuffer;
  void* vertices = nullptr;
  if (!vertexBuffer_->lock(&vertices) || vertices == nullptr)
    return kNoVertexLock;
  // The raw copy relies on Vertex having no padding: 4 vertices of 24 bytes fill the 96 bytes
  // asked for.
  std::memcpy(vertices, kQuad, sizeof kQuad);
  vertexBuffer_->unlock();

  if (!profileQualifies(device.pixelShaderProfile()))
    return kProfileTooLow;
  ShaderText text = loadShaderResource(kEffectResource, "FILE");
  if (text.empty())
    return kNoEffect;
  effect_ = device.createEffect(text.ansi(), text.ansiLength(), IEffectDevice::kEffectNotCloneable);
  return effect_ != nullptr ? 0 : kNoEffect;
}

// Either pointer is null when setUp stopped early or never ran.
VX_D3D::~VX_D3D()
{
  if (effect_ != nullptr)
    effect_->release();
  if (vertexBuffer_ != nullptr)
    vertexBuffer_->release();
}

bool VX_D3D::profileQualifies(const char* profile)
{
  // The length test comes before the indexing, so positions 3 to 5 exist when they are read.
  if (profile == nullptr || std::strlen(profile) < 6 || std::strncmp(profile, "ps_", 3) != 0 ||
      profile[4] != '_')
    return false;
  const char major = profile[3];
  const char minor = profile[5];
  if (major > '2' && major <= '9')
    return true;
  // Digits sort before letters, so "ps_2_0" fails and "ps_2_a" passes; "ps_3_0" has already passed
  // by its major digit.
  return major == '2' && minor >= 'a' && minor != 'b';
}

void VX_D3D::setDriver(E_DRIVER_TYPE type)
{
  if (type >= kFirstD3DType && type <= kLastD3DType)
    technique_ = type - kFirstD3DType;
}

void VX_D3D::setTexture(std::vector<void*>& textures)
{
  // Uses the technique set at this moment; a later setDriver does not assign the textures again.
  detail::assignSources(technique_, textures, texRef_, texIndex_);
}

int VX_D3D::display()
{
  // Checked before the effect, so an index without a class gives -26 even when the effect is
  // missing too.
  VX_D3DRender* technique = techniques_[static_cast<std::size_t>(technique_)].get();
  if (technique == nullptr)
    return kD3DNoTechnique;
  if (device_ == nullptr || effect_ == nullptr)
    return kNoEffect;
  return technique->render(*device_, texRef_, texIndex_, *effect_, getWidth(), getHeight());
}

// ---- Technique classes -----------------------------------------------------

namespace {

constexpr int kBlackFrames = 12;
constexpr int kHeldFrames = 6;

} // namespace

int VX_D3DRender::render(IEffectDevice& device, void* texRef, void* texIndex, IEffect& effect,
                         float width, float height)
{
  return renderFrame(device, texRef, texIndex, effect, width, height, nullptr);
}

// Counts one step a call: frames 0 to 11 return 0, frame 12 returns 1 and resets the count. If the
// fade-out flag is still set, the next call starts another round. Clearing that flag alone does
// not stop a running fade, because the fading flag carries it on.
float VX_D3DRender::fade(IEffect& effect, FadeState& state)
{
  if (renderer_.getFadeout() && !renderer_.getFading())
    renderer_.setFading(true);
  if (!renderer_.getFading())
    return 1.0f;
  const int frame = state.frame++;
  if (frame >= kBlackFrames) {
    state.frame = 0;
    renderer_.setFading(false);
    return 1.0f;
  }
  // True for frames 0 to 5. It replaces the technique renderFrame has just selected; from frame 6
  // the new selection stands. Nothing is remembered before the class's first frame.
  if (frame + 1 <= kHeldFrames && state.remembered != nullptr)
    effect.setTechnique(state.remembered);
  return 0.0f;
}

int VX_D3DRender::renderFrame(IEffectDevice& device, void* texRef, void* texIndex,
                              IEffect& effect, float width, float height, FadeState* state)
{
  // Must come before fade(), which may put the remembered technique back in its place.
  effect.setTechnique(
      effect.techniqueByName(renderer_.getFlat() ? technique_.flatName : technique_.name));
  const float multiplier = state != nullptr ? fade(effect, *state) : 1.0f;
  effect.setFloat("clrmul", multiplier);
  effect.setTexture("g_texRef", texRef);
  if (technique_.twoTextures)
    effect.setTexture("g_indexTex", texIndex);
  effect.setFloat("g_focus", renderer_.getConRatio());
  effect.setFloat("g_angle", renderer_.getConAngleRatio());
  effect.setFloatPair("fAn", renderer_.getFar(), renderer_.getNear());
  effect.setFloatPair("winSize", width, height);
  // Read back after the fade, so it is the technique this frame really draws with, and the held
  // frames pass it on to each other.
  if (state != nullptr)
    state->remembered = effect.currentTechnique();

  unsigned passes = 0;
  // A failed begin returns before the clear and still gives 0, so display() does not report it.
  if (!effect.begin(&passes))
    return 0;
  device.clear(0xFFFFFFFFu, 1.0f, 0);
  for (unsigned pass = 0; pass < passes; ++pass) {
    // endPass is called only for a pass that began.
    if (!effect.beginPass(pass))
      continue;
    device.setCullMode(IEffectDevice::kCullNone);
    device.setStreamSource(0, renderer_.vertexBuffer(), sizeof(VX_D3D::Vertex));
    device.setVertexFormat(IEffectDevice::kVertexXyzDiffuseTex1);
    // Two triangles use the four vertices of the strip.
    device.drawTriangleStrip(0, 2);
    effect.endPass();
  }
  effect.end();
  return 0;
}

int VX_D3DLRPERFECTDPRender::render(IEffectDevice& device, void* texRef, void* texIndex,
                                    IEffect& effect, float width, float height)
{
  // Static to keep the count between frames; the stacked class has its own, so the two fades
  // advance separately.
  static FadeState state;
  return renderFrame(device, texRef, texIndex, effect, width, height, &state);
}

int VX_D3DTBPERFECTDPRender::render(IEffectDevice& device, void* texRef, void* texIndex,
                                    IEffect& effect, float width, float height)
{
  static FadeState state;
  return renderFrame(device, texRef, texIndex, effect, width, height, &state);
}

} // namespace parallaxa
