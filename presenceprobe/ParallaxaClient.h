#pragma once
// The tracking client of libParallaxa.so, bound when first used: the library
// beside this one, else the one the system's library search finds. Without
// the library or one of its eight exports the client answers as the library
// does without a server (100, 100.0, true), after one line on standard error.
//
// Bound to the user-interface thread.

#include "presenceprobe/TrackingClient.h"

#include <QString>

namespace presenceprobe {

class ParallaxaClient final : public TrackingClient
{
public:
  /// The exports' names as the library's linker sees them: the six plain
  /// exports have C linkage, the two addend exports C++ linkage.
  static const char* const kExportNames[8];

  /// Binds the library at path (empty: the default places) on first use.
  explicit ParallaxaClient(QString path = QString());
  ~ParallaxaClient() override;

  /// Whether the library and all eight exports were found.
  bool IsBound();

  int VXInitCamera(int comFlags, int classContext, int extendedInitialisation) override;
  int VXSetFixedPoint(unsigned on) override;
  bool VXGetTrackState() override;
  int VXSetWinPos(float left, float top, float right, float bottom, unsigned format) override;
  int VXStartIC(int on) override;
  int VXCloseCamera() override;
  float VXGetxoffadd() override;
  int VXSetxoffadd(float value) override;

private:
  void bind();

  QString path_;
  bool tried_ = false;
  void* library_ = nullptr;
  int (*initCamera_)(int, int, int) = nullptr;
  int (*setFixedPoint_)(unsigned) = nullptr;
  bool (*getTrackState_)() = nullptr;
  int (*setWinPos_)(float, float, float, float, unsigned) = nullptr;
  int (*startIC_)(int) = nullptr;
  int (*closeCamera_)() = nullptr;
  float (*getXoffadd_)() = nullptr;
  int (*setXoffadd_)(float) = nullptr;
};

} // namespace presenceprobe
