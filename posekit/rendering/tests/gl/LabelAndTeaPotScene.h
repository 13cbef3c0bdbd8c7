#pragma once
// A label and a teapot as a person looks at them: drawn into a 160 × 120 picture with a
// 60° vertical field of view from the origin, turned (a half turn about x) so that the
// label reads and the teapot stands upright in the picture, and the picture's lit
// pixels measured. A failing test writes the picture beside its output.

#include "posekit/image/Image.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/Texture.h"

#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace gl_test {

struct Box
{
  int left = 0, top = 0, right = -1, bottom = -1; ///< inclusive; empty when right < left
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

class Picture
{
public:
  static constexpr int kColumns = 160;
  static constexpr int kRows = 120;
  /// Pixels per world unit at distance 1: (rows / 2) / tan(30°).
  static constexpr double kFocal = 103.923;

  /// Prepares the renderer to draw into this picture: black, depth 1.
  explicit Picture(RenderPack::Renderer& renderer) : _renderer(renderer)
  {
    renderer.setFrameBuffer_Colour(_colour.get());
    renderer.setCameraProjection(1.0471975512f, 4.0f / 3.0f, 0.5f, 20.0f);
    renderer.setCameraTransform(ov::projgeom::dEuclidean3D());
    clear();
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture()
  {
    if (::testing::Test::HasFailure())
      save();
  }

  void clear()
  {
    _renderer.clearFrameBufferColour(0, 0, 0, 1);
    _renderer.clearFrameBufferDepth(1.0);
  }
  /// Reads the drawing back into the picture.
  void finish() { _renderer.swapBuffers(); }

  int channel(int column, int row, int channel) const
  {
    return _colour->data(static_cast<unsigned>(row))[3 * column + channel];
  }
  /// The green channel: what the scene draws is green.
  int green(int column, int row) const { return channel(column, row, 1); }
  bool lit(int column, int row) const { return green(column, row) > 128; }
  int litIn(int left, int top, int right, int bottom) const
  {
    int count = 0;
    for (int y = std::max(top, 0); y <= std::min(bottom, kRows - 1); ++y)
      for (int x = std::max(left, 0); x <= std::min(right, kColumns - 1); ++x)
        count += lit(x, y) ? 1 : 0;
    return count;
  }
  int litCount() const { return litIn(0, 0, kColumns - 1, kRows - 1); }
  Box litBox() const
  {
    Box box{kColumns, kRows, -1, -1};
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kColumns; ++x)
        if (lit(x, y)) {
          box.left = std::min(box.left, x);
          box.top = std::min(box.top, y);
          box.right = std::max(box.right, x);
          box.bottom = std::max(box.bottom, y);
        }
    return box;
  }
  /// The picture as a PNG named after the running test, in the test's binary folder.
  std::string save() const
  {
    QImage picture(kColumns, kRows, QImage::Format_RGB888);
    for (int y = 0; y < kRows; ++y)
      std::copy_n(_colour->data(static_cast<unsigned>(y)), 3 * kColumns, picture.scanLine(y));
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = std::string(PK_TEST_BINARY_DIR) + "/" + (test ? test->name() : "picture") + ".png";
    picture.save(QString::fromStdString(path));
    std::fprintf(stderr, "the picture: %s\n", path.c_str());
    return path;
  }

private:
  RenderPack::Renderer& _renderer;
  std::shared_ptr<RenderPack::ImageTexture> _colour = std::make_shared<RenderPack::ImageTexture>(
      std::make_shared<ov::image::Image<ov::image::RGB_24U>>(ov::vector::iVector2(kColumns, kRows)));
};

/// The half turn about x that makes world "up" the picture's up.
inline ov::projgeom::fEuclidean3D uprightAt(float distance)
{
  return ov::projgeom::fEuclidean3D(ov::projgeom::fEuclidean3D::Quaternion(0.0f, 1.0f, 0.0f, 0.0f),
                                    ov::vector::fVector3{0, 0, distance});
}

/// A green label at distance 4 whose capital letters are one unit high: 26 pixels.
inline RenderPack::Text uprightLabel(const QString& text)
{
  RenderPack::Text label(ov::vector::fVector3{0, 0, 4}, text,
                         RenderPack::Appearance(true, ov::vector::fVector4{0, 1, 0, 1}, RenderPack::Flat,
                                                RenderPack::Flat, 1, 2));
  label.setSize(2000);
  label._transform = uprightAt(4);
  return label;
}

/// A green teapot of size 1 at distance 5.
inline RenderPack::TeaPot uprightTeaPot()
{
  RenderPack::TeaPot teapot(1.0);
  teapot._transform = uprightAt(5);
  teapot._appearance.colour = ov::vector::fVector4{0, 1, 0, 1};
  return teapot;
}

} // namespace gl_test
