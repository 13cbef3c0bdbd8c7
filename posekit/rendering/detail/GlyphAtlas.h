#pragma once
// Folder-private: the glyphs that texts are drawn with, rasterised by Qt once per font
// into one alpha image, and the GL texture of that image in each context that draws
// them.
//
// A text's characters are its 8-bit codes (Latin-1); codes 32 to 126 and 160 to 255
// have glyphs, the others advance by nothing and draw nothing. The font is the overlay
// texts' face (DejaVu Sans, which stands in for the overlay font's family), rasterised
// at kRasterPixels with anti-aliasing and without hinting or sub-pixel colour, so that
// every platform plugin of Qt gives the same coverage.
//
// Thread-safe. Atlases are made once and never change; the texture registry has a
// mutex of its own. Making an atlas needs a QGuiApplication (Qt's fonts need one).

#include <QFont>
#include <QImage>

#include <array>
#include <cstdint>
#include <memory>

namespace RenderPack::detail {

class GlyphAtlas
{
public:
  /// The rasterising size: a label stays smooth from a few pixels to a few hundred.
  static constexpr int kRasterPixels = 32;

  struct Glyph
  {
    /// Pen advance in pixels.
    float advance = 0;
    /// The glyph's pixels relative to its pen position on the baseline, y down; empty
    /// for a glyph that draws nothing (a space).
    int left = 0, top = 0, width = 0, height = 0;
    /// The glyph's pixels in the atlas image.
    int atlasX = 0, atlasY = 0;
  };

  /// The atlas of the overlay face; null (and a warning logged, once) without a
  /// QGuiApplication.
  static std::shared_ptr<const GlyphAtlas> overlayFace();
  /// The atlas of the font, made on first use.
  static std::shared_ptr<const GlyphAtlas> of(const QFont& font);

  /// Alpha8, each side a power of two.
  const QImage& image() const noexcept { return _image; }
  const Glyph& glyph(unsigned char code) const noexcept { return _glyphs[code]; }
  /// The height of a capital letter in pixels, the scale that texts are sized by.
  float capHeight() const noexcept { return _capHeight; }
  /// Distinct for every atlas of the process.
  std::uint64_t id() const noexcept { return _id; }

  explicit GlyphAtlas(const QFont& font);

private:
  QImage _image;
  std::array<Glyph, 256> _glyphs{};
  float _capHeight = 0;
  std::uint64_t _id = 0;
};

/// The GL texture of the atlas in the context current on this thread, uploaded (with
/// mipmaps) the first time it is asked for there. Must not be called while a display
/// list is being compiled, where the upload would be recorded instead of done: the
/// caller prepares it before (prepareGlyphTexture).
unsigned glyphTexture(const GlyphAtlas& atlas);
/// Whether the current context holds the atlas's texture already.
bool hasGlyphTexture(const GlyphAtlas& atlas);
/// Forgets the textures of a context that is going away (its names go with it).
void forgetGlyphTextures(const void* context);

} // namespace RenderPack::detail
