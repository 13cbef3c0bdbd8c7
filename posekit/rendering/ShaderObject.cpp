/*
 * Wraps ARB shader and program objects so that each C++ object owns one GL handle from
 * construction to destruction. A shader is created empty, compiled from source, then given to a
 * program, whose constructor attaches and links it. A failed compile or link is thrown as an error
 * that carries the driver's log.
 */
#include "posekit/rendering/ShaderObject.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/rendering/detail/RendererError.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

namespace RenderPack {

namespace {

std::string infoLog(GLhandleARB object)
{
  GLint length = 0;
  glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  // At least one byte, so the buffer is valid even when the driver reports length 0. The written
  // count leaves out the terminating null, so the string ends before it.
  std::vector<GLcharARB> log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  GLsizei written = 0;
  glGetInfoLogARB(object, static_cast<GLsizei>(log.size()), &written, log.data());
  return std::string(log.data(), static_cast<std::size_t>(written));
}

[[noreturn]] void fail(const std::string& what, GLhandleARB object)
{
  // Reads the log while the object still exists; the link path deletes its handle once this has
  // thrown.
  const std::string message = what + infoLog(object);
  throw detail::RendererError(detail::errorTitle, message.c_str(), DEBUG_CODE_LOCATION);
}

} // namespace

ShaderObject::ShaderObject(unsigned type) : _handle(glCreateShaderObjectARB(type)) {}

ShaderObject::~ShaderObject()
{
  glDeleteObjectARB(_handle);
}

void ShaderObject::compile(const std::string& source)
{
  const GLcharARB* text = source.c_str();
  glShaderSourceARB(_handle, 1, &text, nullptr);
  glCompileShaderARB(_handle);
  GLint compiled = 0;
  glGetObjectParameterivARB(_handle, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
  if (compiled == 0)
    fail("Shader compilation failed: ", _handle);
}

ProgramObject::ProgramObject(const ShaderObject* vertex, const ShaderObject* fragment,
                             const ShaderObject* other)
    : _handle(glCreateProgramObjectARB())
{
  for (const ShaderObject* shader : {vertex, fragment, other})
    if (shader != nullptr)
      glAttachObjectARB(_handle, shader->handle());
  // Fragment-data bindings take effect at the next link, so they must come before
  // glLinkProgramARB.
  if (fragment != nullptr) {
    glBindFragDataLocationEXT(_handle, 0, "ColourOut");
    glBindFragDataLocationEXT(_handle, 1, "DepthOut");
  }
  glLinkProgramARB(_handle);
  GLint linked = 0;
  glGetObjectParameterivARB(_handle, GL_OBJECT_LINK_STATUS_ARB, &linked);
  if (linked == 0) {
    // A constructor that throws never gets its destructor run, so the program is deleted here
    // before the error goes on.
    try {
      fail("Program link failed: ", _handle);
    } catch (...) {
      glDeleteObjectARB(_handle);
      throw;
    }
  }
}

ProgramObject::~ProgramObject()
{
  glDeleteObjectARB(_handle);
}

void ProgramObject::use()
{
  glGetError();
  glUseProgramObjectARB(_handle);
  // Sets a uniform of the program in use, so the bind must come first. GL ignores location -1, so
  // a program without this uniform is accepted.
  glUniform1iARB(uniformLocation("diffuse_tex"), 0);
}

int ProgramObject::uniformLocation(const char* name) const
{
  return glGetUniformLocationARB(_handle, name);
}

} // namespace RenderPack
