#include "presenceprobe/ParallaxaClient.h"

#include "presenceprobe/ResourceManager.h"

#include <dlfcn.h>

#include <cstdio>

namespace presenceprobe {

namespace {

// The library's answers without a server.
constexpr int kNoServer = 100;
constexpr float kNoServerAddend = 100.0f;

template <typename Function> void bindExport(void* library, const char* name, Function& function)
{
  function = reinterpret_cast<Function>(dlsym(library, name));
}

} // namespace

const char* const ParallaxaClient::kExportNames[8] = {
    "VXInitCamera", "VXSetFixedPoint", "VXGetTrackState", "VXSetWinPos", "VXStartIC",
    "VXCloseCamera",
    // float VXGetxoffadd() and int VXSetxoffadd(float), decorated.
    "_Z12VXGetxoffaddv", "_Z12VXSetxoffaddf"};

ParallaxaClient::ParallaxaClient(QString path) : path_(std::move(path)) {}

ParallaxaClient::~ParallaxaClient()
{
  if (library_ != nullptr)
    dlclose(library_);
}

void ParallaxaClient::bind()
{
  if (tried_)
    return;
  tried_ = true;
  QString path = path_;
  if (path.isEmpty()) {
    path = libraryFolder() + QStringLiteral("libParallaxa.so");
    library_ = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library_ == nullptr)
      library_ = dlopen("libParallaxa.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  } else {
    library_ = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  }
  if (library_ == nullptr) {
    std::fprintf(
        stderr,
        "Calibrix: the stereo display library cannot be loaded (%s); tracking is unavailable\n",
        dlerror());
    return;
  }
  bindExport(library_, kExportNames[0], initCamera_);
  bindExport(library_, kExportNames[1], setFixedPoint_);
  bindExport(library_, kExportNames[2], getTrackState_);
  bindExport(library_, kExportNames[3], setWinPos_);
  bindExport(library_, kExportNames[4], startIC_);
  bindExport(library_, kExportNames[5], closeCamera_);
  bindExport(library_, kExportNames[6], getXoffadd_);
  bindExport(library_, kExportNames[7], setXoffadd_);
  if (!IsBound())
    std::fprintf(stderr,
                 "Calibrix: the stereo display library lacks its tracking exports; tracking is "
                 "unavailable\n");
}

bool ParallaxaClient::IsBound()
{
  bind();
  return initCamera_ && setFixedPoint_ && getTrackState_ && setWinPos_ && startIC_ &&
         closeCamera_ && getXoffadd_ && setXoffadd_;
}

int ParallaxaClient::VXInitCamera(int comFlags, int classContext, int extendedInitialisation)
{
  return IsBound() ? initCamera_(comFlags, classContext, extendedInitialisation) : kNoServer;
}

int ParallaxaClient::VXSetFixedPoint(unsigned on)
{
  return IsBound() ? setFixedPoint_(on) : kNoServer;
}

bool ParallaxaClient::VXGetTrackState()
{
  return IsBound() ? getTrackState_() : true;
}

int ParallaxaClient::VXSetWinPos(float left, float top, float right, float bottom, unsigned format)
{
  return IsBound() ? setWinPos_(left, top, right, bottom, format) : kNoServer;
}

int ParallaxaClient::VXStartIC(int on)
{
  return IsBound() ? startIC_(on) : 0;
}

int ParallaxaClient::VXCloseCamera()
{
  return IsBound() ? closeCamera_() : kNoServer;
}

float ParallaxaClient::VXGetxoffadd()
{
  return IsBound() ? getXoffadd_() : kNoServerAddend;
}

int ParallaxaClient::VXSetxoffadd(float value)
{
  return IsBound() ? setXoffadd_(value) : kNoServer;
}

TrackingClient& parallaxaClient()
{
  static ParallaxaClient client;
  return client;
}

} // namespace presenceprobe
