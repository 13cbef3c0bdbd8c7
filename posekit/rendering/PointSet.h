#pragma once
// A set of points drawn with the object colour and point size (kind 1).

#include "posekit/rendering/RenderObject.h"

namespace RenderPack {

class PointSet : public RenderObject
{
public:
  explicit PointSet(const Appearance& appearance);

  /// Appends the point and its index (the number of points held before it). Does not
  /// call setModified: an owner that changes a registered set calls it itself.
  void addPoint(const ov::vector::fVector3& point);

  /// The renderer's render (const PointSet&) when visible; nothing otherwise.
  void render(Renderer& renderer) override;
  const std::vector<ov::vector::fVector3>& vertices() const override { return _points; }
  const std::vector<std::uint32_t>& indices() const override { return _indices; }
  int kind() const override { return 1; }
  /// Not implemented: throw std::runtime_error "Not yet implemented".
  void load(const ov::string::String& fileName) override;
  void save(const ov::string::String& fileName) const override;

private:
  std::vector<std::uint32_t> _indices;
  std::vector<ov::vector::fVector3> _points;
};

} // namespace RenderPack
