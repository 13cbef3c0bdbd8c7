#pragma once
// A line segment between two points (kind 2, indices {0, 1}).

#include "posekit/rendering/RenderObject.h"

namespace RenderPack {

class Line : public RenderObject
{
public:
  Line(const ov::vector::fVector3& from, const ov::vector::fVector3& to,
       const Appearance& appearance);

  /// Replaces the end points; does not call setModified.
  void setPoints(const ov::vector::fVector3& from, const ov::vector::fVector3& to);

  /// The renderer's render (const Line&) when visible; nothing otherwise.
  void render(Renderer& renderer) override;
  const std::vector<ov::vector::fVector3>& vertices() const override { return _points; }
  /// The shared sequence {0, 1}.
  const std::vector<std::uint32_t>& indices() const override;
  int kind() const override { return 2; }
  /// Not implemented: throw std::runtime_error "Not yet implemented".
  void load(const ov::string::String& fileName) override;
  void save(const ov::string::String& fileName) const override;

private:
  std::vector<ov::vector::fVector3> _points;
};

} // namespace RenderPack
