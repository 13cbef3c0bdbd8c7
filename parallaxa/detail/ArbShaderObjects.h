#pragma once
// Folder-private: the shader-object entry points of the OpenGL renderers,
// looked up in the current context's driver and kept process-wide (every
// renderer's constructor looks them up again and they are shared by all).

#include <GL/gl.h>
#include <GL/glext.h>

namespace parallaxa::detail {

struct ArbShaderObjects
{
  PFNGLCREATEPROGRAMOBJECTARBPROC createProgramObject = nullptr;
  PFNGLDELETEOBJECTARBPROC deleteObject = nullptr;
  PFNGLUSEPROGRAMOBJECTARBPROC useProgramObject = nullptr;
  PFNGLCREATESHADEROBJECTARBPROC createShaderObject = nullptr;
  PFNGLSHADERSOURCEARBPROC shaderSource = nullptr;
  PFNGLCOMPILESHADERARBPROC compileShader = nullptr;
  PFNGLGETOBJECTPARAMETERIVARBPROC getObjectParameteriv = nullptr;
  PFNGLATTACHOBJECTARBPROC attachObject = nullptr;
  PFNGLGETINFOLOGARBPROC getInfoLog = nullptr;
  PFNGLLINKPROGRAMARBPROC linkProgram = nullptr;
  PFNGLGETUNIFORMLOCATIONARBPROC getUniformLocation = nullptr;
  PFNGLUNIFORM4FARBPROC uniform4f = nullptr;
  PFNGLUNIFORM1IARBPROC uniform1i = nullptr;
  PFNGLACTIVETEXTUREPROC activeTexture = nullptr;
  PFNGLMULTITEXCOORD2FARBPROC multiTexCoord2f = nullptr;
  PFNGLUNIFORM2FARBPROC uniform2f = nullptr;
  PFNGLUNIFORM1FARBPROC uniform1f = nullptr;
  PFNGLDETACHOBJECTARBPROC detachObject = nullptr;
};

/// The process-wide entry points.
ArbShaderObjects& arbShaderObjects();

/// Looks all eighteen up in the current context's driver; false (the table
/// then holds what was found) when one is missing.
bool lookUpArbShaderObjects();

} // namespace parallaxa::detail
