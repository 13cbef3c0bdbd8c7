/*
 * Draws each frame as one textured quad, either with plain texturing in flat mode or through a
 * fragment program chosen by technique index. The constructor checks the extensions, fills the
 * shared entry-point table, generates two texture names and builds the first program. setDriver
 * only records the wanted technique; display compares it with the built one and, when they differ,
 * deletes the old program and lets the technique's VX_OGLShade object call back into buildProgram.
 * The handles and uniform locations live in the renderer, so a new build replaces those of the
 * previous program.
 */
#include "parallaxa/VX_OPenGL.h"

#include "parallaxa/ShaderResource.h"
#include "parallaxa/detail/ArbShaderObjects.h"
#include "platform/glcontext/GlContext.h"

#include <new>

namespace parallaxa {

namespace {

using detail::arbShaderObjects;

// Equals the size of programs_, so an index that setDriver accepted is a valid slot there.
constexpr int kTypes = 12;
constexpr int kOpenGLNoMemory = -4;
constexpr int kNoShaderSupport = 104;
constexpr int kProgramFailed = 105;
constexpr int kOpenGLNoTechnique = -27;

// The reported length counts the terminating null and the written count does not, so the last
// resize drops it: a log of 10 characters reports 11 and comes back as 10.
std::string infoLog(GLhandleARB object)
{
  const auto& gl = arbShaderObjects();
  GLint length = 0;
  gl.getObjectParameteriv(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  if (length <= 0)
    return {};
  std::string log(static_cast<std::size_t>(length), '\0');
  GLsizei written = 0;
  gl.getInfoLog(object, length, &written, log.data());
  log.resize(static_cast<std::size_t>(written));
  return log;
}

GLint objectParameter(GLhandleARB object, GLenum name)
{
  GLint value = 0;
  arbShaderObjects().getObjectParameteriv(object, name, &value);
  return value;
}

} // namespace

int VX_OGLShade::build()
{
  return renderer_.buildProgram(resourceId_);
}

VX_OPenGL::VX_OPenGL(int family, E_DRIVER_TYPE type, int& code) : GpuDriverSettings(family)
{
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // The lookup runs only when both extensions are listed. Leaving here keeps ready_ false, which
  // makes display return 104 and the destructor delete nothing.
  if (!platform::glcontext::containsExtension(extensions, "GL_ARB_shading_language_100") ||
      !platform::glcontext::containsExtension(extensions, "GL_ARB_shader_objects") ||
      !detail::lookUpArbShaderObjects()) {
    code = kNoShaderSupport;
    return;
  }
  glGenTextures(2, generated_.data());
  texRef_ = generated_[0];
  texIndex_ = generated_[1];
  // Set before the allocations below, so that a renderer left with code -4 still deletes its two
  // texture names.
  ready_ = true;

  setDriver(type);
  try {
    // Slots 6, 8 and 10 stay null; switchProgram answers -27 for them.
    programs_[0] = std::make_unique<VX_OGLLR2DD>(*this);
    programs_[1] = std::make_unique<VX_OGLLRPerfect2DD>(*this);
    programs_[2] = std::make_unique<VX_OGLTB2DD>(*this);
    programs_[3] = std::make_unique<VX_OGLTBPerfect2DD>(*this);
    programs_[4] = std::make_unique<VX_OGLSLR2DD>(*this);
    programs_[5] = std::make_unique<VX_OGLSLRPerfect2DD>(*this);
    programs_[7] = std::make_unique<VX_OGLLRPerfectDP>(*this);
    programs_[9] = std::make_unique<VX_OGLTBPerfectDP>(*this);
    programs_[11] = std::make_unique<VX_OGLSLRPerfectDP>(*this);
  } catch (const std::bad_alloc&) {
    // Empties the slots filled before the failure, so no technique is left half available; flat
    // drawing still works.
    for (auto& program : programs_)
      program.reset();
    code = kOpenGLNoMemory;
    return;
  }
  // The constructor's program counts as built, so the first frame does not
  // build it again; a failure here shows at the first frame.
  if (VX_OGLShade* shade = programs_[static_cast<std::size_t>(technique_)].get())
    if (shade->build() == 0)
      builtTechnique_ = technique_;
  code = 0;
}

VX_OPenGL::~VX_OPenGL()
{
  if (!ready_)
    return;
  deleteProgram();
  glDeleteTextures(2, generated_.data());
}

// Makes no OpenGL call: the program is exchanged at the next display that is not flat.
void VX_OPenGL::setDriver(E_DRIVER_TYPE type)
{
  if (type < 0 || type >= kTypes)
    return;
  technique_ = type;
  if (type == 0 || type == 2 || type == 4)
    usesPlanes_ = true;
}

void VX_OPenGL::setTexture(std::vector<unsigned>& textureNames)
{
  // The application's names replace the generated ones in texRef_ and texIndex_, while generated_
  // keeps the renderer's own for the destructor. The technique at the time of this call decides
  // which are written: with technique 4 and a single name, texIndex_ keeps its former value.
  detail::assignSources(technique_, textureNames, texRef_, texIndex_);
}

// Overwrites program_ and shader_ without deleting what they held, so deleteProgram has to come
// first, as in switchProgram.
int VX_OPenGL::buildProgram(int resourceId)
{
  const auto& gl = arbShaderObjects();
  ++programBuilds_;
  compileLog_.clear();
  linkLog_.clear();
  ShaderText text = loadShaderResource(resourceId, "FILE");
  if (text.empty())
    return kProgramFailed;

  const GLhandleARB program = gl.createProgramObject();
  const GLhandleARB shader = gl.createShaderObject(GL_FRAGMENT_SHADER_ARB);
  const GLcharARB* source = text.ansi();
  const GLint length = static_cast<GLint>(text.ansiLength());
  gl.shaderSource(shader, 1, &source, &length);
  gl.compileShader(shader);
  // Read before the status is checked, so that the log survives a failed compilation.
  compileLog_ = infoLog(shader);
  if (objectParameter(shader, GL_OBJECT_COMPILE_STATUS_ARB) == 0) {
    gl.deleteObject(shader);
    gl.deleteObject(program);
    return kProgramFailed;
  }
  gl.attachObject(program, shader);
  gl.linkProgram(program);
  linkLog_ = infoLog(program);
  if (objectParameter(program, GL_OBJECT_LINK_STATUS_ARB) == 0) {
    // An attached shader is only marked for deletion, so it is detached first.
    gl.detachObject(program, shader);
    gl.deleteObject(shader);
    gl.deleteObject(program);
    return kProgramFailed;
  }
  program_ = program;
  shader_ = shader;
  // Locations belong to one linked program and are asked for again after each link. A uniform the
  // program does not use gets -1, which the uniform calls silently ignore.
  texRefLocation_ = gl.getUniformLocation(program, "texRef");
  texIndexLocation_ = gl.getUniformLocation(program, "texIndex");
  winSizeLocation_ = gl.getUniformLocation(program, "winSize");
  focusLocation_ = gl.getUniformLocation(program, "focus");
  viewScaleLocation_ = gl.getUniformLocation(program, "viewScale");
  fAnLocation_ = gl.getUniformLocation(program, "fAn");
  return 0;
}

void VX_OPenGL::deleteProgram()
{
  const auto& gl = arbShaderObjects();
  if (program_ != 0 && shader_ != 0)
    gl.detachObject(program_, shader_);
  if (shader_ != 0)
    gl.deleteObject(shader_);
  if (program_ != 0)
    gl.deleteObject(program_);
  // Zeroed handles make a second call harmless, for instance when the destructor follows a switch
  // that failed.
  program_ = 0;
  shader_ = 0;
}

// After a failure builtTechnique_ stays kNone, so each later frame tries again. Going from
// technique 1 to 6 deletes program 1 and returns -27; going back to 1 builds it anew.
int VX_OPenGL::switchProgram()
{
  if (builtTechnique_ == technique_)
    return 0;
  deleteProgram();
  // The old program is gone whatever follows.
  builtTechnique_ = kNone;
  VX_OGLShade* shade = programs_[static_cast<std::size_t>(technique_)].get();
  if (!shade)
    return kOpenGLNoTechnique;
  const int result = shade->build();
  if (result == 0)
    builtTechnique_ = technique_;
  return result;
}

// Texture row 0 goes to the top edge, since y points up in display's projection: with an output of
// 800 by 600, texture coordinate (0, 0) meets vertex (0, 600).
void VX_OPenGL::drawQuad()
{
  const auto& gl = arbShaderObjects();
  glBegin(GL_QUADS);
  gl.multiTexCoord2f(GL_TEXTURE0, 0.0f, 0.0f);
  glVertex2f(0.0f, getHeight());
  gl.multiTexCoord2f(GL_TEXTURE0, 1.0f, 0.0f);
  glVertex2f(getWidth(), getHeight());
  gl.multiTexCoord2f(GL_TEXTURE0, 1.0f, 1.0f);
  glVertex2f(getWidth(), 0.0f);
  gl.multiTexCoord2f(GL_TEXTURE0, 0.0f, 1.0f);
  glVertex2f(0.0f, 0.0f);
  glEnd();
}

void VX_OPenGL::drawProgram()
{
  const auto& gl = arbShaderObjects();
  // Must precede the uniform calls, which write to the program in use.
  gl.useProgramObject(program_);
  glEnable(GL_TEXTURE_2D);
  gl.activeTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texRef_);
  gl.activeTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, texIndex_);
  // Samplers take the texture unit's number, not the texture's name.
  gl.uniform1i(texRefLocation_, 0);
  gl.uniform1i(texIndexLocation_, 1);
  gl.uniform2f(winSizeLocation_, getWidth(), getHeight());
  gl.uniform1f(focusLocation_, getConRatio());
  gl.uniform1f(viewScaleLocation_, getConAngleRatio());
  if (usesPlanes_)
    gl.uniform2f(fAnLocation_, getFar(), getNear());
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  drawQuad();
  // Unit 1 is still active here, so this clears its binding; then unit 0 is cleared and left
  // active.
  glBindTexture(GL_TEXTURE_2D, 0);
  gl.activeTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  gl.useProgramObject(0);
}

int VX_OPenGL::display()
{
  if (!ready_)
    return kNoShaderSupport;
  // Saved because the pushes and pops below have to change the mode.
  GLint matrixMode = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0.0, getWidth(), 0.0, getHeight(), -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();

  int result = 0;
  if (getFlat()) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texRef_);
    // With the default modulating environment, texels are multiplied by the current colour; white
    // leaves them as they are.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    drawQuad();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
  } else {
    // A failure draws nothing but still reaches the pops below, which keeps both matrix stacks
    // balanced.
    result = switchProgram();
    if (result == 0)
      drawProgram();
  }

  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(static_cast<GLenum>(matrixMode));
  return result;
}

} // namespace parallaxa
