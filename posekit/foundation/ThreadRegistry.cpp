/*
 * Gives threads small ids and keeps their names in one process-wide Registry, which the static
 * ThreadRegistry methods fetch on each call. A map leads from a live thread's boost id to its
 * small id, and a vector from the small id to the name; ending a thread removes the map entry
 * alone, so its name can still be looked up. Lookups hold the mutex in shared mode, changes in
 * exclusive mode. Once the Registry is deleted at exit, the methods find a null pointer and return
 * a fallback such as id 0.
 */
#include "posekit/foundation/ThreadRegistry.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Logging.h"
#include "platform/threadname/ThreadName.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <vector>

namespace ov::thread {
namespace {

using ov::string::String;

String defaultName(const boost::thread::id& id)
{
  std::ostringstream text;
  text << "Thread " << id;
  return String(text.str());
}

class Registry
{
public:
  int registerThread(const boost::thread::id& boost_thread_id, const String& name,
                     bool is_main_thread)
  {
    std::unique_lock<std::shared_mutex> lock(_mutex);
    return registerThreadNoLock(boost_thread_id, name, is_main_thread);
  }

  void unregisterThread(const boost::thread::id& boost_thread_id)
  {
    std::unique_lock<std::shared_mutex> lock(_mutex);
    _boost_thread_map.erase(boost_thread_id);
  }

  /// INVALID_THREAD_ID for a thread without an entry, which this does not make.
  int registeredId(const boost::thread::id& boost_thread_id) const
  {
    std::shared_lock<std::shared_mutex> lock(_mutex);
    const auto it = _boost_thread_map.find(boost_thread_id);
    return it != _boost_thread_map.end() ? it->second : INVALID_THREAD_ID;
  }

  // Tries under the shared lock first, so that the usual case, a known thread, does not block
  // other lookups. A std::shared_mutex cannot turn a shared lock into an exclusive one, so the
  // first lock is released and the lookup repeated, since the map may have changed in between.
  int threadId(const boost::thread::id& boost_thread_id)
  {
    {
      std::shared_lock<std::shared_mutex> lock(_mutex);
      const auto it = _boost_thread_map.find(boost_thread_id);
      if (it != _boost_thread_map.end())
        return it->second;
    }
    std::unique_lock<std::shared_mutex> lock(_mutex);
    const auto it = _boost_thread_map.find(boost_thread_id);
    if (it != _boost_thread_map.end())
      return it->second;
    return registerThreadNoLock(boost_thread_id, defaultName(boost_thread_id), false);
  }

  String name(int thread_id) const
  {
    std::shared_lock<std::shared_mutex> lock(_mutex);
    if (thread_id == INVALID_THREAD_ID)
      return String("<UnregisteredThread>");
#pragma GCC diagnostic push
    // thread_id is positive when the comparison is reached.
#pragma GCC diagnostic ignored "-Wsign-compare"
    OV_PRECONDITION(thread_id > 0 && thread_id - 1 < _identifiers.size());
#pragma GCC diagnostic pop
    // Ids start at 1 and indices at 0, so id 3 reads element 2. The copy is made under the lock
    // because a registration may reallocate the vector.
    return _identifiers[thread_id - 1];
  }

  bool isMainThread(const boost::thread::id& boost_thread_id) const
  {
    std::shared_lock<std::shared_mutex> lock(_mutex);
    const auto it = _boost_thread_map.find(boost_thread_id);
    return it != _boost_thread_map.end() && it->second == _main_thread_id;
  }

  int threadCount() const
  {
    std::shared_lock<std::shared_mutex> lock(_mutex);
    return static_cast<int>(_identifiers.size());
  }

private:
  // The caller must hold _mutex exclusively. It is not recursive, so threadId, which has locked it
  // already, has to come here and not to registerThread.
  int registerThreadNoLock(const boost::thread::id& boost_thread_id, const String& name,
                           bool is_main_thread)
  {
    OV_PRECONDITION(boost_thread_id != boost::thread::id());
    OV_PRECONDITION(!is_main_thread || _main_thread_id == INVALID_THREAD_ID);
    // The one entry allowed is the calling thread's own, made for instance when it asked for its
    // id earlier. Ended threads have left the map and do not count here.
    OV_PRECONDITION(!is_main_thread || _boost_thread_map.empty() ||
                    (_boost_thread_map.size() == 1 &&
                     _boost_thread_map.begin()->first == boost_thread_id));
    int id = INVALID_THREAD_ID;
    const auto it = _boost_thread_map.find(boost_thread_id);
    if (it != _boost_thread_map.end()) {
      id = it->second;
      // A stored name equal to the default one marks an entry that threadId made, which may be
      // renamed and keeps its id. With any other name the thread was registered explicitly, and a
      // second registration trips the precondition.
      if (!(_identifiers[id - 1] == defaultName(boost_thread_id)))
        OV_PRECONDITION(false && "Thread already registered");
      _identifiers[id - 1] = name;
    } else {
      // The name goes in first, so the new size is the id: with two names stored, the third makes
      // the size 3 and gets id 3. Names must never be erased from the vector, or ids would repeat
      // and point at wrong names.
      _identifiers.push_back(name);
      id = static_cast<int>(_identifiers.size());
      _boost_thread_map.emplace(boost_thread_id, id);
    }
    if (is_main_thread)
      _main_thread_id = id;
    return id;
  }

  mutable std::shared_mutex _mutex;
  int _main_thread_id = INVALID_THREAD_ID;
  // Names by id - 1. Strings share their text, so equal names cost one copy.
  std::vector<String> _identifiers;
  std::map<boost::thread::id, int> _boost_thread_map;
};

std::once_flag g_created;
std::atomic<Registry*> g_registry{nullptr};

void deleteRegistry() { delete g_registry.exchange(nullptr, std::memory_order_acq_rel); }

// Null once the registry has been deleted at exit.
Registry* registry()
{
  // The once flag stays set after deleteRegistry has run, so a late call during exit loads null
  // and does not create a second Registry.
  std::call_once(g_created, [] {
    g_registry.store(new Registry, std::memory_order_release);
    std::atexit(&deleteRegistry);
  });
  return g_registry.load(std::memory_order_acquire);
}

} // namespace

int ThreadRegistry::registerMainThread()
{
  Registry* r = registry();
  if (!r)
    return INVALID_THREAD_ID;
  const String mainName("Main");
  const int id = r->registerThread(boost::this_thread::get_id(), mainName, true);
  OV_LOG(2, String("Main Thread '%1' has been registered (%2).").arg(mainName, String::number(id)));
  return id;
}

int ThreadRegistry::threadStarted(const String& name)
{
  Registry* r = registry();
  if (!r)
    return INVALID_THREAD_ID;
  ::platform::threadname::setCurrentThreadName(name.toUtf8());
  const int id = r->registerThread(boost::this_thread::get_id(), name, false);
  OV_LOG(2, String("Thread '%1' has been registered (%2).").arg(name, String::number(id)));
  return id;
}

void ThreadRegistry::threadEnded()
{
  Registry* r = registry();
  if (!r)
    return;
  const boost::thread::id self = boost::this_thread::get_id();
  // A thread without an entry (its registration failed) has nothing to end:
  // making one only to remove it would use up an id and log a stray line.
  const int id = r->registeredId(self);
  if (id == INVALID_THREAD_ID)
    return;
  // Log before removing the entry: a log slot that asks for the thread's id would otherwise
  // register the ending thread again, under a default name and a new id.
  OV_LOG(2, String("Thread '%1' has ended (%2).").arg(r->name(id), String::number(id)));
  r->unregisterThread(self);
}

int ThreadRegistry::threadId()
{
  Registry* r = registry();
  return r ? r->threadId(boost::this_thread::get_id()) : INVALID_THREAD_ID;
}

String ThreadRegistry::name(int thread_id)
{
  Registry* r = registry();
  return r ? r->name(thread_id) : String("<UnregisteredThread>");
}

bool ThreadRegistry::isMainThread()
{
  Registry* r = registry();
  return r && r->isMainThread(boost::this_thread::get_id());
}

int ThreadRegistry::threadCount()
{
  Registry* r = registry();
  return r ? r->threadCount() : 0;
}

} // namespace ov::thread
