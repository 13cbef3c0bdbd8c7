#pragma once
// Render-object kinds that renderers can draw but that nothing in the system makes:
// data only, with what the renderers' overloads read. Each draws through its own
// overload of Renderer::render; load and save throw "Not yet implemented".

#include "posekit/rendering/RenderObject.h"

namespace RenderPack {

/// One point, its first vertex, drawn with the object colour.
class Point : public RenderObject
{
public:
  explicit Point(const ov::vector::fVector3& position);

  void render(Renderer& renderer) override;
  const std::vector<ov::vector::fVector3>& vertices() const override { return _position; }
  void load(const ov::string::String& fileName) override;
  void save(const ov::string::String& fileName) const override;

private:
  std::vector<ov::vector::fVector3> _position;
};

/// A solid teapot of the given size.
class TeaPot : public RenderObject
{
public:
  explicit TeaPot(double size) : _size(size) {}

  double size() const noexcept { return _size; }
  void render(Renderer& renderer) override;
  void load(const ov::string::String& fileName) override;
  void save(const ov::string::String& fileName) const override;

private:
  double _size;
};

/// A sphere of the given radius, slices and stacks.
class Sphere : public RenderObject
{
public:
  Sphere(double radius, int slices, int stacks) : _radius(radius), _slices(slices), _stacks(stacks) {}

  double radius() const noexcept { return _radius; }
  int slices() const noexcept { return _slices; }
  int stacks() const noexcept { return _stacks; }
  void render(Renderer& renderer) override;
  void load(const ov::string::String& fileName) override;
  void save(const ov::string::String& fileName) const override;

private:
  double _radius;
  int _slices;
  int _stacks;
};

/// A textured strip: vertices, texture coordinates, indices and the texture at unit 0,
/// whose colour replaces the object colour.
class Camera : public RenderObject
{
public:
  Camera(std::vector<ov::vector::fVector3> vertices, std::vector<ov::vector::fVector3> texcoords,
         std::vector<std::uint32_t> indices, std::shared_ptr<Texture> texture);

  void render(Renderer& renderer) override;
  const std::vector<ov::vector::fVector3>& vertices() const override { return _vertices; }
  const std::vector<ov::vector::fVector3>& texcoords() const override { return _texcoords; }
  const std::vector<std::uint32_t>& indices() const override { return _indices; }
  TextureMap textures() const override;
  void load(const ov::string::String& fileName) override;
  void save(const ov::string::String& fileName) const override;

private:
  std::vector<ov::vector::fVector3> _vertices;
  std::vector<ov::vector::fVector3> _texcoords;
  std::vector<std::uint32_t> _indices;
  std::shared_ptr<Texture> _texture;
};

} // namespace RenderPack
