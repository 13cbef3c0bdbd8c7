#include "posekit/headmodel/TexturedMeshRenderer.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/image/ops/Stats.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace RenderedHeadModelPack {

namespace {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::fVector3;

constexpr int kTextureSize = 128;
constexpr double kHysteresis = 0.05;

// The corners of the box of the vertices; corner i takes x from the maximum when bit 2 is
// set, y when bit 1 is, z when bit 0 is.
TexturedMeshRenderer::Corners boxCorners(const std::vector<const std::vector<fVector3>*>& lists)
{
  dVector3 lo(std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
              std::numeric_limits<double>::max());
  dVector3 hi(std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest(),
              std::numeric_limits<double>::lowest());
  for (const std::vector<fVector3>* list : lists)
    for (const fVector3& v : *list)
      for (unsigned k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], static_cast<double>(v[k]));
        hi[k] = std::max(hi[k], static_cast<double>(v[k]));
      }
  TexturedMeshRenderer::Corners corners;
  for (unsigned i = 0; i < 8; ++i)
    corners[i] = dVector3((i & 4) ? hi.x() : lo.x(), (i & 2) ? hi.y() : lo.y(),
                          (i & 1) ? hi.z() : lo.z());
  return corners;
}

iRect2D projectedRect(const TexturedMeshRenderer::Corners& corners,
                      const coords::ImageTransformChain& chain, const dEuclidean3D& w_RT_h)
{
  std::vector<dVector2> points;
  for (const dVector3& c : corners)
    points.push_back(chain.p_from_w(w_RT_h.transformPoint(c)));
  return iRect2D().boundingRect(points);
}

[[noreturn]] void throwExtractionFailed()
{
  throw Debug::Error<TexturedMeshRenderer>(
      "TexturedMeshRenderer", "Could not extract texture image",
      Debug::CodeLocation(__LINE__, "headmodel",
                          "RenderedHeadModelPack::TexturedMeshRenderer::setFaceTextureModel"));
}

// Channel `channel` of the colour buffer inside rect into dst, 0 elsewhere.
void copyChannel(const Image<RGB_24U>& colour, const iRect2D& rect, unsigned channel,
                 Image<GRAY_8U>& dst)
{
  for (std::int32_t y = 0; y < dst.rows(); ++y)
    std::fill_n(dst.rowPointer(y), dst.cols(), std::uint8_t{0});
  for (std::int32_t y = rect.y(); y < rect.y() + rect.rows(); ++y) {
    const unsigned char* src = colour.rowPointer(y) + 3 * rect.x() + channel;
    unsigned char* out = dst.rowPointer(y) + rect.x();
    for (std::int32_t x = 0; x < rect.cols(); ++x)
      out[x] = src[3 * x];
  }
}

} // namespace

struct TexturedMeshRenderer::Impl
{
  std::vector<dVector2> models;
  Corners face_corners{};
  Corners head_corners{};
  std::shared_ptr<Image<RGB_24U>> colour_image = std::make_shared<Image<RGB_24U>>();
  std::shared_ptr<RenderPack::ImageTexture> colour_texture =
      std::make_shared<RenderPack::ImageTexture>(colour_image);
  std::shared_ptr<Image<GRAY_32F>> depth_image = std::make_shared<Image<GRAY_32F>>();
  std::shared_ptr<RenderPack::ImageTexture> depth_texture =
      std::make_shared<RenderPack::ImageTexture>(depth_image);
  // Lock order, outermost first; a lock is taken only while no lock below it is held:
  //   1. the renderer's lock (Renderer::lock), held by render and from beginRender to
  //      endRender; a caller may hold it around them (the GPU tracker does);
  //   2. the render lock;
  //   3. the data lock. The renderer is called under it only while the renderer's lock is
  //      held already; renderRect takes it alone.
  // The renderer's own locks come after its lock: the 1.1 renderer's bitmap-creation mutex,
  // which setFrameBuffer_Colour takes, is never held while either lock here is taken.
  ov::thread::Mutex render_lock;
  ov::thread::Mutex data_lock;
  // The renderer beginRender locked, which endRender unlocks.
  std::shared_ptr<RenderPack::Renderer> locked_renderer;
  // The depth memory the depth texture wraps, with its size: none at first.
  const unsigned char* last_depth_memory = nullptr;
  ov::vector::iVector2 last_depth_size{0, 0};
};

TexturedMeshRenderer::TexturedMeshRenderer() : _impl(std::make_unique<Impl>()) {}

TexturedMeshRenderer::~TexturedMeshRenderer()
{
  if (_renderer) {
    // Neither frame buffer may outlive this object inside the renderer.
    _renderer->setFrameBuffer_Colour(nullptr);
    _renderer->setFrameBuffer_Depth(nullptr);
  }
  _textures.clear();
  _head_model.reset();
  _renderer.reset();
}

void TexturedMeshRenderer::setRenderer(const std::shared_ptr<RenderPack::Renderer>& renderer)
{
  if (renderer != _renderer)
    _textures_registered = false;
  _renderer = renderer;
}

dVector2 TexturedMeshRenderer::viewDirection(const dEuclidean3D& c_RT_h)
{
  const dVector3 t = c_RT_h.inverse().translation();
  return dVector2(t.x() / std::abs(t.z()), t.y() / std::abs(t.z()));
}

// ---- Textures ----------------------------------------------------------------------

TexturedMeshRenderer::ViewTexture
TexturedMeshRenderer::buildTexture(const HeadModelV1& model, int view, double& brightness) const
{
  const HeadModelRawDataSingleView& I = *model.view(static_cast<unsigned>(view));
  const dEuclidean3D P = model.viewPose(static_cast<unsigned>(view));
  const coords::ImageTransformChain& chain = I.transformChain();

  std::vector<dVector2> points;
  for (const fVector3& v : model.mesh()->faceMesh()->vertices())
    points.push_back(chain.p_from_c(P.transformPoint(dVector3(v.x(), v.y(), v.z()))));

  iRect2D R = iRect2D().boundingRect(points);
  // The resize needs two pixels each way; a sliver of face is no texture either.
  if (!R.intersect(I.rect()) || R.cols() < 2 || R.rows() < 2)
    throwExtractionFailed();

  Image<RGB_24U> T(ov::vector::iVector2(kTextureSize, kTextureSize));
  const ops::InterpolationMode mode = R.cols() > kTextureSize && R.rows() > kTextureSize
                                          ? ops::InterpolationMode::super()
                                          : ops::InterpolationMode::cubic();
  ops::geom::resize(static_cast<const Image<RGB_24U>&>(I), R, T, mode);

  ViewTexture entry;
  entry.texcoords.reserve(points.size());
  for (const dVector2& p : points) {
    const dVector2 q = T.p_from_l(I.l_from_p(p));
    entry.texcoords.emplace_back(q.x() / (kTextureSize - 1), q.y() / (kTextureSize - 1));
  }
  entry.image = std::make_shared<Image<GRAY_8U>>(ov::vector::iVector2(kTextureSize, kTextureSize));
  ops::convert::convertImageBase(T, *entry.image, ops::convert::SCALE);
  brightness = ops::stats::mean(*entry.image, iRect2D(kTextureSize / 4, kTextureSize / 4,
                                                      kTextureSize / 2, kTextureSize / 2)) /
               255.0;
  entry.texture = std::make_shared<RenderPack::ImageTexture>(entry.image);
  return entry;
}

void TexturedMeshRenderer::installTexture(int view, const ViewTexture& texture, double brightness)
{
  _textures[view] = texture;
  _head_colour = dVector3(brightness, 0.0, brightness);
  RenderPack::HeadModelMesh& mesh = *_head_model->mesh();
  mesh.object()->_appearance.colour = ov::vector::fVector4(static_cast<float>(brightness), 0.0f,
                                                           static_cast<float>(brightness), 1.0f);
  mesh.faceMesh()->setTexcoords(texture.texcoords);
  mesh.faceMesh()->setTexture(0, texture.texture);
}

void TexturedMeshRenderer::setFaceTextureModel(int view)
{
  ov::thread::Lock render_lock(_impl->render_lock);
  ov::thread::Lock data_lock(_impl->data_lock);
  double brightness = 0.0;
  const ViewTexture texture = buildTexture(*_head_model, view, brightness);
  installTexture(view, texture, brightness);
}

void TexturedMeshRenderer::setHeadModel(const std::shared_ptr<HeadModelV1>& head_model)
{
  ov::thread::Lock render_lock(_impl->render_lock);
  ov::thread::Lock data_lock(_impl->data_lock);
  // Everything is built apart and installed only when every view gave its texture.
  const unsigned n = head_model->numViews();
  std::vector<dVector2> models(n);
  std::map<int, ViewTexture> textures;
  double brightness = 0.0;
  for (unsigned i = 0; i < n; ++i)
    models[i] = viewDirection(head_model->viewPose(i));
  for (unsigned i = 0; i < n; ++i)
    textures[static_cast<int>(i)] = buildTexture(*head_model, static_cast<int>(i), brightness);
  const RenderPack::HeadModelMesh& mesh = *head_model->mesh();
  const Corners face = boxCorners({&mesh.faceMesh()->vertices()});
  const Corners head = boxCorners({&mesh.faceMesh()->vertices(), &mesh.object()->vertices()});

  _head_model = head_model;
  _impl->models = std::move(models);
  _textures.clear();
  _applied_view = -1;
  if (n > 0) {
    const int last = static_cast<int>(n - 1);
    const ViewTexture texture = textures[last];
    installTexture(last, texture, brightness);
  }
  _textures = std::move(textures);
  _impl->face_corners = face;
  _impl->head_corners = head;
}

// ---- View choice -------------------------------------------------------------------

int TexturedMeshRenderer::chooseModel(const dEuclidean3D& c_RT_h, int current) const
{
  const std::vector<dVector2>& models = _impl->models;
  if (models.size() == 1)
    return 0;
  const dVector2 d = viewDirection(c_RT_h);
  std::vector<std::tuple<double, double, int>> triples;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const double penalty = current >= 0 && static_cast<int>(i) != current ? kHysteresis : 0.0;
    triples.emplace_back((d - models[i]).length() + penalty, models[i].length() + penalty,
                         static_cast<int>(i));
  }
  std::sort(triples.begin(), triples.end(), [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b))
      return std::get<0>(a) < std::get<0>(b);
    return std::get<1>(a) > std::get<1>(b);
  });
  const double dn = d.length();
  for (const auto& [a, b, i] : triples)
    if (dn > b)
      return i;
  return 0;
}

int TexturedMeshRenderer::chooseModel(const coords::ImageTransformChain& chain,
                                      const dEuclidean3D& w_RT_h) const
{
  return chooseModel(coords::worldToCameraPose(chain, w_RT_h), -1);
}

int TexturedMeshRenderer::chooseModelWithHysteresis(const coords::ImageTransformChain& chain,
                                                    const dEuclidean3D& w_RT_h,
                                                    unsigned current_model_num) const
{
  DEBUG_PRECONDITION(current_model_num <_impl->models.size());
  return chooseModel(coords::worldToCameraPose(chain, w_RT_h), static_cast<int>(current_model_num));
}

// ---- Rectangles --------------------------------------------------------------------

iRect2D TexturedMeshRenderer::faceBoundingRect(const coords::ImageTransformChain& chain,
                                               const dEuclidean3D& w_RT_h) const
{
  return projectedRect(_impl->face_corners, chain, w_RT_h);
}

iRect2D TexturedMeshRenderer::headBoundingRect(const coords::ImageTransformChain& chain,
                                               const dEuclidean3D& w_RT_h) const
{
  return projectedRect(_impl->head_corners, chain, w_RT_h);
}

iRect2D TexturedMeshRenderer::renderRect() const
{
  ov::thread::Lock lock(_impl->data_lock);
  return _render_rect;
}

const std::vector<dVector2>& TexturedMeshRenderer::viewDirections() const noexcept
{
  return _impl->models;
}

const TexturedMeshRenderer::ViewTexture* TexturedMeshRenderer::viewTexture(int view) const
{
  const auto it = _textures.find(view);
  return it == _textures.end() ? nullptr : &it->second;
}

const TexturedMeshRenderer::Corners& TexturedMeshRenderer::faceCorners() const noexcept
{
  return _impl->face_corners;
}

const TexturedMeshRenderer::Corners& TexturedMeshRenderer::headCorners() const noexcept
{
  return _impl->head_corners;
}

// ---- Rendering ---------------------------------------------------------------------

void TexturedMeshRenderer::beginRender(const coords::ImageTransformChain& chain,
                                       const dEuclidean3D& w_RT_h, int view)
{
  DEBUG_PRECONDITION(_renderer != 0);
  RenderPack::Renderer& renderer = *_renderer;
  // Both stay held until endRender.
  renderer.lock();
  RenderPack::RendererLockGuard renderer_guard(renderer);
  _impl->render_lock.lock();
  try {
    drawFrame(chain, w_RT_h, view);
  } catch (...) {
    _impl->render_lock.unlock();
    throw;
  }
  _impl->locked_renderer = _renderer;
  renderer_guard.release();
}

void TexturedMeshRenderer::drawFrame(const coords::ImageTransformChain& chain,
                                     const dEuclidean3D& w_RT_h, int view)
{
  ov::thread::Lock data_lock(_impl->data_lock);
  RenderPack::Renderer& renderer = *_renderer;
  const dVector3 o = chain.c_from_w(w_RT_h.translation());
  const iRect2D V = renderer.viewport();
  _render_rect = headBoundingRect(chain, w_RT_h);
  _render_rect.intersect(V);
  if (_render_rect.isEmpty() || o.z() < 0.0 || !_head_model) {
    _render_skipped = true;
    return;
  }
  _render_skipped = false;
  _near = 0.1f;
  _far = 10.0f;

  renderer.clearFrameBufferDepth(10.0);
  renderer.setViewport(_render_rect, false);
  renderer.clearFrameBufferColour(0.0, 0.0, 1.0, 1.0);

  const auto nearPoint = [&](double x, double y) {
    const dVector3 c = chain.c_dir_p(dVector2(x, y));
    const double s = _near / std::abs(c.z());
    return dVector2(c.x() * s, c.y() * s);
  };
  renderer.setCameraProjection(nearPoint(0.0, V.rows() - 1.0), nearPoint(V.cols() - 1.0, 0.0),
                               _near, _far, false);
  renderer.setCameraTransform(coords::worldToCameraPose(chain, w_RT_h));

  if (view != _applied_view) {
    ViewTexture& entry = _textures[view];
    RenderPack::TriMesh& face = *_head_model->mesh()->faceMesh();
    if (entry.texcoords.size() == face.vertices().size()) {
      face.setTexcoords(entry.texcoords);
      face.setTexture(0, entry.texture);
    } else {
      // A view without a built texture draws the face untextured.
      face.setTexture(0, std::shared_ptr<RenderPack::Texture>());
    }
    _applied_view = view;
  }
  data_lock.unlock();
  _head_model->render(renderer);
  renderer.setViewport(V, false);
}

void TexturedMeshRenderer::endRender()
{
  DEBUG_PRECONDITION(_impl->locked_renderer != nullptr);
  const std::shared_ptr<RenderPack::Renderer> renderer = std::move(_impl->locked_renderer);
  // Unlocks the renderer after the render lock, in the reverse order of beginRender.
  RenderPack::RendererLockGuard renderer_guard(*renderer);
  try {
    if (!_render_skipped)
      renderer->swapBuffers();
  } catch (...) {
    _impl->render_lock.unlock();
    throw;
  }
  _impl->render_lock.unlock();
}

void TexturedMeshRenderer::render(const ImageBase& image, const dEuclidean3D& w_RT_h, int view,
                                  Image<GRAY_8U>& rendered, Image<GRAY_8U>& mask,
                                  Image<GRAY_32F>& depth)
{
  DEBUG_PRECONDITION(_renderer != 0);
  RenderPack::Renderer& renderer = *_renderer;
  renderer.lock();
  RenderPack::RendererLockGuard renderer_guard(renderer);
  ov::thread::Lock render_lock(_impl->render_lock);
  const ov::vector::iVector2 size = image.size();
  const bool resized = size != _impl->colour_image->size();
  for (ImageBase* out : {static_cast<ImageBase*>(&rendered), static_cast<ImageBase*>(&mask),
                         static_cast<ImageBase*>(&depth)}) {
    out->resize(size);
    out->setImageTransformChain(image.transformChain());
  }

  if (depth.rowPointer(0) != _impl->last_depth_memory || size != _impl->last_depth_size) {
    auto wrapped = std::make_shared<Image<GRAY_32F>>();
    wrapped->shareMemory(size, depth.rowPointer(0), depth.stepBytes(), nullptr);
    wrapped->setImageTransformChain(image.transformChain());
    _impl->depth_image = wrapped;
    _impl->depth_texture = std::make_shared<RenderPack::ImageTexture>(wrapped);
    _impl->last_depth_memory = depth.rowPointer(0);
    _impl->last_depth_size = size;
    if (_textures_registered)
      renderer.setTextureModified(*_impl->depth_texture, true);
  }
  if (resized) {
    _impl->colour_image->resize(size);
    if (_textures_registered) {
      renderer.setTextureModified(*_impl->colour_texture, true);
      renderer.setTextureModified(*_impl->depth_texture, true);
    }
  }
  renderer.setFrameBuffer_Colour(_impl->colour_texture.get());
  renderer.setFrameBuffer_Depth(_impl->depth_texture.get());
  beginRender(image.transformChain(), w_RT_h, view);
  endRender();
  _textures_registered = true;

  if (_render_skipped) {
    copyChannel(*_impl->colour_image, iRect2D(), 0, rendered);
    copyChannel(*_impl->colour_image, iRect2D(), 1, mask);
    for (std::int32_t y = 0; y < depth.rows(); ++y) {
      float* row = reinterpret_cast<float*>(depth.rowPointer(y));
      std::fill_n(row, depth.cols(), 1.0f);
    }
    return;
  }
  copyChannel(*_impl->colour_image, _render_rect, 0, rendered);
  copyChannel(*_impl->colour_image, _render_rect, 1, mask);
}

} // namespace RenderedHeadModelPack
