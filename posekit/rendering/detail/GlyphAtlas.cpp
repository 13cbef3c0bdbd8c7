/*
 * Packs the Latin-1 glyphs of a font into rows of one alpha image, then hands that image to OpenGL
 * as a mipmapped texture, once per context. Two process-wide registries, each under its own mutex,
 * keep the results: atlases by font key, texture names by context and atlas id. A text drawer gets
 * an atlas from overlayFace or of, then its texture from glyphTexture with the target context
 * current. When a context goes away, forgetGlyphTextures must drop its entries.
 */
#include "posekit/rendering/detail/GlyphAtlas.h"

#include "platform/glcontext/GlContext.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/rendering/detail/FixedFunctionDraw.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace RenderPack::detail {

namespace {

// The width is fixed and only the height grows with the glyphs. 512 is a power of two and a
// multiple of 4, so the rows of the one-byte image need no fill bytes at upload.
constexpr int kAtlasWidth = 512;
/// Between glyphs, and around each: the mipmaps of neighbours stay apart down to a
/// quarter of the raster size.
constexpr int kPadding = 4;

// Textures are keyed by this number instead of the atlas's address, which a later atlas could take
// over.
std::atomic<std::uint64_t> nextAtlasId{1};

bool hasGlyph(unsigned code)
{
  return (code >= 32 && code <= 126) || code >= 160;
}

QFont overlayFaceFont()
{
  // The overlay texts' family "MS Shell Dlg" stands for DejaVu Sans here (videoLib::overlayFont).
  QFont font(QStringLiteral("DejaVu Sans"));
  // A size in pixels, unlike one in points, does not depend on the screen's resolution.
  font.setPixelSize(GlyphAtlas::kRasterPixels);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
  return font;
}

struct Atlases
{
  std::mutex mutex;
  // Entries are not removed, so an atlas lives on after its users let go of it.
  std::map<QString, std::shared_ptr<const GlyphAtlas>> byFont;
};

Atlases& atlases()
{
  static Atlases state;
  return state;
}

struct Textures
{
  std::mutex mutex;
  /// (context, atlas id) to texture name.
  std::map<std::pair<const void*, std::uint64_t>, unsigned> names;
};

Textures& textures()
{
  static Textures state;
  return state;
}

} // namespace

// Works in two passes: the first measures each glyph and gives it a place, the second paints them,
// because the image's height is known only once all are placed.
GlyphAtlas::GlyphAtlas(const QFont& font) : _id(nextAtlasId.fetch_add(1))
{
  const QFontMetricsF metrics(font);
  _capHeight = static_cast<float>(metrics.capHeight());
  int x = kPadding;
  int y = kPadding;
  int rowHeight = 0;
  for (unsigned code = 0; code < 256; ++code) {
    if (!hasGlyph(code))
      continue;
    Glyph& glyph = _glyphs[code];
    const QChar character = QChar::fromLatin1(static_cast<char>(code));
    glyph.advance = static_cast<float>(metrics.horizontalAdvance(character));
    const QRectF ink = metrics.boundingRect(character);
    // The advance is already stored, so a space still moves the pen. Its width stays 0, which is
    // how the painting pass knows to skip it.
    if (ink.isEmpty())
      continue;
    // Anti-aliasing may reach a pixel beyond the ink's box.
    const QRect box = ink.toAlignedRect().adjusted(-1, -1, 1, 1);
    glyph.left = box.left();
    glyph.top = box.top();
    glyph.width = box.width();
    glyph.height = box.height();
    // Starts a new row when the glyph and its padding would cross the right edge: at x = 490 a
    // glyph 20 wide needs 514 > 512, so it goes to x = 4, below the tallest glyph of the finished
    // row.
    if (x + glyph.width + kPadding > kAtlasWidth) {
      x = kPadding;
      y += rowHeight + kPadding;
      rowHeight = 0;
    }
    glyph.atlasX = x;
    glyph.atlasY = y;
    x += glyph.width + kPadding;
    rowHeight = std::max(rowHeight, glyph.height);
  }
  // The last row has not been added to y yet, so its height and the bottom padding are added here.
  const int height = static_cast<int>(powerOfTwo(static_cast<unsigned>(y + rowHeight + kPadding)));

  QImage canvas(kAtlasWidth, height, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the canvas is converted.
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    // Opaque white on a transparent canvas leaves each pixel's coverage in its alpha, the one
    // channel kept by the conversion to Alpha8.
    painter.setPen(Qt::white);
    for (unsigned code = 0; code < 256; ++code) {
      const Glyph& glyph = _glyphs[code];
      if (glyph.width == 0)
        continue;
      // The pen stands on the baseline; the box's corner lands on the glyph's place.
      painter.drawText(QPointF(glyph.atlasX - glyph.left, glyph.atlasY - glyph.top),
                       QString(QChar::fromLatin1(static_cast<char>(code))));
    }
  }
  _image = canvas.convertToFormat(QImage::Format_Alpha8);
}

std::shared_ptr<const GlyphAtlas> GlyphAtlas::overlayFace()
{
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    static std::once_flag warned;
    std::call_once(warned, [] {
      Debug::logMessage("WARNING: no QGuiApplication exists, so Qt has no fonts: texts are not drawn",
                        DEBUG_CODE_LOCATION);
    });
    return nullptr;
  }
  // Built only after the check above, since making the font's atlas needs the application. The
  // font is set up once and reused.
  static const QFont font = overlayFaceFont();
  return of(font);
}

std::shared_ptr<const GlyphAtlas> GlyphAtlas::of(const QFont& font)
{
  Atlases& state = atlases();
  // Held while the atlas is rasterised too, so two threads asking for the same new font get one
  // atlas. If the making throws, the slot stays null and the next call tries again.
  const std::lock_guard<std::mutex> lock(state.mutex);
  std::shared_ptr<const GlyphAtlas>& atlas = state.byFont[font.key()];
  if (!atlas)
    atlas = std::make_shared<const GlyphAtlas>(font);
  return atlas;
}

bool hasGlyphTexture(const GlyphAtlas& atlas)
{
  Textures& state = textures();
  const std::lock_guard<std::mutex> lock(state.mutex);
  const auto it = state.names.find({::platform::glcontext::currentContext(), atlas.id()});
  return it != state.names.end() && glIsTexture(it->second) == GL_TRUE;
}

unsigned glyphTexture(const GlyphAtlas& atlas)
{
  Textures& state = textures();
  const std::lock_guard<std::mutex> lock(state.mutex);
  const auto key =
      std::make_pair(static_cast<const void*>(::platform::glcontext::currentContext()), atlas.id());
  const auto it = state.names.find(key);
  // A context made outside the renderers is never forgotten: a name of a context gone
  // may come back with a new one at the same address, so it is checked.
  if (it != state.names.end() && glIsTexture(it->second) == GL_TRUE)
    return it->second;

  // The caller's 2D texture binding is saved here and put back after the upload.
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // These describe the image's rows as they lie in memory: packed end to end, each starting on a
  // multiple of 4 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const QImage& image = atlas.image();
  gluBuild2DMipmaps(GL_TEXTURE_2D, GL_ALPHA, image.width(), image.height(), GL_ALPHA, GL_UNSIGNED_BYTE,
                    image.constBits());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  // Replaces a stale name under the same key, if there was one.
  state.names[key] = name;
  return name;
}

// Only erases the entries and deletes no GL texture, so the context need not be current. Call it
// before another context can take the same address.
void forgetGlyphTextures(const void* context)
{
  Textures& state = textures();
  const std::lock_guard<std::mutex> lock(state.mutex);
  for (auto it = state.names.begin(); it != state.names.end();)
    it = it->first.first == context ? state.names.erase(it) : std::next(it);
}

} // namespace RenderPack::detail
