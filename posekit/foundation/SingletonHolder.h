#pragma once
// Process-wide objects created on first use and destroyed at process exit in
// the order of their lifetime policy's longevity.
//
// Thread-safe: creation is serialised by one recursive mutex shared by every
// holder and re-checked under it, so each object is constructed once; after
// creation `instance` is one atomic pointer load (acquire) and no lock.
// Destruction runs in one at-exit handler on the exiting thread without a
// lock: worker threads must have ended by then.
//
// Failures are std::logic_error with fixed texts:
// - "Foundation library not initialized before Singleton was accessed":
//   first use before `ov::initializeFoundation` has finished;
// - "Dead Reference Detected": use after the object was destroyed at exit;
// - "Already creating instance of class": the object's constructor asked for
//   its own holder;
// - "Singleton already destroyed": a second destruction.

#include "posekit/foundation/detail/LifetimeTracker.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace ov::pattern::singleton {

namespace detail {

/// The one recursive mutex under which every holder creates its object.
std::recursive_mutex& singletonMutex();

/// Whether the foundation start-up has finished (acquire).
bool foundationInitialized() noexcept;

[[noreturn]] void throwNotInitialized();
[[noreturn]] void throwDeadReference();
[[noreturn]] void throwAlreadyCreating();
[[noreturn]] void throwAlreadyDestroyed();

} // namespace detail

namespace lifetime {

/// A lifetime of the given longevity: a larger one is destroyed later.
template <std::uint32_t Longevity>
struct ByLongevity
{
  static constexpr std::uint32_t longevity = Longevity;

  template <class T>
  static void scheduleDestruction(T* object, void (*destroy)())
  {
    detail::setLongevity(object, longevity, detail::Adapter(destroy));
  }
  [[noreturn]] static void onDeadReference() { detail::throwDeadReference(); }
};

/// Objects of an ordinary lifetime: destroyed before every Critical one.
struct Default : ByLongevity<0x80000000u>
{
};

/// Objects that outlive every Default one (the pools behind numeric storage).
struct Critical : ByLongevity<0xE0000000u>
{
};

} // namespace lifetime

/// Holder of the one `T` of the process (default-constructed on first use).
template <class T, class LifetimePolicy = lifetime::Default>
class SingletonHolder
{
public:
  SingletonHolder() = delete;

  /// The one instance, created on first use.
  /// - requires: the foundation is initialised (first use only).
  static T& instance()
  {
    if (T* object = s_instance.load(std::memory_order_acquire))
      return *object;
    makeInstance();
    return *s_instance.load(std::memory_order_acquire);
  }

private:
  static void makeInstance()
  {
    if (!detail::foundationInitialized())
      detail::throwNotInitialized();
    std::lock_guard<std::recursive_mutex> lock(detail::singletonMutex());
    if (s_instance.load(std::memory_order_relaxed))
      return;
    if (s_destroyed)
      LifetimePolicy::onDeadReference();
    createInstance();
    // A record that cannot be kept leaves the object alive and in use, only
    // never destroyed; the std::bad_alloc still reaches this one caller.
    LifetimePolicy::scheduleDestruction(s_instance.load(std::memory_order_relaxed),
                                        &destroySingleton);
  }

  static void createInstance()
  {
    if (s_creating)
      detail::throwAlreadyCreating();
    s_creating = true;
    T* object = nullptr;
    try {
      object = new T();
    } catch (...) {
      s_creating = false;
      throw;
    }
    s_instance.store(object, std::memory_order_release);
    s_creating = false;
  }

  static void destroySingleton()
  {
    T* object = s_instance.load(std::memory_order_relaxed);
    if (s_destroyed || !object)
      detail::throwAlreadyDestroyed();
    // Marked dead before the destructor runs, so that a destructor asking for
    // its own holder meets the dead reference, not a fresh object.
    s_destroyed = true;
    s_instance.store(nullptr, std::memory_order_release);
    delete object;
  }

  static inline std::atomic<T*> s_instance{nullptr};
  static inline bool s_creating = false;  // guarded by the singleton mutex
  static inline bool s_destroyed = false; // guarded by the singleton mutex
};

} // namespace ov::pattern::singleton
