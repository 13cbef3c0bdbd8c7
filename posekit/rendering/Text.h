#pragma once
// A text drawn at the object's transform (kind 0), from its origin on the baseline
// along +x, letters up along +y. Renderers draw its characters as 8-bit codes
// (Latin-1) in glyphs that Qt rasterises, `size` × 0.000005 world units per font unit
// of a stroke font whose capitals are 100 units high.

#include "posekit/rendering/RenderObject.h"

#include <QString>

namespace RenderPack {

class Text : public RenderObject
{
public:
  /// Size 10; the transform's translation becomes the position.
  Text(const ov::vector::fVector3& position, const QString& text, const Appearance& appearance);

  const QString& text() const noexcept { return _text; }
  /// The text as the 8-bit codes that renderers draw.
  QByteArray characters() const;
  float size() const noexcept { return _size; }
  /// Does not call setModified.
  void setSize(float size) noexcept { _size = size; }

  /// The renderer's render (const Text&) when visible; nothing otherwise.
  void render(Renderer& renderer) override;
  /// Not implemented: throw std::runtime_error "Not yet implemented".
  void load(const ov::string::String& fileName) override;
  void save(const ov::string::String& fileName) const override;

private:
  QString _text;
  float _size = 10.0f;
};

} // namespace RenderPack
