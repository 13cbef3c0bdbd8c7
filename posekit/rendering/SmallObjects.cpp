// The small drawables and the data-only kinds: PointSet, Line, Text, Point, TeaPot,
// Sphere and Camera.

#include "posekit/rendering/Line.h"
#include "posekit/rendering/PointSet.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/detail/NotImplemented.h"

#include <stdexcept>

namespace RenderPack {

void detail::throwNotYetImplemented()
{
  throw std::runtime_error("Not yet implemented");
}

// PointSet

PointSet::PointSet(const Appearance& appearance) : RenderObject(appearance) {}

void PointSet::addPoint(const ov::vector::fVector3& point)
{
  // Taken before the push, when the size equals the new point's index: the third point gets 2.
  // With the two lines swapped, each index would be one too high and the last would lie past the
  // end.
  _indices.push_back(static_cast<std::uint32_t>(_points.size()));
  _points.push_back(point);
}

void PointSet::render(Renderer& renderer)
{
  // Inside this class *this is a PointSet, so overload resolution picks the renderer's function
  // for that type. A hidden set never reaches the renderer.
  if (_appearance.visible)
    renderer.render(*this);
}

void PointSet::load(const ov::string::String&)
{
  detail::throwNotYetImplemented();
}

void PointSet::save(const ov::string::String&) const
{
  detail::throwNotYetImplemented();
}

// Line

Line::Line(const ov::vector::fVector3& from, const ov::vector::fVector3& to,
           const Appearance& appearance)
    : RenderObject(appearance), _points{from, to}
{
}

void Line::setPoints(const ov::vector::fVector3& from, const ov::vector::fVector3& to)
{
  // Overwrites the two ends in place. The index list stays right because it names slots 0 and 1,
  // not coordinates. Nothing is marked as modified here.
  _points[0] = from;
  _points[1] = to;
}

const std::vector<std::uint32_t>& Line::indices() const
{
  // Every line has the same two indices, so all of them share one list, built on the first call.
  // The returned reference stays valid after the Line itself is gone.
  static const std::vector<std::uint32_t> ends{0, 1};
  return ends;
}

void Line::render(Renderer& renderer)
{
  if (_appearance.visible)
    renderer.render(*this);
}

void Line::load(const ov::string::String&)
{
  detail::throwNotYetImplemented();
}

void Line::save(const ov::string::String&) const
{
  detail::throwNotYetImplemented();
}

// Text

Text::Text(const ov::vector::fVector3& position, const QString& text,
           const Appearance& appearance)
    : RenderObject(appearance), _text(text)
{
  // The position is kept only in the transform, which the base constructor has already built, so a
  // later change of the transform's translation moves the text.
  _transform.translationProxy() = position;
}

QByteArray Text::characters() const
{
  // Gives one byte per UTF-16 unit, so characters outside Latin-1 are lost. The array is returned
  // by value: keep it alive while using a pointer to its bytes.
  return _text.toLatin1();
}

void Text::render(Renderer& renderer)
{
  if (_appearance.visible)
    renderer.render(*this);
}

void Text::load(const ov::string::String&)
{
  detail::throwNotYetImplemented();
}

void Text::save(const ov::string::String&) const
{
  detail::throwNotYetImplemented();
}

// The data-only kinds.

Point::Point(const ov::vector::fVector3& position) : _position{position} {}

// Makes no visibility test, unlike Line and PointSet; the renderer's overload for this type is
// reached on every call.
void Point::render(Renderer& renderer)
{
  renderer.render(*this);
}

void Point::load(const ov::string::String&)
{
  detail::throwNotYetImplemented();
}

void Point::save(const ov::string::String&) const
{
  detail::throwNotYetImplemented();
}

void TeaPot::render(Renderer& renderer)
{
  renderer.render(*this);
}

void TeaPot::load(const ov::string::String&)
{
  detail::throwNotYetImplemented();
}

void TeaPot::save(const ov::string::String&) const
{
  detail::throwNotYetImplemented();
}

void Sphere::render(Renderer& renderer)
{
  renderer.render(*this);
}

void Sphere::load(const ov::string::String&)
{
  detail::throwNotYetImplemented();
}

void Sphere::save(const ov::string::String&) const
{
  detail::throwNotYetImplemented();
}

// Takes its arguments by value and moves them into place, so a caller that moves its vectors in
// avoids copying them. Nothing here checks that the texture coordinates match the vertices in
// number or that the indices are in range.
Camera::Camera(std::vector<ov::vector::fVector3> vertices,
               std::vector<ov::vector::fVector3> texcoords, std::vector<std::uint32_t> indices,
               std::shared_ptr<Texture> texture)
    : _vertices(std::move(vertices)), _texcoords(std::move(texcoords)),
      _indices(std::move(indices)), _texture(std::move(texture))
{
}

TextureMap Camera::textures() const
{
  TextureMap map;
  // A camera without a texture gives an empty map instead of a null entry under key 0, so callers
  // can go through the map without testing for null.
  if (_texture)
    map.emplace(std::uint8_t{0}, _texture);
  return map;
}

void Camera::render(Renderer& renderer)
{
  renderer.render(*this);
}

void Camera::load(const ov::string::String&)
{
  detail::throwNotYetImplemented();
}

void Camera::save(const ov::string::String&) const
{
  detail::throwNotYetImplemented();
}

} // namespace RenderPack
