#pragma once
// Folder-private: the fixed-function drawing steps that the OpenGL 1.1 and 1.5
// renderers share, each on the context current on the calling thread, and the texture
// marks both keep.

#include <map>
#include <mutex>

namespace RenderPack {
struct Appearance;
class Camera;
class RenderObject;
class Sphere;
class TeaPot;
class Text;
class Texture;
} // namespace RenderPack

namespace RenderPack::detail {

/// The smallest power of two not below n (1 stays 1).
unsigned powerOfTwo(unsigned n);

/// Polygon modes, culling, colour, blending (also when blend is set), depth test,
/// point size, line width and shade model of the appearance.
void applyAppearance(const Appearance& appearance, bool blend);

/// Uploads the image texture's pixels into the GL texture name, allocated at the
/// texture's size or, with padToPowerOfTwo, at the next powers of two; nearest
/// filtering.
void uploadImageTexture(const Texture& texture, unsigned name, bool padToPowerOfTwo);
class TextureMarks;
/// The GL texture of an image texture in the renderer's table: made when new, uploaded
/// when new or marked, and its mark then cleared. Returns its name.
unsigned registerImageTexture(std::map<const Texture*, unsigned>& names, TextureMarks& marks,
                              const Texture& texture, bool padToPowerOfTwo);
/// The texture matrix that maps 0 to 1 onto the texture inside its power-of-two storage.
void loadPowerOfTwoTextureScale(const Texture& texture);

/// Draws the object's indices from client memory. The colour array is used when
/// colourArrayAllowed, and every attribute array only when it has one entry per vertex.
/// Points without a colour array take the appearance's colour.
void drawClientArrays(const RenderObject& object, unsigned primitive, bool colourArrayAllowed);
/// The camera's triangle strip with the texture environment mode given.
void drawCamera(const Camera& object, int textureEnvironmentMode);
/// The teapot mesh of TeaPotMesh.h at the object's size.
void drawTeaPot(const TeaPot& object);
void drawSphere(const Sphere& object);
/// The text in glyphs of the overlay face (GlyphAtlas.h), sized from its size as the
/// stroke font it was laid out for: a capital letter is size × 0.0005 world units high.
/// Draws nothing without a QGuiApplication. While a display list is being compiled,
/// the text must have been prepared (prepareToRecord).
void drawText(const Text& object);
/// Uploads what drawing the object needs into the current context, so that its draw
/// can be recorded into a display list: the glyph texture of a text.
void prepareToRecord(const RenderObject& object);
/// A point at the first vertex, or a line from the first to the second, in the
/// appearance's colour.
void drawPoint(const RenderObject& object);
void drawLine(const RenderObject& object);

/// The modified marks of a renderer's registered textures. A texture's owner may set
/// a mark from another thread without the renderer lock, so every access holds a
/// mutex of its own.
class TextureMarks
{
public:
  /// Sets the mark of a texture that has one; others are left alone.
  void set(const Texture* texture, bool modified);
  /// Sets or creates the mark.
  void put(const Texture* texture, bool modified);
  /// The mark; false for a texture without one.
  bool get(const Texture* texture) const;
  void erase(const Texture* texture);
  void clear();

private:
  mutable std::mutex _mutex;
  std::map<const Texture*, bool> _marks;
};

} // namespace RenderPack::detail
