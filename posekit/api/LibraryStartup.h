#pragma once
// The tracking library's own start-up and its reverse.
//
// The shared library runs startLibrary when it is loaded and stopLibrary when it
// is unloaded (library/LibraryEntry.cpp); programs that link the static
// libraries may call them themselves. Each runs once: a second call does
// nothing, and stopLibrary undoes only a start that happened.
//
// The steps run in this fixed order; each owner keeps its tables as constants
// or function-local statics, so the order is this function's alone. Last of
// all come the C interface's registries that exist from load.
//
// Not thread-safe against each other: called from the loader's notification or
// before the program starts its threads.

namespace ov::miravue {

void startLibrary();
void stopLibrary();

/// Whether startLibrary has run and stopLibrary has not.
bool libraryStarted() noexcept;

} // namespace ov::miravue
