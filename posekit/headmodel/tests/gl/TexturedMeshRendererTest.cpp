// The textured mesh renderer drawing the synthetic head model off screen with the OpenGL
// 1.1 renderer: pictures, depth, rectangles, the view choice, the view textures and the
// locks.

#include "posekit/headmodel/TexturedMeshRenderer.h"

#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/tests/HeadTrackerTestSupport.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/image/png/PngLoad.h"
#include "posekit/image/png/PngSave.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>

namespace textured_mesh_renderer_test {

using namespace ov::image;
using RenderedHeadModelPack::HeadModelV1;
using RenderedHeadModelPack::TexturedMeshRenderer;
using ov::geom::iRect2D;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;

/// The head facing the camera (a half turn about x: the face's +z towards the camera, its
/// +y up in the image), seen from the direction (dx, dy) at distance z.
dEuclidean3D facing(double dx = 0.0, double dy = 0.0, double z = 0.5)
{
  // The signs make the head see the camera along (dx, dy, 1) in its own axes. For example
  // facing(0.1, -0.05, 0.6) puts the head at (-0.06, -0.03, 0.6).
  return dEuclidean3D(ov::projgeom::RotationQuaternion<double>(0.0, 1.0, 0.0, 0.0),
                      dVector3(-dx * z, dy * z, z));
}

/// A view of the synthetic head at the pose whose pixels are a grey ramp (equal channels).
RenderedHeadModelPack::HeadModelRawDataSingleView rampView(const dEuclidean3D& pose)
{
  auto view = headmodel_test::syntheticView(pose);
  // Only the pixels are replaced; the view keeps its pose, camera chain and landmarks. Over 320 ×
  // 240 pixels the ramp runs from 40 to 40 + 558 / 3 = 226, so it fits a byte and cannot be
  // mistaken for the background's 0.
  for (int y = 0; y < view.rows(); ++y)
    for (int x = 0; x < view.cols(); ++x)
      for (int c = 0; c < 3; ++c)
        view.rowPointer(y)[3 * x + c] = static_cast<unsigned char>(40 + (x + y) / 3);
  return view;
}

// Repeats the formula of rampView, and the two must change together. Pixel (160, 120) gives 40 +
// 280 / 3 = 133 in integer division.
int rampValue(int x, int y)
{
  return 40 + (x + y) / 3;
}

// Views are added in the order of the poses, so a pose's position in the list is its view number
// in the tests.
std::shared_ptr<HeadModelV1> modelOf(const std::vector<dEuclidean3D>& poses)
{
  auto model = std::make_shared<HeadModelV1>();
  for (const dEuclidean3D& pose : poses)
    model->addView(rampView(pose));
  return model;
}

/// What one rendering gives.
struct Rendering
{
  Image<GRAY_8U> rendered;
  Image<GRAY_8U> mask;
  Image<GRAY_32F> depth;

  int at(const Image<GRAY_8U>& image, int x, int y) const { return image.rowPointer(y)[x]; }
  float depthAt(int x, int y) const
  {
    // The row pointer addresses bytes, so it is recast before x can count whole floats.
    return reinterpret_cast<const float*>(depth.rowPointer(y))[x];
  }
};

class TexturedMeshRendererTest : public ::testing::Test
{
protected:
  TexturedMeshRendererTest()
  {
    frame.resize(iVector2(320, 240));
    // The frame uses the same camera chain as the synthetic views. At a view's own pose, a face
    // point therefore falls on the same pixel in the frame and in the view.
    frame.setImageTransformChain(headmodel_test::syntheticViewChain());
    meshRenderer.setRenderer(gl);
  }

  std::unique_ptr<Rendering> draw(const dEuclidean3D& pose, int view = 0)
  {
    // Each call gets its own output images, so an earlier result stays valid for comparison after
    // later draws.
    auto r = std::make_unique<Rendering>();
    meshRenderer.render(frame, pose, view, r->rendered, r->mask, r->depth);
    return r;
  }

  /// The pixel of a face vertex at the pose.
  dVector2 pixelOf(const HeadModelV1& model, std::size_t vertex, const dEuclidean3D& pose) const
  {
    const auto& v = model.mesh()->faceMesh()->vertices()[vertex];
    // The pose takes the vertex from head to camera coordinates, and the frame's chain takes it on
    // to a pixel.
    return frame.p_from_c(pose.transformPoint(dVector3(v.x(), v.y(), v.z())));
  }

  Image<GRAY_8U> frame;
  std::shared_ptr<RenderPack::Renderer_OpenGL_1_1> gl =
      std::make_shared<RenderPack::Renderer_OpenGL_1_1>();
  TexturedMeshRenderer meshRenderer;
};

TEST_F(TexturedMeshRendererTest, AtTheViewsPoseTheFaceShowsItsViewAndTheMaskOnlyTheFace)
{
  const dEuclidean3D pose = facing();
  auto model = modelOf({pose});
  meshRenderer.setHeadModel(model);
  const auto r = draw(pose);

  // The pictures go through PNG files, as a viewer of them would see them.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString renderedName = folder.filePath(QStringLiteral("rendered.png")),
                maskName = folder.filePath(QStringLiteral("mask.png"));
  io::png::save(ov::string::String(renderedName), r->rendered);
  io::png::save(ov::string::String(maskName), r->mask);
  const auto rendered = io::png::load(ov::string::String(renderedName));
  const auto mask = io::png::load(ov::string::String(maskName));
  ASSERT_EQ(rendered->imageCode(), GRAY_8U);
  ASSERT_EQ(rendered->size(), iVector2(320, 240));
  auto pixel = [](const std::shared_ptr<ImageBase>& image, int x, int y) {
    return static_cast<int>(image->rowPointer(y)[x]);
  };

  // The face shows the view's own pixels where it drew them.
  for (const auto& [x, y] : {std::pair{160, 120}, {140, 100}, {185, 150}, {130, 140}}) {
    // The view's pixels reach the picture through a resized texture, so a few grey levels of
    // difference are allowed.
    EXPECT_NEAR(pixel(rendered, x, y), rampValue(x, y), 6) << x << ", " << y;
    EXPECT_NEAR(pixel(mask, x, y), rampValue(x, y), 6) << x << ", " << y;
  }
  // The head above the face: the head colour's red, no mask.
  const int b = static_cast<int>(std::lround(meshRenderer.headColour().x() * 255.0));
  EXPECT_NEAR(pixel(rendered, 160, 82), b, 2);
  EXPECT_EQ(pixel(mask, 160, 82), 0);
  // Background.
  EXPECT_EQ(pixel(rendered, 2, 2), 0);
  EXPECT_EQ(pixel(mask, 2, 2), 0);

  // The mask is non-zero only inside the face's projected box.
  const iRect2D face = meshRenderer.faceBoundingRect(frame.transformChain(), pose);
  int inside = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      if (pixel(mask, x, y) != 0) {
        ++inside;
        EXPECT_TRUE(face.contains(iVector2(x, y))) << x << ", " << y;
      }
  // Without this minimum, an empty mask would pass the box check above.
  EXPECT_GT(inside, 5000);
}

TEST_F(TexturedMeshRendererTest, DepthAtTheFaceVerticesIsTheirCameraDepth)
{
  // Buffer depths 0 and 1 stand for the near plane at 0.1 and the far plane at 10.
  EXPECT_FLOAT_EQ(meshRenderer.linearDepth(0.0f), 0.1f);
  EXPECT_NEAR(meshRenderer.linearDepth(1.0f), 10.0f, 1e-4f) << "in float arithmetic";

  const dEuclidean3D pose = facing(0.1, -0.05, 0.6);
  auto model = modelOf({pose});
  meshRenderer.setHeadModel(model);
  const auto r = draw(pose);
  ASSERT_EQ(r->depth.size(), iVector2(320, 240));
  const auto& vertices = model->mesh()->faceMesh()->vertices();
  for (const int gx : {2, 4, 6})
    for (const int gy : {2, 4, 6}) {
      // Face vertices are numbered in rows of nine, so gx = 2, gy = 4 is vertex 38. Indices 2, 4
      // and 6 stay off the first rows and columns, keeping the sampled pixels inside the face.
      const std::size_t k = static_cast<std::size_t>(gy * 9 + gx);
      const dVector2 p = pixelOf(*model, k, pose);
      const auto& v = vertices[k];
      const double z = pose.transformPoint(dVector3(v.x(), v.y(), v.z())).z();
      // The vertex is compared at the nearest whole pixel, up to half a pixel away on a sloping
      // surface, which the 0.003 tolerance has to absorb.
      const int x = static_cast<int>(std::lround(p.x())), y = static_cast<int>(std::lround(p.y()));
      EXPECT_NEAR(meshRenderer.linearDepth(r->depthAt(x, y)), z, 0.003) << gx << ", " << gy;
    }
  EXPECT_NEAR(meshRenderer.linearDepth(r->depthAt(1, 1)), 10.0f, 1e-4f) << "the far plane";
}

TEST_F(TexturedMeshRendererTest, TheRenderRectangleIsTheHeadBoxClippedToTheViewport)
{
  const dEuclidean3D pose = facing();
  meshRenderer.setHeadModel(modelOf({pose}));
  // Half the head beyond the left edge.
  const dEuclidean3D aside = facing(0.55);
  draw(aside);
  // The head box itself is not clipped. Its negative x proves that the head crosses the left edge,
  // and the intersection with the frame then gives the rectangle expected from the renderer.
  iRect2D expected = meshRenderer.headBoundingRect(frame.transformChain(), aside);
  EXPECT_LT(expected.x(), 0);
  expected.intersect(frame.rect());
  EXPECT_EQ(meshRenderer.renderRect(), expected);
  EXPECT_EQ(meshRenderer.renderRect().x(), 0);

  // The head box is the box of every vertex.
  const auto& corners = meshRenderer.headCorners();
  auto model = meshRenderer.headModel();
  for (const auto* list : {&model->mesh()->faceMesh()->vertices(), &model->mesh()->object()->vertices()})
    for (const auto& v : *list)
      for (unsigned k = 0; k < 3; ++k) {
        EXPECT_GE(v[k], corners[0][k] - 1e-6);
        EXPECT_LE(v[k], corners[7][k] + 1e-6);
      }
  EXPECT_LT(corners[0].z(), meshRenderer.faceCorners()[0].z()) << "the head reaches further back";
}

TEST_F(TexturedMeshRendererTest, AHeadOutsideTheImageOrBehindTheCameraDrawsNothing)
{
  const dEuclidean3D pose = facing();
  meshRenderer.setHeadModel(modelOf({pose}));
  // This normal draw fills the images first. The skipped renderings below reuse them, so they must
  // clear the old picture and not merely leave it.
  auto r = draw(pose);
  // facing(4.0) puts the head at x = -2 with depth 0.5, far to the left of the image; the second
  // pose has negative depth.
  for (const auto& [what, skipped] : {std::pair{"outside", facing(4.0)},
                                      {"behind", dEuclidean3D(pose.rotation(), dVector3(0, 0, -0.5))}}) {
    meshRenderer.render(frame, skipped, 0, r->rendered, r->mask, r->depth);
    EXPECT_TRUE(meshRenderer.renderSkipped()) << what;
    // Each comparison adds 0 or 1. Skipped frames must be black in both pictures and hold the
    // exact cleared depth 1.0 at all 320 × 240 pixels.
    int rendered = 0, mask = 0, far = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        rendered += r->rendered.rowPointer(y)[x] != 0;
        mask += r->mask.rowPointer(y)[x] != 0;
        far += r->depthAt(x, y) == 1.0f;
      }
    EXPECT_EQ(rendered, 0) << what;
    EXPECT_EQ(mask, 0) << what;
    EXPECT_EQ(far, 320 * 240) << what;
  }
  meshRenderer.render(frame, facing(4.0), 0, r->rendered, r->mask, r->depth);
  EXPECT_EQ(meshRenderer.renderRect(), iRect2D(0, 0, 0, 0));
  // Drawing again afterwards works.
  r = draw(pose);
  // A skipped frame must not leave the renderer in a state that stops the next one.
  EXPECT_GT(r->mask.rowPointer(120)[160], 0);
}

TEST_F(TexturedMeshRendererTest, TheViewChoice)
{
  // Views and query differ only in the x slope of their direction. A view is eligible when it is
  // less oblique than the query, the nearest eligible view wins, and view 0 is the answer when
  // there is none.
  struct Case
  {
    const char* what;
    std::vector<double> views; // view directions (dx, 0)
    int current;               // -1: chooseModel
    double d;
    int expected;
  };
  // With views 0.4 and 0.2, a query of 0.25 rules out 0.4 and takes view 1, while 0.1 rules out
  // both and gives 0. With views 0.0 and 0.3, a query of 0.32 is nearest to view 1, but hysteresis
  // keeps view 0 if that is current.
  const Case cases[] = {
      {"one view", {0.3}, -1, 0.0, 0},
      {"one view, hysteresis", {0.3}, 0, 0.5, 0},
      {"same direction, |d| > |m|: the current one", {0.3, 0.3}, 1, 0.4, 1},
      {"same direction, |d| just above |m|", {0.3, 0.3}, 1, 0.33, 1},
      {"same direction, |d| < |m|: none", {0.3, 0.3}, 1, 0.2, 0},
      {"more frontal than every view", {0.4, 0.2}, -1, 0.1, 0},
      {"the nearest less oblique view", {0.4, 0.2}, -1, 0.25, 1},
      {"the nearest, without hysteresis", {0.0, 0.3}, -1, 0.32, 1},
      {"hysteresis keeps the current view", {0.0, 0.3}, 0, 0.32, 0},
      {"hysteresis for the current view", {0.0, 0.3}, 1, 0.32, 1},
  };
  for (const Case& c : cases) {
    std::vector<dEuclidean3D> poses;
    for (const double m : c.views)
      poses.push_back(facing(m));
    // No renderer is set, since choosing a view needs only the model's view directions. A new
    // chooser for each case carries nothing over from the last.
    TexturedMeshRenderer chooser;
    chooser.setHeadModel(modelOf(poses));
    ASSERT_EQ(chooser.viewDirections().size(), c.views.size());
    // Confirms that the slope given to facing() comes back as the stored direction, which the
    // numbers in the table rely on.
    EXPECT_NEAR(chooser.viewDirections().back().x(), c.views.back(), 1e-12) << c.what;
    const auto& chain = frame.transformChain();
    const int chosen = c.current < 0 ? chooser.chooseModel(chain, facing(c.d))
                                     : chooser.chooseModelWithHysteresis(
                                           chain, facing(c.d), static_cast<unsigned>(c.current));
    EXPECT_EQ(chosen, c.expected) << c.what;
  }

  TexturedMeshRenderer two;
  // Two views have the numbers 0 and 1, so 2 is the first value the precondition must refuse.
  two.setHeadModel(modelOf({facing(0.1), facing(0.2)}));
  EXPECT_EQ(headtracking_test::fatalOf([&] {
              two.chooseModelWithHysteresis(frame.transformChain(), facing(), 2);
            }).message,
            "Precondition failure: current_model_num <_impl->models.size()");
  TexturedMeshRenderer none;
  // Without a head model the choice falls back to 0, whereas starting to render without a renderer
  // is a fatal error.
  EXPECT_EQ(none.chooseModel(frame.transformChain(), facing()), 0);
  EXPECT_EQ(headtracking_test::fatalOf([&] {
              none.beginRender(frame.transformChain(), facing(), 0);
            }).message,
            "Precondition failure: _renderer != 0");
}

TEST_F(TexturedMeshRendererTest, ViewTexturesAndTheHeadColour)
{
  const dEuclidean3D pose = facing(0.05, 0.02);
  auto model = std::make_shared<HeadModelV1>();
  // The two views get different plain greys, 80 and 160, so a texture or head colour shows which
  // view it came from.
  model->addView(headmodel_test::syntheticView(pose, {}, {80, 80, 80}));
  model->addView(headmodel_test::syntheticView(facing(), {}, {160, 160, 160}));
  meshRenderer.setHeadModel(model);

  const TexturedMeshRenderer::ViewTexture* texture = meshRenderer.viewTexture(0);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->image->size(), iVector2(128, 128));
  // Texture coordinates: the corner-aligned resize of the face's pixel box, over 127.
  const auto& chain = model->view(0)->transformChain();
  // Recomputes the face's pixel box independently, projecting the vertices with the view's own
  // chain and pose.
  std::vector<dVector2> points;
  for (const auto& v : model->mesh()->faceMesh()->vertices())
    points.push_back(chain.p_from_c(pose.transformPoint(dVector3(v.x(), v.y(), v.z()))));
  const iRect2D box = iRect2D().boundingRect(points);
  // The box must lie wholly inside the view, because clipping would shift the origin and size that
  // the expected coordinates are based on.
  ASSERT_TRUE(box.isInside(model->view(0)->rect()));
  ASSERT_EQ(texture->texcoords.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Dividing by the size minus one maps the first pixel column to 0 and the last to 1. In a box
    // 65 columns wide, a point 32 columns in would get 0.5.
    EXPECT_NEAR(texture->texcoords[i].x(), (points[i].x() - box.x()) / (box.cols() - 1), 1e-9);
    EXPECT_NEAR(texture->texcoords[i].y(), (points[i].y() - box.y()) / (box.rows() - 1), 1e-9);
  }
  EXPECT_EQ(texture->image->rowPointer(64)[64], 80);

  // The head colour is the last view's: (b, 0, b), on the head mesh too; the face mesh
  // carries the last view's texture.
  const double b = 160.0 / 255.0;
  EXPECT_NEAR(meshRenderer.headColour().x(), b, 1e-9);
  EXPECT_EQ(meshRenderer.headColour().y(), 0.0);
  EXPECT_NEAR(meshRenderer.headColour().z(), b, 1e-9);
  // The mesh stores its colour in single precision, so it is compared with a wider tolerance than
  // the renderer's own double values.
  const auto colour = model->mesh()->object()->_appearance.colour;
  EXPECT_NEAR(colour.x(), b, 1e-6);
  EXPECT_EQ(colour.y(), 0.0f);
  EXPECT_NEAR(colour.z(), b, 1e-6);
  // Setting the model leaves the last view's texture on the face mesh, yet no view counts as
  // applied. The draw with view 0 must therefore swap the texture and record the view.
  EXPECT_EQ(model->mesh()->faceMesh()->textures().at(0), meshRenderer.viewTexture(1)->texture);
  EXPECT_EQ(meshRenderer.appliedView(), -1) << "the next rendering applies its view";
  draw(pose, 0);
  EXPECT_EQ(meshRenderer.appliedView(), 0);
  EXPECT_EQ(model->mesh()->faceMesh()->textures().at(0), texture->texture);
}

TEST_F(TexturedMeshRendererTest, RegionsUpTo128PixelsOneWayAreResizedCubicLargerOnesSupersampled)
{
  // The face, close up, covers the whole of a view 200 rows high and 128 or 129 columns
  // wide: regions of 128 × 200 and 129 × 200.
  for (const int columns : {128, 129}) {
    // At half the usual distance the face overfills the small view, so its clipped region becomes
    // the whole image and the column count alone sets the region's width.
    const dEuclidean3D pose = facing(0.0, 0.0, 0.25);
    auto view = headmodel_test::syntheticView(pose);
    RenderedHeadModelPack::HeadModelRawDataSingleView cut;
    cut.resize(iVector2(columns, 200));
    // The loop runs over bytes, so neighbouring channels differ too. The steep steps make cubic
    // and supersampled results differ, which a smooth picture might not.
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 3 * columns; ++x)
        cut.rowPointer(y)[x] = static_cast<unsigned char>((x * 37 + y * 11) % 251);
    cut.setImageTransformChain(coords::ImageTransformChain(
        coords::LensParameters(300, 300, columns / 2.0, 60, 0, 0, columns, 200)));
    cut.setC_RT_h(pose);
    // The cut view is built from nothing, so pose, camera chain and landmarks must each be
    // supplied before it joins a model.
    cut.landmarks() = view.landmarks();
    auto model = std::make_shared<HeadModelV1>();
    model->addView(cut);
    TexturedMeshRenderer textures;
    textures.setHeadModel(model);
    std::vector<dVector2> points;
    for (const auto& v : model->mesh()->faceMesh()->vertices())
      points.push_back(cut.p_from_c(pose.transformPoint(dVector3(v.x(), v.y(), v.z()))));
    iRect2D region = iRect2D().boundingRect(points);
    region.intersect(cut.rect());
    // If the region did not fill the cut view, the widths 128 and 129 would not be the ones
    // tested, so the test stops here.
    ASSERT_EQ(region, cut.rect()) << columns;

    auto expected = [&](ops::InterpolationMode mode) {
      Image<RGB_24U> T(iVector2(128, 128));
      // Resizes in colour first and converts to grey afterwards. The result is compared byte for
      // byte, so the order of the two rounding steps has to match the renderer's.
      ops::geom::resize(static_cast<const Image<RGB_24U>&>(cut), cut.rect(), T, mode);
      Image<GRAY_8U> grey(iVector2(128, 128));
      ops::convert::convertImageBase(T, grey, ops::convert::SCALE);
      return grey;
    };
    const Image<GRAY_8U>& got = *textures.viewTexture(0)->image;
    auto same = [&](const Image<GRAY_8U>& other) {
      for (int y = 0; y < 128; ++y)
        if (!std::equal(got.rowPointer(y), got.rowPointer(y) + 128, other.rowPointer(y)))
          return false;
      return true;
    };
    const bool cubic = same(expected(ops::InterpolationMode::cubic()));
    const bool super = same(expected(ops::InterpolationMode::super()));
    // Exactly one method must match. If both did, the pattern would be too weak to show which was
    // used; if neither did, the expected picture would be wrong.
    EXPECT_NE(cubic, super) << columns << ": the pattern tells the two apart";
    // Both regions are 200 rows high, so one side of at most 128 is enough for cubic, and 129
    // columns tips it to supersampling.
    EXPECT_EQ(cubic, columns == 128) << columns;
    EXPECT_EQ(super, columns == 129) << columns;
  }
}

TEST_F(TexturedMeshRendererTest, AViewWhoseFaceMissesItsImageKeepsThePreviousModel)
{
  auto first = modelOf({facing(0.1)});
  meshRenderer.setHeadModel(first);
  const auto* texture = meshRenderer.viewTexture(0);
  // Copies of the texture handle, directions, colour and corners are taken now, so the state after
  // the failed call can be compared with them.
  const auto texturePtr = texture->texture;
  const auto directions = meshRenderer.viewDirections();
  const auto colour = meshRenderer.headColour();
  const auto corners = meshRenderer.headCorners();

  // The second view's face lies far beside its image.
  auto second = std::make_shared<HeadModelV1>();
  // The good view comes first, so the failure arises after one view could already have been
  // processed. The switch has to be all or nothing: no part of the new model may show.
  second->addView(headmodel_test::syntheticView(facing(), {0.5}, {90, 90, 90}));
  second->addView(headmodel_test::syntheticView(facing(5.0)));
  const auto fatal = headtracking_test::fatalOf([&] { meshRenderer.setHeadModel(second); });
  EXPECT_EQ(fatal.title, "TexturedMeshRenderer");
  EXPECT_EQ(fatal.message, "Could not extract texture image");
  // The call above checks the reported title and text. This repeat checks the exception type, and
  // that a second attempt fails as well.
  try {
    meshRenderer.setHeadModel(second);
    ADD_FAILURE() << "no error";
  } catch (const Debug::Error<TexturedMeshRenderer>&) {
  }

  EXPECT_EQ(meshRenderer.headModel(), first);
  EXPECT_EQ(meshRenderer.viewTexture(0)->texture, texturePtr);
  EXPECT_EQ(meshRenderer.viewTexture(1), nullptr);
  EXPECT_EQ(meshRenderer.viewDirections(), directions);
  EXPECT_EQ(meshRenderer.headColour(), colour);
  EXPECT_EQ(meshRenderer.headCorners(), corners);
  EXPECT_TRUE(second->mesh()->faceMesh()->textures().empty()) << "the new model is untouched";
  const auto r = draw(facing(0.1));
  // The pixel lies left of the centre because facing(0.1) places the head at x = -0.05.
  EXPECT_GT(r->mask.rowPointer(120)[130], 0) << "the previous model still draws";
}

TEST_F(TexturedMeshRendererTest, ChangingTheRendererRegistersTheFrameBuffersAfresh)
{
  const dEuclidean3D pose = facing();
  meshRenderer.setHeadModel(modelOf({pose}));
  // Setting a model registers nothing; the first draw does.
  EXPECT_FALSE(meshRenderer.texturesRegistered());
  const auto before = draw(pose);
  EXPECT_TRUE(meshRenderer.texturesRegistered());
  // Setting the renderer already in use must keep the registration, while a different one must
  // drop it until the next draw.
  meshRenderer.setRenderer(gl);
  EXPECT_TRUE(meshRenderer.texturesRegistered()) << "the same renderer";

  auto other = std::make_shared<RenderPack::Renderer_OpenGL_1_1>();
  meshRenderer.setRenderer(other);
  EXPECT_FALSE(meshRenderer.texturesRegistered());
  const auto after = draw(pose);
  EXPECT_TRUE(meshRenderer.texturesRegistered());
  // Every seventh pixel each way is compared, which spans the whole picture at little cost.
  for (int y = 0; y < 240; y += 7)
    for (int x = 0; x < 320; x += 7)
      ASSERT_EQ(after->rendered.rowPointer(y)[x], before->rendered.rowPointer(y)[x]) << x << ", " << y;

  // A larger frame resizes the colour buffer and draws there alike.
  frame.resize(iVector2(400, 300));
  // Only the frame's size has changed and its camera chain was not set again, so pixel (160, 120)
  // should still show the face.
  const auto larger = draw(pose);
  EXPECT_EQ(larger->rendered.size(), iVector2(400, 300));
  EXPECT_GT(larger->mask.rowPointer(120)[160], 0);
}

TEST_F(TexturedMeshRendererTest, TwoThreadsRenderingThroughOneRendererTakeTurns)
{
  // The heads sit at x = -0.075 and x = 0.075, so a frame that picked up the other thread's
  // drawing would differ from its reference.
  const dEuclidean3D left = facing(0.15), right = facing(-0.15);
  meshRenderer.setHeadModel(modelOf({facing()}));
  // Both reference pictures are drawn before any thread starts.
  const auto leftAlone = draw(left);
  const auto rightAlone = draw(right);

  auto run = [&](const dEuclidean3D& pose, const Rendering& alone) {
    // Differences are counted in the thread and checked in the test body after both have finished.
    int differences = 0;
    for (int round = 0; round < 6; ++round) {
      Rendering r;
      meshRenderer.render(frame, pose, 0, r.rendered, r.mask, r.depth);
      for (int y = 0; y < 240; y += 3)
        for (int x = 0; x < 320; x += 3)
          differences += r.rendered.rowPointer(y)[x] != alone.rendered.rowPointer(y)[x] ||
                         r.depthAt(x, y) != alone.depthAt(x, y);
    }
    return differences;
  };
  // std::async copies its arguments, so std::cref passes the large reference pictures without
  // copying. The explicit launch policy forces a real thread instead of a deferred call.
  auto a = std::async(std::launch::async, run, left, std::cref(*leftAlone));
  auto b = std::async(std::launch::async, run, right, std::cref(*rightAlone));
  EXPECT_EQ(a.get(), 0);
  EXPECT_EQ(b.get(), 0);
}

// Two mesh renderers share one GL renderer, each with its own frame buffers, on two
// threads: one draws with its buffers registered (it holds the renderer's lock for the
// whole frame and sets its target inside it), the other is new every round, so that each of
// its frames sets its target for the first time, and it gives the renderer's target back
// when destroyed. Both paths take the renderer's lock before the target-creation mutex; a
// thread that took them the other way round could wait for the other forever. Every frame
// is the one drawn alone.
TEST_F(TexturedMeshRendererTest, TwoMeshRenderersSharingOneRendererDrawTheirOwnFrames)
{
  const dEuclidean3D left = facing(0.15), right = facing(-0.15);
  meshRenderer.setHeadModel(modelOf({facing()}));
  const auto leftAlone = draw(left);
  // Makes certain that the first thread starts with its buffers registered; otherwise both threads
  // would take the first-frame path.
  ASSERT_TRUE(meshRenderer.texturesRegistered());
  const auto fresh = [&] {
    auto renderer = std::make_unique<TexturedMeshRenderer>();
    renderer->setRenderer(gl);
    // Each new renderer gets its own model, because drawing puts a view's texture on the model's
    // face mesh. A shared model would let the threads change each other's textures.
    renderer->setHeadModel(modelOf({facing()}));
    return renderer;
  };
  Rendering rightAlone;
  // The temporary renderer is destroyed at the end of this statement, so the reference comes from
  // the same create, draw and destroy cycle that the second thread repeats.
  fresh()->render(frame, right, 0, rightAlone.rendered, rightAlone.mask, rightAlone.depth);

  // Compares grey, mask and depth at every third pixel each way, so mixing up any one of the three
  // buffers is counted.
  const auto differences = [](const Rendering& r, const Rendering& alone) {
    int count = 0;
    for (int y = 0; y < 240; y += 3)
      for (int x = 0; x < 320; x += 3)
        count += r.rendered.rowPointer(y)[x] != alone.rendered.rowPointer(y)[x] ||
                 r.mask.rowPointer(y)[x] != alone.mask.rowPointer(y)[x] ||
                 r.depthAt(x, y) != alone.depthAt(x, y);
    return count;
  };
  constexpr int kRounds = 4;
  auto registered = std::async(std::launch::async, [&] {
    int count = 0;
    for (int round = 0; round < kRounds; ++round) {
      Rendering r;
      meshRenderer.render(frame, left, 0, r.rendered, r.mask, r.depth);
      count += differences(r, *leftAlone);
    }
    return count;
  });
  auto firstFrames = std::async(std::launch::async, [&] {
    int count = 0;
    for (int round = 0; round < kRounds; ++round) {
      Rendering r;
      // Building the renderer inside the loop makes every round a first frame, and its destruction
      // gives the target back while the other thread may be drawing.
      fresh()->render(frame, right, 0, r.rendered, r.mask, r.depth);
      count += differences(r, rightAlone);
    }
    return count;
  });
  // get() waits for each thread. A deadlock would therefore show as a test that hangs here, and a
  // mixed-up frame as a count above zero.
  EXPECT_EQ(registered.get(), 0);
  EXPECT_EQ(firstFrames.get(), 0);
}

} // namespace textured_mesh_renderer_test
