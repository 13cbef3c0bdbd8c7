/*
 * Keeps one process-wide table of OpenGL function pointers, which lookUpArbShaderObjects fills
 * from the current context's driver and which callers reach through arbShaderObjects, so a
 * successful lookup has to come before any call through it.
 */
#include "parallaxa/detail/ArbShaderObjects.h"

#include "platform/glcontext/GlContext.h"

namespace parallaxa::detail {

namespace {

// Stores the result even when it is null, so a failed lookup replaces a pointer found earlier.
template <typename Function> bool lookUp(Function& function, const char* name)
{
  function = reinterpret_cast<Function>(platform::glcontext::procAddress(name));
  return function != nullptr;
}

} // namespace

// Created at the first call, with every pointer null until a lookup has run.
ArbShaderObjects& arbShaderObjects()
{
  static ArbShaderObjects objects;
  return objects;
}

bool lookUpArbShaderObjects()
{
  // Writes into the shared table itself, so a new renderer's lookup also changes the pointers that
  // existing renderers call.
  ArbShaderObjects& f = arbShaderObjects();
  // Every lookup runs, so the table holds whatever the driver has.
  bool all = true;
  all &= lookUp(f.createProgramObject, "glCreateProgramObjectARB");
  all &= lookUp(f.deleteObject, "glDeleteObjectARB");
  all &= lookUp(f.useProgramObject, "glUseProgramObjectARB");
  all &= lookUp(f.createShaderObject, "glCreateShaderObjectARB");
  all &= lookUp(f.shaderSource, "glShaderSourceARB");
  all &= lookUp(f.compileShader, "glCompileShaderARB");
  all &= lookUp(f.getObjectParameteriv, "glGetObjectParameterivARB");
  all &= lookUp(f.attachObject, "glAttachObjectARB");
  all &= lookUp(f.getInfoLog, "glGetInfoLogARB");
  all &= lookUp(f.linkProgram, "glLinkProgramARB");
  all &= lookUp(f.getUniformLocation, "glGetUniformLocationARB");
  all &= lookUp(f.uniform4f, "glUniform4fARB");
  all &= lookUp(f.uniform1i, "glUniform1iARB");
  all &= lookUp(f.activeTexture, "glActiveTexture");
  all &= lookUp(f.multiTexCoord2f, "glMultiTexCoord2fARB");
  all &= lookUp(f.uniform2f, "glUniform2fARB");
  all &= lookUp(f.uniform1f, "glUniform1fARB");
  all &= lookUp(f.detachObject, "glDetachObjectARB");
  return all;
}

} // namespace parallaxa::detail
