// The renderer table and its exports, with a recording family plugged in and
// a fake tracking server.

#include "parallaxa/Parallaxa.h"
#include "parallaxa/RendererTable.h"
#include "parallaxa/detail/TrackingServerLink.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace renderer_table_test {

using parallaxa::RendererTable;

// What the recording renderers saw, kept past their deletion.
struct Journal
{
  // The construction lines written by plug() and the lines written by the renderers land in this
  // one list, so a single comparison checks both which calls came through and their order.
  std::vector<std::string> calls;
  int destroyed = 0;
};

// The plain setters store their value and write nothing to the journal. Only setDriver, initSize,
// display and the texture calls are recorded, so the expected lists in the tests hold no line for
// a call such as setFlat, and its effect is checked through the getter.
class RecordingRenderer : public IDriverBase
{
public:
  // Keeps a reference to the journal, so the journal must outlive the renderer. The destructor
  // writes to it as well.
  RecordingRenderer(Journal& journal, int family) : journal_(journal), family_(family) {}
  ~RecordingRenderer() override { ++journal_.destroyed; }

  void setFlat(bool v) override { flat_ = v; }
  void setConAngleRatio(float v) override { angle_ = v; }
  void setConRatio(float v) override { ratio_ = v; }
  void setNear(float v) override { near_ = v; }
  void setFar(float v) override { far_ = v; }
  void setFadeout(bool v) override { fadeout_ = v; }
  void setFading(bool) override {}
  void setHandle(unsigned v) override { handle_ = v; }
  void setDriver(E_DRIVER_TYPE type) override { record("setDriver " + std::to_string(type)); }
  bool getFlat() override { return flat_; }
  float getConAngleRatio() override { return angle_; }
  float getConRatio() override { return ratio_; }
  float getNear() override { return near_; }
  float getFar() override { return far_; }
  bool getFadeout() override { return fadeout_; }
  bool getFading() override { return false; }
  unsigned getHandle() override { return handle_; }
  int getFamily() override { return family_; }
  float getWidth() override { return 0.0f; }
  float getHeight() override { return 0.0f; }
  // Answers 0, so a failure code coming out of VXStreoDisplay can only stem from the table and not
  // from this renderer.
  int display() override
  {
    record("display");
    return 0;
  }
  void initSize(float w, float h) override
  {
    // The cast to int keeps the line short: 640.0f is written as 640 and not as 640.000000.
    record("initSize " + std::to_string(int(w)) + " " + std::to_string(int(h)));
  }
  unsigned char* texture() override
  {
    record("texture");
    // A non-null pointer, which sets a working renderer apart from a failed one, for which
    // VXGetTexture gives nullptr.
    return pixels_;
  }
  void setTexture(std::vector<unsigned char*>&, int, int, IMG_FORMAT) override
  {
    record("setTexture buffers");
  }
  void setTexture(std::vector<unsigned>&) override { record("setTexture names"); }
  void setTexture(std::vector<void*>&) override { record("setTexture pointers"); }

private:
  void record(const std::string& call)
  {
    // The line starts with the handle given through setHandle, as in "5000 display". A call made
    // before setHandle would show up with handle 0.
    journal_.calls.push_back(std::to_string(handle_) + " " + call);
  }

  Journal& journal_;
  int family_;
  unsigned handle_ = 0;
  bool flat_ = false;
  bool fadeout_ = false;
  float angle_ = 0.0f, ratio_ = 0.0f, near_ = 0.0f, far_ = 0.0f;
  unsigned char pixels_[4] = {};
};

class FakeServer : public parallaxa::detail::TrackingServerLink
{
public:
  // std::to_string writes a float with six decimals, so 0.5f is expected as "setAngle 0.500000",
  // while the bool of setFlat becomes 1 or 0.
  void setAngle(float v) override { calls.push_back("setAngle " + std::to_string(v)); }
  void setFocus(float v) override { calls.push_back("setFocus " + std::to_string(v)); }
  float angle() override { return 0.25f; }
  float focus() override { return 0.75f; }
  void setFlat(bool v) override { calls.push_back("setFlat " + std::to_string(v)); }
  void setNear(float v) override { calls.push_back("setNear " + std::to_string(v)); }
  void setFar(float v) override { calls.push_back("setFar " + std::to_string(v)); }
  VXcamera_info cameraInfo() override { return {headX, 20.0f, 600.0f, 0.0f, 0.0f, 0.0f}; }

  float headX = 100.0f;
  std::vector<std::string> calls;
};

// Plugs the recording family into the Direct3D and OpenGL slots (and the CPU
// slot where a case asks); takes it out again afterwards.
class Table : public ::testing::Test
{
protected:
  // The CPU slot keeps its own constructor. Creating a CPU renderer therefore leaves no line in
  // the journal unless a test plugs that slot too.
  void SetUp() override
  {
    for (int family : {RendererTable::kFamilyDirect3D, RendererTable::kFamilyOpenGL})
      plug(family, 0);
  }

  // The renderers refer to the journal, a member of this fixture, and the plugged constructors
  // capture the fixture itself, so both must be gone before it is. The connected server is a local
  // of the test body and has ended by now, which is why its pointer is cleared.
  void TearDown() override
  {
    VXStreoDestroy();
    parallaxa::detail::setConnectedServer(nullptr);
    RendererTable::instance().plugInFamilies();
  }

  // The constructor hands back a renderer whatever the code is. A non-zero code thus stands for a
  // renderer that exists but failed to set itself up, unlike one that could not be allocated.
  void plug(int family, int code)
  {
    RendererTable::instance().setFamilyConstructor(
        family, [this, code](int f, E_DRIVER_TYPE type, void* device, int& out) {
          journal.calls.push_back("construct " + std::to_string(f) + " " + std::to_string(type) +
                                  (device ? " device" : ""));
          out = code;
          return std::make_unique<RecordingRenderer>(journal, f);
        });
  }

  // Checks the answer here and returns the handle in both cases, so that a test can go on working
  // with a renderer that failed. The result stays 0 if VXOnCreate wrote no handle.
  unsigned create(E_DRIVER_TYPE type, int expected = 0)
  {
    unsigned handle = 0;
    EXPECT_EQ(VXOnCreate(type, &handle, nullptr), expected);
    return handle;
  }

  // Dereferences the entry without a check, so the handle must be in the table; find() gives
  // nullptr for one that is not.
  static IDriverBase& renderer(unsigned handle)
  {
    return *RendererTable::instance().find(handle)->renderer;
  }

  Journal journal;
};

TEST_F(Table, EachFamilyIsConstructedWithItsCodeTheTypeAndTheDevice)
{
  // Only the address matters: a non-null device adds " device" to the construction line.
  int device = 0;
  unsigned handle = 0;
  EXPECT_EQ(VXOnCreate(DRIVER_D3D_TB_2DD, &handle, &device), 0);
  EXPECT_EQ(handle, 5000u);
  EXPECT_EQ(RendererTable::instance().lastFamily(), RendererTable::kFamilyDirect3D);
  create(DRIVER_OGL_SLR_PERFECT_DP);
  EXPECT_EQ(RendererTable::instance().lastFamily(), RendererTable::kFamilyOpenGL);
  create(DRIVER_CPU_LR_2DD);
  EXPECT_EQ(RendererTable::instance().lastFamily(), RendererTable::kFamilyCpu);
  EXPECT_EQ(renderer(5002).getFamily(), RendererTable::kFamilyCpu);
  // Three renderers were made but there are two lines, since the CPU one came from the built-in
  // constructor. In "construct 0 14 device", 0 is the family and 14 the number of the driver type.
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"construct 0 14 device", "construct 1 11"}));
}

// VXSetFadeout answers 0 whether or not it had an effect, so each step reads the flag back. The
// deciding state is the family created last, not the family of the handle passed in.
TEST_F(Table, FadeoutReachesADirect3DRendererOnlyWhileTheLastCreatedIsDirect3D)
{
  const unsigned d3d = create(DRIVER_D3D_SLR_PERFECT_DP);
  EXPECT_EQ(VXSetFadeout(d3d, true), 0);
  EXPECT_TRUE(renderer(d3d).getFadeout());

  create(DRIVER_CPU_LR_2DD);
  EXPECT_EQ(VXSetFadeout(d3d, false), 0);
  // Still true although false was sent: the CPU renderer is now the last one created, so the call
  // changed nothing.
  EXPECT_TRUE(renderer(d3d).getFadeout());

  create(DRIVER_OGL_LR_2DD);
  EXPECT_EQ(VXSetFadeout(d3d, false), 0);
  EXPECT_TRUE(renderer(d3d).getFadeout());

  // The new renderer has a handle of its own, yet creating it is enough to let the call reach the
  // older Direct3D renderer again.
  create(DRIVER_D3D_LR_2DD);
  EXPECT_EQ(VXSetFadeout(d3d, false), 0);
  EXPECT_FALSE(renderer(d3d).getFadeout());
}

TEST_F(Table, ARendererWhoseConstructorFailedKeepsItsHandleAndItsCode)
{
  // Replaces the constructor from SetUp, so Direct3D renderers made from here on report -21.
  plug(RendererTable::kFamilyDirect3D, -21);
  const unsigned failed = create(DRIVER_D3D_LR_2DD, -21);
  EXPECT_EQ(failed, 5000u);
  // The failed renderer occupies 5000, so the next one gets 5001.
  EXPECT_EQ(create(DRIVER_CPU_LR_2DD), 5001u);

  // The stored construction code is the answer. The renderer is not asked, as the missing display
  // line in the journal below shows.
  EXPECT_EQ(VXStreoDisplay(failed), -21);
  EXPECT_EQ(VXGetTexture(failed), nullptr);
  std::vector<unsigned char*> buffers;
  std::vector<unsigned> names;
  std::vector<void*> textures;
  // The texture setters answer 0 for a failed renderer although nothing is passed on to it.
  EXPECT_EQ(VXSetTexture(failed, buffers, 4, 4, IMG_FORMAT_24BIT), 0);
  EXPECT_EQ(VXSetTexture(failed, names), 0);
  EXPECT_EQ(VXSetTexture(failed, textures), 0);
  EXPECT_EQ(VXInitSize(failed, 8, 6), 0);
  EXPECT_EQ(VXSetFlat(failed, true), 0);
  EXPECT_EQ(VXSetConRatio(failed, 2.0f), 0);
  // Only stored: nothing draws or fetches pixels.
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"construct 0 12", "5000 initSize 8 6"}));
  EXPECT_TRUE(renderer(failed).getFlat());
  EXPECT_EQ(VXGetConRatio(failed), 2.0f);
}

TEST_F(Table, AWorkingRendererGetsEveryCall)
{
  const unsigned handle = create(DRIVER_OGL_TB_2DD);
  std::vector<unsigned char*> buffers;
  std::vector<unsigned> names;
  std::vector<void*> textures;
  EXPECT_EQ(VXSetTexture(handle, buffers, 4, 4, IMG_FORMAT_24BIT), 0);
  EXPECT_EQ(VXSetTexture(handle, names), 0);
  EXPECT_EQ(VXSetTexture(handle, textures), 0);
  EXPECT_EQ(VXSetDriver(handle, DRIVER_OGL_TB_PERFECT_2DD), 0);
  EXPECT_EQ(VXInitSize(handle, 640, 480), 0);
  EXPECT_EQ(VXStreoDisplay(handle), 0);
  EXPECT_NE(VXGetTexture(handle), nullptr);
  // Unlike the failed renderer, this one receives the texture, display and pixel calls too, in the
  // order they were made.
  EXPECT_EQ(journal.calls, (std::vector<std::string>{
                               "construct 1 2", "5000 setTexture buffers", "5000 setTexture names",
                               "5000 setTexture pointers", "5000 setDriver 3",
                               "5000 initSize 640 480", "5000 display", "5000 texture"}));
}

TEST_F(Table, ARendererThatCannotBeAllocatedIsNotStored)
{
  RendererTable::instance().setFamilyConstructor(
      RendererTable::kFamilyOpenGL,
      [](int, E_DRIVER_TYPE, void*, int&) -> std::unique_ptr<IDriverBase> {
        throw std::bad_alloc();
      });
  // A value the table does not hand out, so the check below can tell that the handle was left
  // alone.
  unsigned handle = 42;
  EXPECT_EQ(VXOnCreate(DRIVER_OGL_LR_2DD, &handle, nullptr), -28);
  EXPECT_EQ(handle, 42u);
  // The failed attempt used up no number: the first renderer stored still gets 5000.
  EXPECT_EQ(create(DRIVER_D3D_LR_2DD), 5000u);
}

TEST_F(Table, DestroyDeletesEveryRenderer)
{
  create(DRIVER_D3D_LR_2DD);
  create(DRIVER_OGL_LR_2DD);
  EXPECT_EQ(VXStreoDestroy(), 0);
  // The count sits in the journal, so it can be read after the renderers themselves are gone.
  EXPECT_EQ(journal.destroyed, 2);
  EXPECT_EQ(RendererTable::instance().find(5000), nullptr);
}

TEST_F(Table, WithAServerTheSettersReachRendererAndServer)
{
  FakeServer server;
  parallaxa::detail::setConnectedServer(&server);
  const unsigned handle = create(DRIVER_D3D_LR_2DD);

  // For a renderer's handle, flat, near and far go to both sides: the renderer keeps the value and
  // the server gets the same call.
  EXPECT_EQ(VXSetFlat(handle, true), 0);
  EXPECT_EQ(VXSetNear(handle, 2.0f), 0);
  EXPECT_EQ(VXSetFar(handle, 9.0f), 0);
  EXPECT_TRUE(renderer(handle).getFlat());
  EXPECT_EQ(renderer(handle).getNear(), 2.0f);
  EXPECT_EQ(renderer(handle).getFar(), 9.0f);

  // Handle 1 is the server's own.
  EXPECT_EQ(VXSetNear(1, 3.0f), 0);
  // On handle 1 the angle ratio becomes setAngle and the ratio becomes setFocus on the server.
  EXPECT_EQ(VXSetConAngleRatio(1, 0.5f), 0);
  EXPECT_EQ(VXSetConRatio(1, 1.5f), 0);
  EXPECT_EQ(VXGetConAngleRatio(1), 0.25f);
  EXPECT_EQ(VXGetConRatio(1), 0.75f);
  // The calls on handle 1 went past the renderer: near keeps its 2 and the ratio its initial 0.
  EXPECT_EQ(renderer(handle).getNear(), 2.0f);
  EXPECT_EQ(renderer(handle).getConRatio(), 0.0f);

  // A renderer's ratios stay the renderer's.
  EXPECT_EQ(VXSetConRatio(handle, 4.0f), 0);
  EXPECT_EQ(VXGetConRatio(handle), 4.0f);

  // Six lines for seven setter calls, because the ratio of 4 set on the renderer was not passed to
  // the server.
  EXPECT_EQ(server.calls, (std::vector<std::string>{"setFlat 1", "setNear 2.000000",
                                                    "setFar 9.000000", "setNear 3.000000",
                                                    "setAngle 0.500000", "setFocus 1.500000"}));
}

TEST_F(Table, WithoutAServerTheSettersReachTheRenderer)
{
  const unsigned handle = create(DRIVER_D3D_LR_2DD);
  EXPECT_EQ(VXSetFlat(handle, true), 0);
  EXPECT_EQ(VXSetFar(handle, 5.0f), 0);
  // With no server, handle 1 has nobody behind it. The call still answers 0, and the renderer's
  // near stays 0 below.
  EXPECT_EQ(VXSetNear(1, 3.0f), 0);
  EXPECT_TRUE(renderer(handle).getFlat());
  EXPECT_EQ(renderer(handle).getFar(), 5.0f);
  EXPECT_EQ(renderer(handle).getNear(), 0.0f);
}

TEST_F(Table, CameraOffsetMatrixFollowsTheHeadOfTheServer)
{
  FakeServer server;
  parallaxa::detail::setConnectedServer(&server);
  struct Case
  {
    float a, b;
    int eye;
    float d;
    float row0[4];
  };
  // The expected rows fit b / (2a) in the third place and b / 2 in the fourth, positive for eye 0
  // and negative for eye 1, with 10 * d then taken off the fourth. For a 50, b 100, eye 0 and d 1
  // that gives 100 / 100 = 1.0 and 50 - 10 = 40.
  for (const Case& c :
       {Case{65, 65, 0, 0, {1, 0, 0.5f, 32.5f}}, Case{65, 65, 1, 2, {1, 0, -0.5f, -52.5f}},
        Case{50, 100, 0, 1, {1, 0, 1.0f, 40.0f}}}) {
    SCOPED_TRACE(testing::Message() << "eye " << c.eye << " d " << c.d);
    _VTXMATRIX m;
    // Filled with 7, a value no expected element has, so an element the function did not write
    // shows up.
    for (float& v : m.m)
      v = 7.0f;
    EXPECT_EQ(VXComputeCameraOffsetMatrix(&m, c.a, c.b, static_cast<VXMATRIX_TYPE>(c.eye), c.d), 0);
    for (int i = 0; i < 4; ++i)
      EXPECT_FLOAT_EQ(m.m[i], c.row0[i]) << i;
    // Below the first row the matrix must be the identity. In a row-wise 4x4 array the diagonal
    // sits at 0, 5, 10 and 15, hence the test for multiples of 5.
    for (int i = 4; i < 16; ++i)
      EXPECT_EQ(m.m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  }

  _VTXMATRIX untouched;
  for (float& v : untouched.m)
    v = 7.0f;
  // A matrix type of 2 is neither eye: the answer is still 0, but the matrix is not touched.
  EXPECT_EQ(VXComputeCameraOffsetMatrix(&untouched, 65, 65, static_cast<VXMATRIX_TYPE>(2), 0), 0);
  for (float v : untouched.m)
    EXPECT_EQ(v, 7.0f);
}

} // namespace renderer_table_test
