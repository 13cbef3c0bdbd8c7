#pragma once
// Small integer ids and names of the process's threads.
//
// Ids are 1, 2, 3, ... in the order of first registration and are never
// reused; the names of ended threads stay available. A thread that was never
// registered gets an id under a default name ("Thread " and its identity) the
// first time it asks for its id (every log call to a connected slot does);
// a later threadStarted on that thread gives that id the thread's name.
// threadStarted also shows the name to the system (debuggers, top -H), cut
// to 15 bytes; the main thread keeps its system name, which is the process's
// name in process listings.
//
// Thread-safe: lookups run in parallel, registrations one at a time. The
// registry never logs while it holds its lock, so log slots may ask for ids.
// Created on first use, deleted at exit; after that ids are 0.

#include "posekit/foundation/String.h"

namespace ov::thread {

inline constexpr int INVALID_THREAD_ID = 0;

class ThreadRegistry
{
public:
  /// Registers the calling thread as the main thread under the name "Main".
  /// requires: no main thread yet, and no other thread registered before.
  static int registerMainThread();
  /// Registers the calling thread under name.
  /// requires: the thread is not registered, or only under its default name.
  static int threadStarted(const ov::string::String& name);
  /// Unregisters the calling thread; its id and name stay. Does nothing for a
  /// thread that is not registered (one whose threadStarted failed).
  static void threadEnded();
  /// The calling thread's id, registering it under its default name if needed.
  static int threadId();
  /// "<UnregisteredThread>" for 0.
  /// requires: "thread_id > 0 && thread_id - 1 < _identifiers.size()" otherwise.
  static ov::string::String name(int thread_id);
  static bool isMainThread();
  /// How many ids have been given out (the highest id).
  static int threadCount();
};

} // namespace ov::thread
