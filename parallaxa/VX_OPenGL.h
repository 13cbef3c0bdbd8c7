#pragma once

#include "parallaxa/VX_OGLShade.h"
#include "parallaxa/detail/DriverSettings.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace parallaxa {

/// The OpenGL family (types 0 to 11): draws the interleaved image into the
/// application's current context with one fragment program per technique
/// (shader objects of GL_ARB_shader_objects), as one textured quad over the
/// output in an orthographic projection; the application's projection and
/// model-view matrices are restored after each frame.
///
/// Needs a compatibility context (the extension string, the fixed-function
/// matrices and quads) current on the calling thread for its construction,
/// every call and its destruction. Sources are the application's texture
/// names; the renderer owns its program and the two names it generated, and
/// deletes them when it is destroyed.
class VX_OPenGL : public detail::GpuDriverSettings
{
public:
  static constexpr int kNone = -1;

  /// Writes 0; 104 when the context lacks GL_ARB_shading_language_100 or
  /// GL_ARB_shader_objects (a core context has no extension string) or one
  /// of the entry points; -4 when the programs cannot be allocated. Builds
  /// the technique's program, which then counts as built.
  VX_OPenGL(int family, E_DRIVER_TYPE type, int& code);
  ~VX_OPenGL() override;
  VX_OPenGL(const VX_OPenGL&) = delete;
  VX_OPenGL& operator=(const VX_OPenGL&) = delete;

  /// 0 to 11 select the technique (0, 2 and 4 also switch the planes
  /// uniform on for good); other values are ignored.
  void setDriver(E_DRIVER_TYPE type) override;
  /// Draws: flat, the reference texture over the output without a program;
  /// otherwise the technique's program (rebuilt first after a technique
  /// change) on a white-cleared target. 0; -27 for an index without a
  /// technique; 105 when its program cannot be built.
  int display() override;
  using GpuDriverSettings::setTexture;
  void setTexture(std::vector<unsigned>& textureNames) override;

  /// Builds the program of the resource into the renderer: 0, or 105 when it
  /// cannot be loaded, compiled or linked (nothing of it is kept then).
  int buildProgram(int resourceId);

  // What tests read.
  int technique() const { return technique_; }
  int builtTechnique() const { return builtTechnique_; }
  /// How many times a program was built (successfully or not).
  int programBuilds() const { return programBuilds_; }
  const std::string& compileLog() const { return compileLog_; }
  const std::string& linkLog() const { return linkLog_; }
  unsigned program() const { return program_; }
  unsigned shader() const { return shader_; }
  std::array<unsigned, 2> generatedTextures() const { return generated_; }
  unsigned referenceTexture() const { return texRef_; }
  unsigned indexTexture() const { return texIndex_; }

private:
  int switchProgram();
  void deleteProgram();
  void drawProgram();
  void drawQuad();

  bool ready_ = false; // the context had what the renderer needs
  bool usesPlanes_ = false;
  int technique_ = 0;
  int builtTechnique_ = kNone;
  int programBuilds_ = 0;

  std::array<unsigned, 2> generated_{};
  unsigned texRef_ = 0;
  unsigned texIndex_ = 0;

  unsigned program_ = 0;
  unsigned shader_ = 0;
  int texRefLocation_ = -1;
  int texIndexLocation_ = -1;
  int winSizeLocation_ = -1;
  int focusLocation_ = -1;
  int viewScaleLocation_ = -1;
  int fAnLocation_ = -1;
  std::string compileLog_;
  std::string linkLog_;

  std::array<std::unique_ptr<VX_OGLShade>, 12> programs_;
};

} // namespace parallaxa
