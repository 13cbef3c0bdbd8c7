/*
 * Draws meshes, spheres, texts, points and lines with fixed-function OpenGL on the calling
 * thread's current context, and keeps image textures uploaded for it. An image texture goes
 * through registerImageTexture, which consults the renderer's name table and its TextureMarks to
 * decide between reuse and a fresh upload. The drawing functions then rely on the GL state set
 * before them, such as the appearance's colour and polygon modes, and several leave client arrays
 * or matrices changed. A text needs its glyph texture uploaded before a display list is opened,
 * which prepareToRecord does.
 */
#include "posekit/rendering/detail/FixedFunctionDraw.h"

#include "posekit/rendering/RenderObject.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"
#include "posekit/rendering/detail/FixedFunctionGL.h"
#include "posekit/rendering/detail/GLContext.h"
#include "posekit/rendering/detail/GlyphAtlas.h"
#include "posekit/rendering/detail/TeaPotMesh.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <QByteArray>

#include <cassert>
#include <memory>

namespace RenderPack::detail {

namespace {

// Hidden matches no branch and leaves the face's polygon mode as it was; applyAppearance removes a
// hidden side by culling instead.
void polygonMode(GLenum face, int mode)
{
  if (mode == Points)
    glPolygonMode(face, GL_POINT);
  else if (mode == Lines)
    glPolygonMode(face, GL_LINE);
  else if (mode == Flat || mode == Smooth)
    glPolygonMode(face, GL_FILL);
}

} // namespace

// Doubles p until it reaches n: for 5 it runs 1, 2, 4, 8 and returns 8. For 0 and 1 the loop does
// not run and the result is 1.
unsigned powerOfTwo(unsigned n)
{
  unsigned p = 1;
  while (p < n)
    p <<= 1;
  return p;
}

void applyAppearance(const Appearance& appearance, bool blend)
{
  polygonMode(GL_FRONT, appearance.front_mode);
  polygonMode(GL_BACK, appearance.back_mode);
  if (appearance.front_mode != Hidden && appearance.back_mode != Hidden) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    // With a visible front and a hidden back, GL_BACK is culled, so the side that goes is the
    // hidden one.
    glCullFace(appearance.front_mode != Hidden ? GL_BACK : GL_FRONT);
  }
  glColor4fv(appearance.colour.data());
  if (blend || appearance.transparency() > 0.0f) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  if (appearance.depth_test)
    glEnable(GL_DEPTH_TEST);
  else
    glDisable(GL_DEPTH_TEST);
  glPointSize(appearance.point_size);
  glLineWidth(appearance.line_width);
  // The shade model follows the front mode alone; a Smooth back behind a Flat front is still drawn
  // flat.
  glShadeModel(appearance.front_mode == Smooth ? GL_SMOOTH : GL_FLAT);
}

void uploadImageTexture(const Texture& texture, unsigned name, bool padToPowerOfTwo)
{
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  imageCodeToGLFormat(texture.format(), internalFormat, format, type);
  const unsigned columns = padToPowerOfTwo ? powerOfTwo(texture.columns()) : texture.columns();
  const unsigned rows = padToPowerOfTwo ? powerOfTwo(texture.rows()) : texture.rows();
  glBindTexture(GL_TEXTURE_2D, name);
  // A null pointer allocates the storage without filling it, because padded storage is larger than
  // the image. A 640 × 480 texture gets 1024 × 512 texels, and the sub-image call below fills its
  // first 640 columns and 480 rows.
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, static_cast<GLsizei>(columns),
               static_cast<GLsizei>(rows), 0, format, type, nullptr);
  const unsigned bytesPerPixel = texture.bitsPerPixel() / 8;
  // A row step that is no whole number of pixels (three-byte pixels padded to four or
  // eight bytes) is the row length's pixels rounded up to the alignment.
  glPixelStorei(GL_UNPACK_ALIGNMENT, rowAlignment(texture.stride()));
  // GL wants the row length in whole pixels. Five three-byte pixels in a 16-byte step give 16 / 3
  // = 5 pixels, or 15 bytes, which the alignment of 8 rounds up to 16 again.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(texture.stride() / bytesPerPixel));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(texture.columns()),
                  static_cast<GLsizei>(texture.rows()), format, type, texture.data(0));
  // The row length is context state; left set, it would skew later uploads that expect tightly
  // packed rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // GL's default minifying filter reads mipmaps, and with just level 0 uploaded the texture would
  // count as incomplete and not be applied.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

unsigned registerImageTexture(std::map<const Texture*, unsigned>& names, TextureMarks& marks,
                              const Texture& texture, bool padToPowerOfTwo)
{
  GLuint name = 0;
  const auto it = names.find(&texture);
  if (it != names.end()) {
    // A known texture without a set mark still has its last upload in GL, so its name is enough.
    if (!marks.get(&texture))
      return it->second;
    name = it->second;
  } else {
    glGenTextures(1, &name);
    names[&texture] = name;
  }
  uploadImageTexture(texture, name, padToPowerOfTwo);
  // Creates the mark as well as clearing it: TextureMarks::set ignores textures without an entry,
  // so later changes could not be noted without this.
  marks.put(&texture, false);
  return name;
}

// For 640 × 480 pixels in 1024 × 512 storage the scale is 0.625 by 0.9375, so coordinate 1 lands
// on the image's edge and not in the padding. The texture matrix keeps this scale on return, while
// the matrix mode goes back to the model-view.
void loadPowerOfTwoTextureScale(const Texture& texture)
{
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glScalef(
      static_cast<float>(texture.columns()) / static_cast<float>(powerOfTwo(texture.columns())),
      static_cast<float>(texture.rows()) / static_cast<float>(powerOfTwo(texture.rows())), 1.0f);
  glMatrixMode(GL_MODELVIEW);
}

void drawClientArrays(const RenderObject& object, unsigned primitive, bool colourArrayAllowed)
{
  const auto& vertices = object.vertices();
  const auto& colours = object.colours();
  const auto& normals = object.normals();
  const auto& texcoords = object.texcoords();
  const auto& indices = object.indices();
  glEnableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_INDEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, vertices.data());
  // Indices count vertices, so an array shorter than the vertex array could be read past its end.
  // The same size test guards normals and texture coordinates.
  const bool colourArray = colourArrayAllowed && colours.size() == vertices.size();
  if (colourArray) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, 0, colours.data());
  } else {
    // Enabled arrays outlive a draw; one left on would make GL read the previous object's pointer.
    glDisableClientState(GL_COLOR_ARRAY);
  }
  if (normals.size() == vertices.size()) {
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, normals.data());
  } else {
    glDisableClientState(GL_NORMAL_ARRAY);
  }
  if (texcoords.size() == vertices.size()) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(3, GL_FLOAT, 0, texcoords.data());
  } else {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  if (!colourArray && primitive == GL_POINTS)
    glColor3fv(object._appearance.colour.data());
  // GL reads the client arrays during this call, so the object's vectors need to stay unchanged
  // until it returns.
  glDrawElements(primitive, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, indices.data());
}

// Turns colour and normal arrays off because an earlier drawClientArrays may have left them on
// with pointers to another object. The vertex and texture coordinate arrays stay enabled
// afterwards.
void drawCamera(const Camera& object, int textureEnvironmentMode)
{
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, textureEnvironmentMode);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, object.vertices().data());
  glTexCoordPointer(3, GL_FLOAT, 0, object.texcoords().data());
  glDrawElements(GL_TRIANGLE_STRIP, static_cast<GLsizei>(object.indices().size()), GL_UNSIGNED_INT,
                 object.indices().data());
}

void drawTeaPot(const TeaPot& object)
{
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glScaled(object.size(), object.size(), object.size());
  // The mesh is shared by teapots of all sizes, so the size comes from the matrix. With
  // GL_TRIANGLES and no colour array, the colour is whatever was current before the call.
  drawClientArrays(unitTeaPot(), GL_TRIANGLES, false);
  glPopMatrix();
}

void drawSphere(const Sphere& object)
{
  GLUquadric* quadric = gluNewQuadric();
  gluSphere(quadric, object.radius(), object.slices(), object.stacks());
  gluDeleteQuadric(quadric);
}

void drawText(const Text& object)
{
  const std::shared_ptr<const GlyphAtlas> atlas = GlyphAtlas::overlayFace();
  if (!atlas)
    return;
  GLint compiling = 0;
  glGetIntegerv(GL_LIST_INDEX, &compiling);
  // A list records the upload instead of doing it: registration prepares the texture.
  assert(compiling == 0 || hasGlyphTexture(*atlas));
  const GLuint texture = glyphTexture(*atlas);

  // Laid out as the stroke font that texts were sized for: a capital letter 100 font
  // units high, size × 0.000005 world units per unit, mirrored in x as the camera is.
  const float k = 0.000005f * object.size();
  // Turns atlas pixels into font units: with capitals 50 pixels high a pixel is 2 units. At size
  // 10, k is 0.00005, so a capital becomes 50 × 2 × 0.00005 = 0.005 world units high.
  const float unitsPerPixel = 100.0f / atlas->capHeight();
  glMatrixMode(GL_MODELVIEW);
  // Multiplies the caller's model-view matrix without a push, so the scale is still there on
  // return.
  glScalef(-k * unitsPerPixel, k * unitsPerPixel, k * unitsPerPixel);

  // These groups cover the enables, blend and alpha functions, texture binding and environment,
  // and polygon mode changed below. Matrices are not among them, hence the separate push of the
  // texture matrix.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_POLYGON_BIT);
  // The glyphs' coverage is the alpha of the appearance's colour; what it does not
  // cover leaves colour and depth alone. Both sides show, filled, whatever the appearance.
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0.0f);
  // The negative x scale reverses the quads' winding, so culling would judge their sides the wrong
  // way round.
  glDisable(GL_CULL_FACE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  // A scale left by loadPowerOfTwoTextureScale would otherwise shift the glyphs' atlas
  // coordinates.
  glLoadIdentity();

  const float columns = static_cast<float>(atlas->image().width());
  const float rows = static_cast<float>(atlas->image().height());
  float pen = 0.0f;
  glBegin(GL_QUADS);
  for (const char character : object.characters()) {
    const GlyphAtlas::Glyph& glyph = atlas->glyph(static_cast<unsigned char>(character));
    // A glyph without pixels gets no quad but still moves the pen on.
    if (glyph.width > 0) {
      // Pixels y down become font units y up; atlas rows are texture rows from t = 0.
      const float x0 = pen + static_cast<float>(glyph.left);
      const float x1 = x0 + static_cast<float>(glyph.width);
      // A glyph with top -10 and height 12 spans y from -2 to 10, so two of its rows hang below
      // the baseline.
      const float y0 = -static_cast<float>(glyph.top + glyph.height);
      const float y1 = -static_cast<float>(glyph.top);
      const float s0 = static_cast<float>(glyph.atlasX) / columns;
      const float s1 = static_cast<float>(glyph.atlasX + glyph.width) / columns;
      const float t0 = static_cast<float>(glyph.atlasY) / rows;
      const float t1 = static_cast<float>(glyph.atlasY + glyph.height) / rows;
      glTexCoord2f(s0, t1);
      glVertex2f(x0, y0);
      glTexCoord2f(s1, t1);
      glVertex2f(x1, y0);
      glTexCoord2f(s1, t0);
      glVertex2f(x1, y1);
      glTexCoord2f(s0, t0);
      glVertex2f(x0, y1);
    }
    pen += glyph.advance;
  }
  glEnd();

  // Has to come before the matrix mode changes, since it pops the stack of the current mode.
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
}

void prepareToRecord(const RenderObject& object)
{
  if (dynamic_cast<const Text*>(&object) == nullptr)
    return;
  // Called for its upload alone; the name is fetched again when the text is drawn.
  if (const std::shared_ptr<const GlyphAtlas> atlas = GlyphAtlas::overlayFace())
    glyphTexture(*atlas);
}

// Reads the first vertex unchecked, so the object must have one. Setting three colour components
// makes alpha 1, whatever the appearance's transparency.
void drawPoint(const RenderObject& object)
{
  glColor3fv(object._appearance.colour.data());
  glBegin(GL_POINTS);
  glVertex3fv(object.vertices()[0].data());
  glEnd();
}

// Needs at least two vertices; further ones are ignored.
void drawLine(const RenderObject& object)
{
  glColor3fv(object._appearance.colour.data());
  glBegin(GL_LINES);
  glVertex3fv(object.vertices()[0].data());
  glVertex3fv(object.vertices()[1].data());
  glEnd();
}

// Texture marks.

void TextureMarks::set(const Texture* texture, bool modified)
{
  const std::lock_guard lock(_mutex);
  const auto it = _marks.find(texture);
  if (it != _marks.end())
    it->second = modified;
}

void TextureMarks::put(const Texture* texture, bool modified)
{
  const std::lock_guard lock(_mutex);
  _marks[texture] = modified;
}

bool TextureMarks::get(const Texture* texture) const
{
  const std::lock_guard lock(_mutex);
  const auto it = _marks.find(texture);
  return it != _marks.end() && it->second;
}

// Removes the mark but not the GL name, which lives in the table given to registerImageTexture.
// While the name stays there, a texture without a mark counts as unmodified.
void TextureMarks::erase(const Texture* texture)
{
  const std::lock_guard lock(_mutex);
  _marks.erase(texture);
}

void TextureMarks::clear()
{
  const std::lock_guard lock(_mutex);
  _marks.clear();
}

} // namespace RenderPack::detail
