// The renderer interface over the recording renderer: two-sided registration,
// modification marks, the warnings of addRenderer and removeRenderer, proxies, the
// small objects, camera operations and the lock guard.

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/OpenGLProjection.h"
#include "posekit/rendering/Line.h"
#include "posekit/rendering/PointSet.h"
#include "posekit/rendering/Proxy.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"
#include "posekit/rendering/tests/support/RecordingRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

namespace renderer_interface_test {

using namespace RenderPack;
using RenderPack::testing::RecordingRenderer;
using rendering_test::failureOf;
using ov::vector::fVector3;

// Makes a new texture over a blank 4 by 4 image on each call, so tests do not share registrations
// or marks.
std::shared_ptr<ImageTexture> rgbTexture()
{
  return std::make_shared<ImageTexture>(
      std::make_shared<ov::image::Image<ov::image::RGB_24U>>(ov::vector::iVector2(4, 4)));
}

/// One triangle over three vertices.
std::shared_ptr<TriMesh> triangleMesh()
{
  auto mesh = std::make_shared<TriMesh>();
  mesh->setVertices(std::vector<fVector3>{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}});
  mesh->setTriangles({Triangle(0, 1, 2)});
  return mesh;
}

/// Counts the modifiedChanged signals of an object.
struct SignalCounter
{
  void onModified(const RenderObject*, bool value)
  {
    ++count;
    last = value;
  }
  int count = 0;
  bool last = false;
  // The slot holds the address of its own counter, so a connected counter must stay where it is
  // and not be copied.
  ov::pattern::signalslot::Slot<void(const RenderObject*, bool)> slot{this, &SignalCounter::onModified};
};

// The tests read the count right after setModified, so the slot has to run within the signal's
// call and not from a queue.
void connect(RenderObject& object, SignalCounter& counter)
{
  object.modifiedChanged.connect(counter.slot, ov::pattern::signalslot::policy::DirectConnection());
}

/// A proxy that draws its target.
class MeshProxy : public Proxy<TriMesh>
{
public:
  using Proxy<TriMesh>::Proxy;
  // A proxy without a target draws nothing.
  void render(Renderer& renderer) override
  {
    if (_object)
      _object->render(renderer);
  }
};

// Spells the address independently of the library's own helper, so the expected warnings do not
// rest on the code under test. The width is fixed at 16 digits.
std::string address(const void* p)
{
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return text;
}

TEST(Registration, IsTwoSidedAndKeepsOneEntryPerRenderer)
{
  RecordingRenderer renderer;
  TriMesh mesh;
  EXPECT_EQ(renderer.objectId(mesh), 0u);
  // An unknown object counts as modified, which is what makes a first draw register it.
  EXPECT_TRUE(renderer.isObjectModified(mesh));
  EXPECT_FALSE(renderer.isObjectRegistered(mesh));
  // Clearing the mark of an unknown object must not create an entry for it.
  renderer.setObjectModified(mesh, false);
  EXPECT_FALSE(renderer.isObjectRegistered(mesh));
  EXPECT_TRUE(mesh.renderers().empty());

  EXPECT_EQ(renderer.registerObject(mesh), &mesh);
  // The second call must neither add a second entry nor return anything but the same object.
  EXPECT_EQ(renderer.registerObject(mesh), &mesh);
  EXPECT_EQ(mesh.renderers(), RenderObject::Renderers{&renderer});
  EXPECT_NE(renderer.objectId(mesh), 0u);
  EXPECT_FALSE(renderer.isObjectModified(mesh));

  TriMesh other;
  // Unregistering an object that was not registered changes nothing, neither for it nor for the
  // registered mesh.
  renderer.unregisterObject(other);
  EXPECT_EQ(mesh.renderers(), RenderObject::Renderers{&renderer});
  EXPECT_TRUE(other.renderers().empty());

  // The call goes to the renderer, yet the mesh's own set has to be emptied too.
  renderer.unregisterObject(mesh);
  EXPECT_TRUE(mesh.renderers().empty());
  EXPECT_EQ(renderer.objectId(mesh), 0u);
}

TEST(Registration, UnregisteredTexturesHaveNoIdAndAMark)
{
  RecordingRenderer renderer;
  const auto texture = rgbTexture();
  EXPECT_EQ(renderer.textureId(*texture), 0u);
  // The texture's own id() asks the renderer, so both ways must agree on 0 before registration.
  EXPECT_EQ(texture->id(renderer), 0u);
  EXPECT_TRUE(renderer.isTextureModified(*texture));
  renderer.setTextureModified(*texture, false);
  EXPECT_FALSE(renderer.isTextureRegistered(*texture));

  // Adding a renderer uploads the texture at once, which gives it an id and a clear mark.
  texture->addRenderer(&renderer);
  EXPECT_NE(texture->id(renderer), 0u);
  EXPECT_FALSE(renderer.isTextureModified(*texture));
  EXPECT_EQ(texture->renderers(), Texture::Renderers{&renderer});
  // Registered and not modified: not uploaded again.
  renderer.registerTexture(*texture);
  // The one upload is that of addRenderer above.
  EXPECT_EQ(renderer.count("upload texture"), 1);
  texture->removeRenderer(&renderer);
  EXPECT_TRUE(texture->renderers().empty());
  EXPECT_FALSE(renderer.isTextureRegistered(*texture));
}

TEST(Registration, ADestroyedRendererLeavesNoSetNamingIt)
{
  TriMesh mesh;
  PointSet points{Appearance()};
  // The objects are declared outside the block so that they outlive the renderer, whose destructor
  // must take it out of their sets. A pointer left behind would be used when the objects are
  // destroyed.
  const auto texture = rgbTexture();
  {
    RecordingRenderer renderer;
    mesh.addRenderer(&renderer);
    points.addRenderer(&renderer);
    texture->addRenderer(&renderer);
    ASSERT_EQ(mesh.renderers().size(), 1u);
    ASSERT_EQ(texture->renderers().size(), 1u);
  }
  EXPECT_TRUE(mesh.renderers().empty());
  EXPECT_TRUE(points.renderers().empty());
  EXPECT_TRUE(texture->renderers().empty());
}

TEST(Registration, ADestroyedObjectOrTextureLeavesBothRenderers)
{
  RecordingRenderer first;
  RecordingRenderer second;
  {
    // The reverse order of destruction: mesh and texture go first and must leave both renderers,
    // or these would keep entries for dead addresses.
    TriMesh mesh;
    const auto texture = rgbTexture();
    for (RecordingRenderer* renderer : {&first, &second}) {
      mesh.addRenderer(renderer);
      texture->addRenderer(renderer);
    }
    ASSERT_EQ(first.objectCount(), 1u);
    ASSERT_EQ(second.textureCount(), 1u);
  }
  for (RecordingRenderer* renderer : {&first, &second}) {
    EXPECT_EQ(renderer->objectCount(), 0u);
    EXPECT_EQ(renderer->textureCount(), 0u);
  }
}

TEST(Modification, SignalsAChangeOnceAndMarksEveryRendererEachTime)
{
  RecordingRenderer first;
  RecordingRenderer second;
  TriMesh mesh;
  SignalCounter counter;
  connect(mesh, counter);
  mesh.addRenderer(&first);
  mesh.addRenderer(&second);

  // The flag goes from false to true, so one signal is sent and both renderers get their mark.
  mesh.setModified(true);
  EXPECT_EQ(counter.count, 1);
  EXPECT_TRUE(counter.last);
  EXPECT_TRUE(first.isObjectModified(mesh));
  EXPECT_TRUE(second.isObjectModified(mesh));

  // The renderers' marks are cleared while the mesh's own flag stays true. The next
  // setModified(true) is then no change and sends no signal, but it must still set both marks
  // again.
  first.setObjectModified(mesh, false);
  second.setObjectModified(mesh, false);
  mesh.setModified(true);
  EXPECT_EQ(counter.count, 1);
  EXPECT_TRUE(first.isObjectModified(mesh));
  EXPECT_TRUE(second.isObjectModified(mesh));

  first.setObjectModified(mesh, false);
  // True to false is a change, so the count goes to 2. The renderer's mark, cleared just before,
  // must stay clear.
  mesh.setModified(false);
  EXPECT_EQ(counter.count, 2);
  EXPECT_FALSE(counter.last);
  EXPECT_FALSE(first.isObjectModified(mesh));
  EXPECT_FALSE(mesh.modified());
}

TEST(Modification, ANewObjectIsNotModifiedSoTheFirstTrueSignals)
{
  TriMesh mesh;
  EXPECT_FALSE(mesh.modified());
  SignalCounter counter;
  connect(mesh, counter);
  // The flag is false from the start, so this is no change and sends nothing.
  mesh.setModified(false);
  EXPECT_EQ(counter.count, 0);
  mesh.setModified(true);
  EXPECT_EQ(counter.count, 1);
}

TEST(Modification, ATextureMarksItsRenderersOnlyForTrue)
{
  RecordingRenderer first;
  RecordingRenderer second;
  const auto texture = rgbTexture();
  texture->addRenderer(&first);
  texture->addRenderer(&second);
  // Both marks are clear after the uploads by addRenderer, and passing false must leave them so.
  texture->setModified(false);
  EXPECT_FALSE(first.isTextureModified(*texture));
  EXPECT_FALSE(second.isTextureModified(*texture));
  texture->setModified(true);
  EXPECT_TRUE(first.isTextureModified(*texture));
  EXPECT_TRUE(second.isTextureModified(*texture));
  // Registering again uploads it again and clears the mark.
  first.registerTexture(*texture);
  // One upload came from addRenderer and one from registering again after the change.
  EXPECT_EQ(first.count("upload texture"), 2);
  EXPECT_FALSE(first.isTextureModified(*texture));
}

TEST(Warnings, NullAndRepeatedRenderersAreWarnedAtTheirCodeLocation)
{
  RecordingRenderer renderer;
  TriMesh mesh;
  const auto texture = rgbTexture();
  // Made after the objects, so it captures just what the calls below log.
  testing_support::LogCapture log;

  mesh.addRenderer(nullptr);
  mesh.removeRenderer(nullptr);
  texture->addRenderer(nullptr);
  texture->removeRenderer(nullptr);
  // The renderer has not been added yet, so the removal is refused as "already removed".
  mesh.removeRenderer(&renderer);
  texture->removeRenderer(&renderer);
  // These two succeed and log nothing, which is why ten calls give eight warnings.
  mesh.addRenderer(&renderer);
  texture->addRenderer(&renderer);
  // Forgets the calls of the two valid additions, so the check below sees the repeated ones alone.
  renderer.clearCalls();
  mesh.addRenderer(&renderer);
  texture->addRenderer(&renderer);
  EXPECT_TRUE(renderer.calls().empty()) << "nothing registered again";

  const std::string at = address(&renderer);
  // "0x" and 16 digits make 18 characters.
  ASSERT_EQ(at.size(), 18u);
  const std::vector<std::string> expected = {
      "RenderPack::RenderObject::addRenderer : WARNING: renderer is null",
      "RenderPack::RenderObject::removeRenderer : WARNING: renderer is null",
      "RenderPack::Texture::addRenderer : WARNING: renderer is null",
      "RenderPack::Texture::removeRenderer : WARNING: renderer is null",
      "RenderPack::RenderObject::removeRenderer : WARNING: " + at + " is already removed",
      "RenderPack::Texture::removeRenderer : WARNING: " + at + " is already removed",
      "RenderPack::RenderObject::addRenderer : WARNING: " + at + " is already added",
      "RenderPack::Texture::addRenderer : WARNING: " + at + " is already added",
  };
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), expected.size());
  // What stands before the ">" of a line is not compared. The ">" and the line end close the text
  // in on both sides, so extra words would fail.
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NE(lines[i].find(">" + expected[i] + "\n"), std::string::npos) << lines[i];
  EXPECT_EQ(mesh.renderers().size(), 1u);
  EXPECT_EQ(texture->renderers().size(), 1u);
}

TEST(ProxyObject, ForwardsToItsTarget)
{
  RecordingRenderer renderer;
  MeshProxy empty(nullptr);
  EXPECT_TRUE(empty.renderObjects().empty());
  // The cast selects the const overload, which must cope with a missing target as well.
  EXPECT_TRUE(static_cast<const MeshProxy&>(empty).renderObjects().empty());
  EXPECT_FALSE(empty.hasRenderers());
  // There is nothing to register without a target: the call is accepted and has no effect.
  empty.addRenderer(&renderer);
  EXPECT_EQ(renderer.objectCount(), 0u);
  EXPECT_TRUE(rendering_test::isFatal(failureOf([&] { empty.load(ov::string::String("m.txt")); }),
                                      "Precondition failure: _object != nullptr"));

  const auto mesh = triangleMesh();
  mesh->setColours({{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}});
  MeshProxy proxy(mesh);
  ASSERT_EQ(proxy.renderObjects().size(), 1u);
  EXPECT_EQ(proxy.renderObjects()[0], mesh.get());
  proxy.addRenderer(&renderer);
  EXPECT_TRUE(renderer.isObjectRegistered(*mesh));
  // The renderer knows the target and not the proxy, so ids and marks are to be looked up by the
  // mesh.
  EXPECT_FALSE(renderer.isObjectRegistered(proxy));
  EXPECT_TRUE(proxy.hasRenderers());
  EXPECT_EQ(proxy.renderers(), RenderObject::Renderers{&renderer});

  // Comparing addresses shows that the proxy hands out the mesh's own arrays and not copies.
  EXPECT_EQ(&proxy.vertices(), &mesh->vertices());
  EXPECT_EQ(&proxy.indices(), &mesh->indices());
  EXPECT_EQ(&proxy.normals(), &mesh->normals());
  EXPECT_EQ(proxy.kind(), 5);
  // Colours are not passed on: the mesh has three, yet its proxy reports none.
  EXPECT_EQ(mesh->colours().size(), 3u);
  EXPECT_TRUE(proxy.colours().empty());

  SignalCounter proxySignal, meshSignal;
  connect(proxy, proxySignal);
  connect(*mesh, meshSignal);
  renderer.setObjectModified(*mesh, false);
  // Filling the mesh left it modified, so this is a change and the first of the two mesh signals
  // counted below. The second comes from proxy.setModified(true), which sets the flags of both
  // objects.
  mesh->setModified(false);
  proxy.setModified(true);
  EXPECT_TRUE(proxy.modified());
  EXPECT_TRUE(mesh->modified());
  EXPECT_EQ(proxySignal.count, 1);
  EXPECT_EQ(meshSignal.count, 2);
  EXPECT_TRUE(renderer.isObjectModified(*mesh));

  // Removal also goes through to the target, and the proxy answers from the target's set
  // afterwards.
  proxy.removeRenderer(&renderer);
  EXPECT_FALSE(renderer.isObjectRegistered(*mesh));
  EXPECT_FALSE(proxy.hasRenderers());
}

TEST(SmallObjects, IndicesKindsAndPoints)
{
  const Line line(fVector3(0.0f, 0.0f, 0.0f), fVector3(1.0f, 2.0f, 3.0f), Appearance());
  EXPECT_EQ(line.indices(), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(line.kind(), 2);
  ASSERT_EQ(line.vertices().size(), 2u);
  EXPECT_EQ(line.vertices()[1], fVector3(1.0f, 2.0f, 3.0f));

  PointSet points{Appearance()};
  EXPECT_EQ(points.kind(), 1);
  for (int i = 0; i < 5; ++i)
    points.addPoint(fVector3(float(i), 0.0f, 0.0f));
  // The indices follow the points as they are added: five points give 0 to 4.
  EXPECT_EQ(points.indices(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(points.vertices().size(), 5u);
  EXPECT_EQ(points.vertices()[3].x(), 3.0f);

  const Text text(fVector3(1.0f, 2.0f, 3.0f), QStringLiteral("caf\u00e9"), Appearance());
  EXPECT_EQ(text.kind(), 0);
  EXPECT_EQ(text.size(), 10.0f);
  // The position is kept as the translation of the text's transform.
  EXPECT_EQ(text._transform.translation(), fVector3(1.0f, 2.0f, 3.0f));
  // The characters have one byte each, as in Latin-1: U+00E9 becomes the single byte E9, where
  // UTF-8 would need two.
  EXPECT_EQ(text.characters(), QByteArray("caf\xe9"));
}

TEST(SmallObjects, DrawWhenVisibleAndRegisterOnTheFly)
{
  Appearance hidden;
  hidden.visible = false;
  for (bool visible : {false, true}) {
    // A new renderer for each pass, so the calls and registrations of one do not show in the
    // other.
    RecordingRenderer renderer;
    const Appearance appearance = visible ? Appearance() : hidden;
    PointSet points(appearance);
    points.addPoint(fVector3(0.0f, 0.0f, 0.0f));
    Line line(fVector3(0.0f, 0.0f, 0.0f), fVector3(1.0f, 0.0f, 0.0f), appearance);
    Text text(fVector3(0.0f, 0.0f, 0.0f), QStringLiteral("x"), appearance);
    // No renderer was added beforehand: drawing itself has to register each object.
    points.render(renderer);
    line.render(renderer);
    text.render(renderer);
    if (visible) {
      // Each object is registered just before its own draw, not all of them up front.
      EXPECT_EQ(renderer.calls(),
                (std::vector<std::string>{"registerObject", "draw PointSet", "registerObject",
                                          "draw Line", "registerObject", "draw Text"}));
      EXPECT_TRUE(renderer.isObjectRegistered(text));
    } else {
      // A hidden object must not even be registered.
      EXPECT_TRUE(renderer.calls().empty());
      EXPECT_EQ(renderer.objectCount(), 0u);
    }
  }
}

TEST(SmallObjects, LoadAndSaveAreNotImplemented)
{
  PointSet points{Appearance()};
  Line line{fVector3(), fVector3(), Appearance()};
  Text text{fVector3(), QString(), Appearance()};
  const ov::string::String name("x.txt");
  // Called through the base class, so the virtual load and save of each kind are tested.
  const std::vector<RenderObject*> objects = {&points, &line, &text};
  for (RenderObject* object : objects) {
    for (const auto& call : {std::function<void()>([&] { object->load(name); }),
                             std::function<void()>([&] { object->save(name); })}) {
      const auto f = failureOf(call);
      // The failure is an ordinary runtime error and not a fatal precondition.
      EXPECT_EQ(f.family, rendering_test::Family::Runtime);
      EXPECT_EQ(f.message, "Not yet implemented");
    }
  }
}

TEST(AutoRegistration, DrawingRegistersModifiedObjectsAndTheirUnitZeroTexture)
{
  RecordingRenderer renderer;
  const auto mesh = triangleMesh();
  const auto texture = rgbTexture();
  mesh->setTexture(0, texture);
  mesh->render(renderer);
  // The texture is uploaded before its mesh is registered, and both come before the draw.
  EXPECT_EQ(renderer.calls(),
            (std::vector<std::string>{"upload texture", "registerObject", "draw TriMesh"}));
  renderer.clearCalls();
  // Nothing has changed since the first frame, so the draw is the one call left.
  mesh->render(renderer);
  EXPECT_EQ(renderer.calls(), std::vector<std::string>{"draw TriMesh"});

  mesh->setModified(true);
  texture->setModified(true);
  renderer.clearCalls();
  // Without automatic registration the modified mesh is drawn as it was registered. The marks stay
  // set, so the first draw after switching it on again does both updates.
  renderer.setAutoRegistration(false);
  mesh->render(renderer);
  EXPECT_EQ(renderer.calls(), std::vector<std::string>{"draw TriMesh"});
  renderer.setAutoRegistration(true);
  renderer.clearCalls();
  mesh->render(renderer);
  EXPECT_EQ(renderer.calls(),
            (std::vector<std::string>{"upload texture", "registerObject", "draw TriMesh"}));
}

// Every camera operation, as a call on a renderer.
const std::vector<std::pair<const char*, std::function<void(Renderer&)>>>& cameraOperations()
{
  // Built on the first call and kept, so the returned reference stays valid for the whole run.
  static const std::vector<std::pair<const char*, std::function<void(Renderer&)>>> operations = {
      {"near-plane projection",
       [](Renderer& r) {
         r.setCameraProjection(ov::vector::dVector2(-1, -1), ov::vector::dVector2(1, 1), 0.1f, 10.0f,
                               false);
       }},
      {"matrix projection",
       [](Renderer& r) { r.setCameraProjection(ov::matrix::dMatrix4x4(), 0.1f, 10.0f); }},
      {"chain projection",
       [](Renderer& r) {
         r.setCameraProjection(ov::image::coords::ImageTransformChain(
                                   ov::image::coords::LensParameters(500, 500, 320, 240, 0, 0, 640, 480)),
                               ov::geom::iRect2D(0, 0, 640, 480), 0.1, 10.0);
       }},
      {"field-of-view projection", [](Renderer& r) { r.setCameraProjection(0.5f, 1.3f, 0.1f, 10.0f); }},
      {"rigid transform", [](Renderer& r) { r.setCameraTransform(ov::projgeom::dEuclidean3D()); }},
      {"matrix transform", [](Renderer& r) { r.setCameraTransform(ov::matrix::dMatrix4x4()); }},
  };
  return operations;
}

TEST(CameraOperations, AreRefusedInsideADraw)
{
  for (const auto& entry : cameraOperations()) {
    // Named variables and not structured bindings, because a C++17 lambda cannot capture the
    // latter.
    const char* const name = entry.first;
    const std::function<void(Renderer&)>& operation = entry.second;
    RecordingRenderer renderer;
    const auto mesh = triangleMesh();
    // The hook runs the operation from within the draw, while the renderer is marked as rendering.
    renderer.duringDraw = [&operation](RecordingRenderer& r) { operation(r); };
    const auto f = failureOf([&] { mesh->render(renderer); });
    EXPECT_TRUE(rendering_test::isFatal(
        f, "Precondition failure: _rendering == false && _registering == false"))
        << name << ": " << f.message;
    // The failure passes through the draw, which must give up its lock on the way out.
    EXPECT_EQ(renderer.lockDepth(), 0) << name;
    renderer.duringDraw = nullptr;
    // The same operation is accepted outside a draw. This also shows that the failed draw did not
    // leave the rendering mark set.
    EXPECT_EQ(failureOf([&] { operation(renderer); }).family, rendering_test::Family::None) << name;
  }
}

TEST(CameraOperations, NoPathOfObjectsOrTexturesTriggersTheReentrancyCheck)
{
  RecordingRenderer renderer;
  const auto mesh = triangleMesh();
  const auto texture = rgbTexture();
  mesh->setTexture(0, texture);
  MeshProxy proxy(mesh);
  PointSet points{Appearance()};
  points.addPoint(fVector3());
  // One whole frame under a single outer lock. The camera operations run while the lock is held
  // but before any draw, which has to be allowed.
  const auto frame = [&] {
    renderer.lock();
    RendererLockGuard guard(renderer);
    renderer.clearFrameBufferColour(0, 0, 0, 1);
    renderer.clearFrameBufferDepth(1);
    renderer.setViewport(ov::geom::iRect2D(0, 0, 640, 480), true);
    for (const auto& [name, operation] : cameraOperations())
      operation(renderer);
    proxy.render(renderer);
    points.render(renderer);
    renderer.swapBuffers();
  };
  EXPECT_EQ(failureOf(frame).family, rendering_test::Family::None);
  // The second frame starts from another state: mesh and texture are changed and then
  // unregistered, so drawing must register them again, while the points are already registered.
  mesh->setVertices(std::vector<fVector3>{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
  texture->setModified(true);
  proxy.removeRenderer(&renderer);
  texture->removeRenderer(&renderer);
  points.addRenderer(&renderer);
  EXPECT_EQ(failureOf(frame).family, rendering_test::Family::None);
  // One draw for each of the two frames.
  EXPECT_EQ(renderer.count("draw TriMesh"), 2);
  EXPECT_EQ(renderer.lockDepth(), 0);
}

TEST(CameraOperations, TheChainProjectionHandsItsMatrixAndPlanesOn)
{
  using ov::image::coords::ImageTransformChain;
  using ov::image::coords::LensParameters;
  RecordingRenderer renderer;
  const ImageTransformChain chain(LensParameters(500, 520, 330, 250, 0, 0, 640, 480));
  const ov::geom::iRect2D rect(10, 20, 300, 200);
  // Neither 0.1 nor 10.3 has an exact binary form, so the planes kept as float differ from these
  // doubles and are compared after the same rounding.
  const double zNear = 0.1, zFar = 10.3;
  renderer.setCameraProjection(chain, rect, zNear, zFar);
  // The chain overload ends in the matrix overload, which is the one recorded.
  EXPECT_EQ(renderer.calls(), std::vector<std::string>{"setCameraProjection matrix"});
  const auto expected =
      ov::image::coords::opengl::proto::perspectiveProjectionMatrix(chain, rect, zNear, zFar);
  for (unsigned r = 0; r < 4; ++r)
    for (unsigned c = 0; c < 4; ++c)
      EXPECT_EQ(renderer.projection()(r, c), expected(r, c)) << r << ", " << c;
  EXPECT_EQ(renderer.projectionNear(), static_cast<float>(zNear));
  EXPECT_EQ(renderer.projectionFar(), static_cast<float>(zFar));

  renderer.clearCalls();
  // A projection matrix cannot express lens distortion, so a chain that has one is refused.
  const ImageTransformChain distorted(LensParameters(500, 500, 320, 240, 0, -0.1, 640, 480));
  EXPECT_TRUE(rendering_test::isPrecondition(
      failureOf([&] { renderer.setCameraProjection(distorted, rect, 1, 10); }),
      "!itc.hasLensDistortion()"));
  EXPECT_TRUE(rendering_test::isPrecondition(
      failureOf([&] { renderer.setCameraProjection(ImageTransformChain(), rect, 1, 10); }),
      "itc.hasLensParameters()"));
  // Both refusals come before the matrix overload is reached, so the earlier projection stays in
  // force.
  EXPECT_TRUE(renderer.calls().empty());
}

TEST(LockGuard, UnlocksWhenAnExceptionLeavesItsScopeAndNotOnceReleased)
{
  RecordingRenderer renderer;
  try {
    renderer.lock();
    // The guard takes over a lock that is already held: lock() comes first and the guard just
    // unlocks. Without the call before it, the depth would go out of step.
    RendererLockGuard guard(renderer);
    renderer.lock();
    RendererLockGuard inner(renderer);
    EXPECT_EQ(renderer.lockDepth(), 2);
    throw std::runtime_error("drawing failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(renderer.lockDepth(), 0);
  // Two levels of locking bind the context once, at the outermost lock, and release it once, at
  // the last unlock.
  EXPECT_EQ(renderer.contextBinds(), 1);
  EXPECT_EQ(renderer.contextReleases(), 1);

  {
    renderer.lock();
    RendererLockGuard guard(renderer);
    // After release() the guard no longer unlocks, so the level survives the block and is given
    // back by hand below.
    guard.release();
    EXPECT_TRUE(guard.released());
  }
  EXPECT_EQ(renderer.lockDepth(), 1);
  renderer.unlock();
  EXPECT_EQ(renderer.lockDepth(), 0);
  // One release from the unwound scopes above and one from this last unlock.
  EXPECT_EQ(renderer.contextReleases(), 2);
}

TEST(LockGuard, AnotherThreadWaitsForTheOutermostUnlock)
{
  RecordingRenderer renderer;
  renderer.lock();
  // The same thread may lock again without blocking itself; each level needs its own unlock.
  renderer.lock();
  std::atomic<bool> locked{false};
  // The thread uses the renderer and the flag by reference, so it is joined before they go out of
  // scope.
  std::thread other([&] {
    renderer.lock();
    locked = true;
    renderer.unlock();
  });
  renderer.unlock();
  // Gives the other thread time to get through lock(), should a single unlock have been enough to
  // let it in.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(locked) << "one level is still held";
  EXPECT_EQ(renderer.contextReleases(), 0);
  renderer.unlock();
  // After the join the other thread has locked and unlocked, so the flag and counts below are
  // final.
  other.join();
  EXPECT_TRUE(locked);
  // One bind for each thread's outermost lock; this thread's second level adds none.
  EXPECT_EQ(renderer.contextBinds(), 2);
  EXPECT_EQ(renderer.contextReleases(), 2);
}

} // namespace renderer_interface_test
