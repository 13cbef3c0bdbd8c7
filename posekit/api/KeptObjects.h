#pragma once
// The interface's process-wide objects (registries, callback tables, engine makers):
// made once on first use and never destroyed by the destructors of statics, which
// run at exit in no order of ours and may run after the singletons those objects
// need. ovAPIQuit empties them, or the exit hook does for a client that forgot
// (ApiLibrary.h); only when a client unloads the library are they freed, newest
// first, so that nothing of the unloaded library stays behind.
//
//   std::map<int, Thing>& things()
//   {
//     static auto& made = keptUntilUnload(new std::map<int, Thing>);
//     return made;
//   }
//
// Thread-safe: each object is made under its own function-local static; the list of
// them has a lock of its own.

#include <functional>

namespace ov::miravue {

/// Adds the deleter of a kept object to the list freed at unload.
void keepUntilUnload(std::function<void()> deleter);

/// Takes ownership of made until the library is unloaded; returns it.
template <class T>
T& keptUntilUnload(T* made)
{
  keepUntilUnload([made] { delete made; });
  return *made;
}

/// The unload's last step of the interface: every kept object deleted, newest first.
/// Nothing may use them afterwards. Never throws.
void freeKeptObjects() noexcept;

} // namespace ov::miravue
