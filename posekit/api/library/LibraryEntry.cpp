// The load and unload notifications of libposekit40.so; compiled into the
// shared library only.
#include "posekit/api/LibraryStartup.h"

namespace {

__attribute__((constructor)) void onLibraryLoad() { ov::miravue::startLibrary(); }

__attribute__((destructor)) void onLibraryUnload() { ov::miravue::stopLibrary(); }

} // namespace
