#pragma once
// The tracking library's own start-up and its reverse.
//
// The shared library runs startLibrary when it is loaded and stopLibrary when it
// is unloaded (library/LibraryEntry.cpp); programs that link the static
// libraries may call them themselves. Each runs once: a second call does
// nothing, and stopLibrary undoes only a start that happened.
//
// startLibrary, in this order:
//   1. the crash handler and the terminate hook that stands for the
//      unexpected handler;
//   2. the logging level, read once from OV_LOGGING_LEVEL;
//   3. the output record types, known to the record factory;
//   4. the embedded resource trees, in libraryResourceRoots()'s order;
//   5. the file-name table of the output-data files;
//   6. the C interface's registries that exist from load;
//   7. FFmpeg's notes on the movies the library reads, sent to the run log
//      (platform/movie/LibavMessages.h) rather than the client's standard error.
// stopLibrary gives FFmpeg's notes back to its default sink, unregisters the
// trees and puts back the signal actions and the terminate handler that were in
// place before step 1, so that a process that unloads the library never enters
// a handler that is gone.
//
// Every owner keeps its tables as constants or function-local statics, and no
// object at namespace scope depends on another file's, so the order is this
// function's alone. What the start-up leaves to first use: the profile
// consumer types and the other name tables (constants), the camera
// field-of-view table, the GPU device lock registry and kernel trees (the GPU
// layer registers those while its runtime exists), the overlay saver and the
// memory pools.
//
// Not thread-safe against each other: called from the loader's notification or
// before the program starts its threads. Nothing here starts a thread, opens a
// file or calls an exported function.

#include <span>

namespace ov::io {
class EmbeddedResourceRoot;
}

namespace ov::miravue {

void startLibrary();
void stopLibrary();

/// Whether startLibrary has run and stopLibrary has not.
bool libraryStarted() noexcept;

using ResourceRootFunction = const ov::io::EmbeddedResourceRoot& (*)();

/// The roots of the library's resource trees, in the order of registration:
/// the shape models, the eye models, the mouth model, the eyebrow model, the
/// mouth contour tables, the trigger configurations, the default head mesh,
/// the head pose trigger's model and the search prefill.
std::span<const ResourceRootFunction> libraryResourceRoots() noexcept;

} // namespace ov::miravue
