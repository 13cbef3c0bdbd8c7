// The load and unload notifications of libposekit40.so; compiled into the
// shared library only.
#include "posekit/api/ApiLibrary.h"
#include "posekit/api/LibraryStartup.h"

namespace {

__attribute__((constructor)) void onLibraryLoad() { ov::miravue::startLibrary(); }

// At the process's exit the interface was quit (by the client, or by the exit hook) and
// the Qt application is left to Qt; when a client unloads the library, whatever it left
// goes now, before the library's statics and singletons do.
__attribute__((destructor)) void onLibraryUnload()
{
  if (!ov::miravue::processExiting())
    ov::miravue::releaseInterfaceForUnload();
  ov::miravue::stopLibrary();
}

} // namespace
