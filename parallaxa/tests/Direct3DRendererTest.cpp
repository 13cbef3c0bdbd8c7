// The Direct3D renderers over the recording effect device.

#include "parallaxa/Parallaxa.h"
#include "parallaxa/ShaderResource.h"
#include "parallaxa/VX_D3D.h"

#include "ShaderPack.h"
#include "support/RecordingEffectDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace direct3_d_renderer_test {

using parallaxa::VX_D3D;
using parallaxa::testing::RecordingEffectDevice;

// Stands in for an application texture. The recorder writes the value back by its number, so
// texture(2) bound to g_indexTex shows up as "setTexture g_indexTex texture 2".
void* texture(int n)
{
  return RecordingEffectDevice::textureNumber(n);
}

// Compared as a whole vector with the techniques the device reports, so the order counts as well
// as the names. The first nine are the stereo techniques, one for each drawable type in
// TechniquesAndTexturesByIndex; the last two draw flat.
const std::vector<std::string> kEffectTechniques = {
    "TechD3DLR2DDSHADER",       "TechD3DLRPerfect2DDSHADER", "TechD3DTB2DDSHADER",
    "TechD3DTBPerfect2DDSHADER", "TechD3DSLR2DDSHADER",       "TechD3DSLRPerfect2DDSHADER",
    "TechD3DLRPerfectDPSHADER", "TechD3DTBPerfectDPSHADER",  "TechD3DSLRPerfectDPSHADER",
    "TechZBTran2Flat",          "TechZBTran2FlatTB"};

// Drives the renderers through the exported VX calls and judges them by the text lines the device
// records. Tests shape the device through its fields (profile, passes, failing) before the call
// that reads them.
class Direct3DRenderer : public ::testing::Test
{
protected:
  // Runs before the device member is destroyed, which matters because the renderers release their
  // effect and vertex buffer on it. Replaced shader resources outlive a renderer, so they are put
  // back here for the next test.
  void TearDown() override
  {
    VXStreoDestroy();
    parallaxa::detail::restoreShaderResources();
  }

  // The code is what VXOnCreate should return. A refused renderer gets a handle too, as
  // ConstructorCodes checks, so the handle alone does not tell success.
  unsigned create(E_DRIVER_TYPE type, int code = 0)
  {
    unsigned handle = 0;
    EXPECT_EQ(VXOnCreate(type, &handle, &device), code) << type;
    return handle;
  }

  // The calls of one frame.
  std::vector<std::string> frame(unsigned handle, int code = 0)
  {
    // Creation and earlier frames record into the same list. Emptying it first lets tests read
    // calls.front() and calls.back() as the start and end of this one frame.
    device.clearCalls();
    EXPECT_EQ(VXStreoDisplay(handle), code);
    return device.calls;
  }

  // The technique a frame drew with (the last one selected) and its colour
  // multiplier.
  static std::string drawnTechnique(const std::vector<std::string>& calls)
  {
    std::string technique;
    // Does not stop at the first match, so a later selection overrides an earlier one. The prefix
    // with its space is 13 characters, which leaves just the name.
    for (const std::string& call : calls)
      if (call.rfind("setTechnique ", 0) == 0)
        technique = call.substr(13);
    return technique;
  }
  // Takes the first match. A frame that never sets clrmul gives "none", which cannot pass for the
  // "0" of a black frame or the "1" of a normal one.
  static std::string multiplier(const std::vector<std::string>& calls)
  {
    for (const std::string& call : calls)
      if (call.rfind("setFloat clrmul ", 0) == 0)
        return call.substr(16);
    return "none";
  }

  RecordingEffectDevice device;
};

TEST_F(Direct3DRenderer, ConstructorCodes)
{
  using Setup = std::function<void(RecordingEffectDevice&)>;
  struct Case
  {
    const char* what;
    Setup setup;
    int code;
  };
  // The returned function captures only the pointer, so name must outlive it; the string literals
  // passed here do.
  const auto profile = [](const char* name) {
    return [name](RecordingEffectDevice& d) { d.profile = name; };
  };
  const auto failing = [](const char* call) {
    return [call](RecordingEffectDevice& d) { d.failing.insert(call); };
  };
  // The profile rows are not a plain text comparison: ps_2_b sorts between the accepted ps_2_a and
  // ps_3_0 and is still refused with 106.
  const Case cases[] = {
      {"ps_3_0", profile("ps_3_0"), 0},
      {"ps_2_a", profile("ps_2_a"), 0},
      {"ps_2_b", profile("ps_2_b"), 106},
      {"ps_2_0", profile("ps_2_0"), 106},
      {"ps_1_4", profile("ps_1_4"), 106},
      {"no profile", profile(""), 106},
      {"no vertex buffer", failing("createVertexBuffer"), -22},
      {"vertex buffer does not lock", failing("lock"), -23},
      {"no effect", failing("createEffect"), 102},
      {"no effect text",
       [](RecordingEffectDevice&) { parallaxa::detail::replaceShaderResource(119, {}); }, 102},
  };
  // The comparison in the loop increments this and the end of the loop sets it back, so each case
  // also proves that VXStreoDestroy restarts the handles at 5000.
  unsigned expectedHandle = 5000;
  for (const Case& c : cases) {
    RecordingEffectDevice fresh;
    c.setup(fresh);
    unsigned handle = 0;
    EXPECT_EQ(VXOnCreate(DRIVER_D3D_LR_PERFECT_DP, &handle, &fresh), c.code) << c.what;
    EXPECT_EQ(handle, expectedHandle++) << c.what;
    // The creation code stays with the renderer: a frame on a refused one returns the same code
    // again.
    EXPECT_EQ(VXStreoDisplay(handle), c.code) << c.what;
    // Whatever the renderer made, it releases.
    VXStreoDestroy();
    expectedHandle = 5000;
    // Covers construction that stopped halfway. With a failing lock, for example, the vertex
    // buffer already exists and must still be released.
    EXPECT_EQ(fresh.liveObjects, 0) << c.what;
    parallaxa::detail::restoreShaderResources();
  }
  unsigned handle = 0;
  // Without a device there is nothing to record, but a handle is still given out and keeps -21 for
  // later frames.
  EXPECT_EQ(VXOnCreate(DRIVER_D3D_LR_2DD, &handle, nullptr), -21);
  EXPECT_EQ(handle, 5000u);
  EXPECT_EQ(VXStreoDisplay(handle), -21);
}

TEST_F(Direct3DRenderer, MakesTheQuadAndTheEffectAndReleasesThem)
{
  create(DRIVER_D3D_TB_2DD);
  // The buffer is made and filled before the pixel shader profile is asked for, and the effect
  // comes last. 96 bytes are four vertices of 24 bytes, the stride each pass names when drawing.
  EXPECT_EQ(device.calls, (std::vector<std::string>{"createVertexBuffer 96 0 0x142", "lock",
                                                    "unlock", "pixelShaderProfile",
                                                    "createEffect 0x800"}));
  // Strip order: bottom left, top left, bottom right, top right, which two triangles turn into the
  // full quad. The second texture coordinate is 1 at y = -1, so the top of the texture lands at
  // the top of the output.
  const VX_D3D::Vertex expected[4] = {{-1, -1, 0, 0xFFFFFFFF, 0, 1},
                                      {-1, 1, 0, 0xFFFFFFFF, 0, 0},
                                      {1, -1, 0, 0xFFFFFFFF, 1, 1},
                                      {1, 1, 0, 0xFFFFFFFF, 1, 0}};
  // Must stop the test on a mismatch, since memcmp below reads sizeof expected bytes from the
  // recorded buffer.
  ASSERT_EQ(device.vertexBytes.size(), sizeof expected);
  EXPECT_EQ(std::memcmp(device.vertexBytes.data(), expected, sizeof expected), 0);
  // The effect text is the library's, as Latin-1, with every technique.
  EXPECT_EQ(device.effectFlags, 0x800u);
  EXPECT_EQ(device.techniques, kEffectTechniques);
  EXPECT_NE(device.effectText.find("sampler texIndex"), std::string::npos);
  EXPECT_EQ(device.liveObjects, 2);

  device.clearCalls();
  VXStreoDestroy();
  EXPECT_EQ(device.liveObjects, 0);
  // Release runs in the reverse of the order of creation, effect first.
  EXPECT_EQ(device.calls, (std::vector<std::string>{"release effect", "release vertex buffer"}));
}

TEST_F(Direct3DRenderer, AFrameSetsTheParametersClearsToWhiteAndDrawsEveryPass)
{
  const unsigned handle = create(DRIVER_D3D_SLR_2DD);
  std::vector<void*> textures{texture(1), texture(2), texture(3)};
  // Three textures go in, but a type with an index texture binds just the first two; the third
  // appears nowhere in the expected calls.
  VXSetTexture(handle, textures);
  VXSetConRatio(handle, 0.25f);
  VXSetConAngleRatio(handle, 0.5f);
  VXSetNear(handle, 1.0f);
  VXSetFar(handle, 20.0f);
  VXInitSize(handle, 640, 480);
  device.passes = 2;
  // Stream, format and cull mode are set again in every pass, so these lines appear once per pass.
  const std::vector<std::string> pass = {"setCullMode 1", "setStreamSource 0 vertex buffer 24",
                                         "setVertexFormat 0x142", "drawTriangleStrip 0 2",
                                         "endPass"};
  // The whole list is compared, so an extra or reordered call fails too. The far plane comes first
  // in fAn: near 1 and far 20 give "20 1". The clear falls between begin and the first pass.
  std::vector<std::string> expected = {"setTechnique TechD3DSLR2DDSHADER",
                                       "setFloat clrmul 1",
                                       "setTexture g_texRef texture 1",
                                       "setTexture g_indexTex texture 2",
                                       "setFloat g_focus 0.25",
                                       "setFloat g_angle 0.5",
                                       "setFloatPair fAn 20 1",
                                       "setFloatPair winSize 640 480",
                                       "begin",
                                       "clear 0xFFFFFFFF 1 0",
                                       "beginPass 0"};
  expected.insert(expected.end(), pass.begin(), pass.end());
  expected.push_back("beginPass 1");
  expected.insert(expected.end(), pass.begin(), pass.end());
  expected.push_back("end");
  EXPECT_EQ(frame(handle), expected);

  // A failed pass is skipped; a failed begin ends the frame.
  device.failing = {"beginPass"};
  std::vector<std::string> calls = frame(handle);
  // Both passes are tried, neither draws nor calls endPass, and end still closes the effect.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
            (std::vector<std::string>{"clear 0xFFFFFFFF 1 0", "beginPass 0", "beginPass 1", "end"}));
  device.failing = {"begin"};
  calls = frame(handle);
  // Nothing follows a failed begin, neither clear nor end, yet frame() still expects
  // VXStreoDisplay to return 0.
  EXPECT_EQ(calls.back(), "begin");
}

TEST_F(Direct3DRenderer, TechniquesAndTexturesByIndex)
{
  struct Case
  {
    E_DRIVER_TYPE type;
    const char* technique;
    const char* flat;
    bool indexTexture;
  };
  // Only DRIVER_D3D_TB_PERFECT_DP has the stacked flat technique; the two other TB types go flat
  // with TechZBTran2Flat.
  const Case cases[] = {
      {DRIVER_D3D_LR_2DD, "TechD3DLR2DDSHADER", "TechZBTran2Flat", false},
      {DRIVER_D3D_LR_PERFECT_2DD, "TechD3DLRPerfect2DDSHADER", "TechZBTran2Flat", false},
      {DRIVER_D3D_TB_2DD, "TechD3DTB2DDSHADER", "TechZBTran2Flat", false},
      {DRIVER_D3D_TB_PERFECT_2DD, "TechD3DTBPerfect2DDSHADER", "TechZBTran2Flat", false},
      {DRIVER_D3D_SLR_2DD, "TechD3DSLR2DDSHADER", "TechZBTran2Flat", true},
      {DRIVER_D3D_SLR_PERFECT_2DD, "TechD3DSLRPerfect2DDSHADER", "TechZBTran2Flat", true},
      {DRIVER_D3D_LR_PERFECT_DP, "TechD3DLRPerfectDPSHADER", "TechZBTran2Flat", false},
      {DRIVER_D3D_TB_PERFECT_DP, "TechD3DTBPerfectDPSHADER", "TechZBTran2FlatTB", false},
      {DRIVER_D3D_SLR_PERFECT_DP, "TechD3DSLRPerfectDPSHADER", "TechZBTran2Flat", true},
  };
  for (const Case& c : cases) {
    const unsigned handle = create(c.type);
    std::vector<void*> textures{texture(1), texture(2), texture(3)};
    VXSetTexture(handle, textures);
    // Both frames use one renderer. No fade flag is set, so the flat switch takes effect in the
    // very next frame.
    for (const bool flat : {false, true}) {
      VXSetFlat(handle, flat);
      const std::vector<std::string> calls = frame(handle);
      EXPECT_EQ(drawnTechnique(calls), flat ? c.flat : c.technique) << c.type;
      const auto bound = [&calls](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
      };
      // One frame: the last texture wins; two: the first two.
      EXPECT_TRUE(bound(c.indexTexture ? "setTexture g_texRef texture 1"
                                       : "setTexture g_texRef texture 3"))
          << c.type;
      EXPECT_EQ(bound("setTexture g_indexTex texture 2"), c.indexTexture) << c.type;
      EXPECT_EQ(multiplier(calls), "1") << c.type;
    }
  }
  // Creating this type succeeds; it is the frame that is refused, with -26.
  EXPECT_EQ(VXStreoDisplay(create(DRIVER_D3D_NONE_6)), -26);
}

TEST_F(Direct3DRenderer, ATechniqueTheEffectLacksIsNotSelected)
{
  std::string text = parallaxa::loadShaderResource(119, "FILE").ansi();
  const std::size_t at = text.find("technique TechD3DLRPerfectDPSHADER");
  ASSERT_NE(at, std::string::npos);
  // 34 is the length of the text searched for, 10 for "technique " and 24 for the name. The rest
  // of the effect stays as it was.
  text.replace(at, 34, "technique SomethingElse_________");
  // Has to happen before create(), because the effect is made from this resource during
  // construction.
  parallaxa::detail::replaceShaderResource(119,
                                           shaderpack::zipOneEntry("Unicode", shaderpack::utf16le(text)));
  const unsigned handle = create(DRIVER_D3D_LR_PERFECT_DP);
  const std::vector<std::string> calls = frame(handle);
  // The missing technique is passed as null instead of ending the frame, which then runs through
  // to end.
  EXPECT_EQ(calls.front(), "setTechnique null");
  EXPECT_EQ(calls.back(), "end") << "the frame is drawn with the effect's technique";
}

class Direct3DFade : public Direct3DRenderer
{
protected:
  // Runs frames with the fade-out flag set until one draws normally: the
  // class's counter, shared by the process, then starts a cycle.
  void synchronise(unsigned handle)
  {
    VXSetFadeout(handle, true);
    // A cycle is twelve black frames and one normal one, so thirteen frames meet the normal one
    // from whatever point the counter was left at.
    for (int i = 0; i < 13; ++i)
      if (multiplier(frame(handle)) == "1")
        return;
    // FAIL leaves only this function; the calling test carries on after it.
    FAIL() << "no normal frame in a cycle";
  }
};

TEST_F(Direct3DFade, TwelveBlackFramesThenANormalOneWithThePreviousTechniqueHeldForSix)
{
  for (const E_DRIVER_TYPE type : {DRIVER_D3D_LR_PERFECT_DP, DRIVER_D3D_TB_PERFECT_DP}) {
    SCOPED_TRACE(type);
    const unsigned handle = create(type);
    synchronise(handle);
    VXSetFadeout(handle, false);
    frame(handle);
    const std::string stereo = type == DRIVER_D3D_LR_PERFECT_DP ? "TechD3DLRPerfectDPSHADER"
                                                                : "TechD3DTBPerfectDPSHADER";
    const std::string flat = type == DRIVER_D3D_LR_PERFECT_DP ? "TechZBTran2Flat"
                                                              : "TechZBTran2FlatTB";
    // Establishes the stereo technique as the one the coming fade has to hold.
    EXPECT_EQ(drawnTechnique(frame(handle)), stereo);

    // Going flat under a fade.
    VXSetFlat(handle, true);
    VXSetFadeout(handle, true);
    // The switch happens in the middle of the black frames: frame 6 still selects stereo, frame 7
    // selects flat, both with multiplier 0.
    for (int f = 1; f <= 12; ++f) {
      const std::vector<std::string> calls = frame(handle);
      EXPECT_EQ(multiplier(calls), "0") << "frame " << f;
      EXPECT_EQ(drawnTechnique(calls), f <= 6 ? stereo : flat) << "frame " << f;
    }
    std::vector<std::string> calls = frame(handle);
    EXPECT_EQ(multiplier(calls), "1");
    EXPECT_EQ(drawnTechnique(calls), flat);
    EXPECT_EQ(multiplier(frame(handle)), "0") << "the flag still set: the next cycle";

    // Clearing the flag lets the cycle finish.
    VXSetFadeout(handle, false);
    // Starts at 2 because the check above already drew the first black frame of this cycle. After
    // the normal frame a second one follows, as no new cycle begins with the flag clear.
    for (int f = 2; f <= 12; ++f)
      EXPECT_EQ(multiplier(frame(handle)), "0") << "frame " << f;
    EXPECT_EQ(multiplier(frame(handle)), "1");
    EXPECT_EQ(multiplier(frame(handle)), "1");
    VXStreoDestroy();
  }
}

TEST_F(Direct3DFade, RenderersOfOneClassShareTheCounter)
{
  const unsigned first = create(DRIVER_D3D_LR_PERFECT_DP);
  const unsigned second = create(DRIVER_D3D_LR_PERFECT_DP);
  synchronise(first);
  VXSetFadeout(second, true);
  // Alternating frames advance one counter: the normal frame comes every
  // thirteenth frame of the two together.
  for (int i = 0; i < 39; ++i) {
    // 39 frames are three cycles, with normal frames at 12, 25 and 38, so each renderer gets at
    // least one. With separate counters, frame 12 would be only the seventh of the first renderer
    // and still black.
    const unsigned handle = i % 2 == 0 ? first : second;
    EXPECT_EQ(multiplier(frame(handle)), i % 13 == 12 ? "1" : "0") << "frame " << i;
  }
  // Another class keeps its own counter; classes without a fade ignore the flag.
  const unsigned stacked = create(DRIVER_D3D_TB_PERFECT_DP);
  synchronise(stacked);
  const unsigned separate = create(DRIVER_D3D_SLR_PERFECT_DP);
  VXSetFadeout(separate, true);
  // A frame with the flag set keeps multiplier 1 here, where the two fading classes would start
  // their black frames.
  EXPECT_EQ(multiplier(frame(separate)), "1");
}

} // namespace direct3_d_renderer_test
