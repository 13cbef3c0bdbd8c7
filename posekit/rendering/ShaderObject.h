#pragma once
// The GPU-vendor renderer's shader and program objects (ARB shader objects), made and
// used on the GL context current on the calling thread, and deleted on it: the
// renderer destroys them under its lock, before its context goes.

#include <string>

namespace RenderPack {

class ShaderObject
{
public:
  /// type: GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, ...
  explicit ShaderObject(unsigned type);
  ShaderObject(const ShaderObject&) = delete;
  ShaderObject& operator=(const ShaderObject&) = delete;
  ~ShaderObject();

  /// Compiles the source; throws Debug::Error<RenderPack::Exception> "Shader compilation
  /// failed: " and the driver's log when it does not compile.
  void compile(const std::string& source);
  unsigned handle() const { return _handle; }

private:
  unsigned _handle;
};

class ProgramObject
{
public:
  /// Links the shaders given (any may be null). With a fragment shader, "ColourOut" goes
  /// to fragment-data location 0 and "DepthOut" to 1. Throws
  /// Debug::Error<RenderPack::Exception> "Program link failed: " and the driver's log.
  ProgramObject(const ShaderObject* vertex, const ShaderObject* fragment,
                const ShaderObject* other = nullptr);
  ProgramObject(const ProgramObject&) = delete;
  ProgramObject& operator=(const ProgramObject&) = delete;
  ~ProgramObject();

  /// Clears GL's error flag, binds the program and points "diffuse_tex" at unit 0.
  void use();
  /// The uniform's location, -1 when the program has none of that name.
  int uniformLocation(const char* name) const;
  unsigned handle() const { return _handle; }

private:
  unsigned _handle;
};

} // namespace RenderPack
