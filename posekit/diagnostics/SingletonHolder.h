#pragma once
// Lazily created process-wide objects of the diagnostics layer, destroyed at
// exit in the order of their lifetime policy's longevity (smallest first), so
// that the logger and the clocks outlive the objects that use them while those
// are destroyed. This family keeps its own tracker list and creation mutex,
// apart from the foundation's singletons.
//
// Thread-safe: creation is serialised by one process-wide recursive mutex, the
// ready object is read without locking. Destruction runs at exit, single-threaded.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Pattern::Singleton {

// Lifetime policies: each fixes the longevity under which its objects go.
template <std::uint32_t Longevity, bool ComesBack = false>
struct LifetimePolicy {
  static constexpr std::uint32_t longevity = Longevity;
  /// Made again when used after its destruction.
  static constexpr bool phoenix = ComesBack;
};
struct Default : LifetimePolicy<0x80000000u> {};
struct Lifetime : LifetimePolicy<0xB0000000u> {};
struct BeforeCritical : LifetimePolicy<0xD0000000u> {};
struct Critical : LifetimePolicy<0xE0000000u> {};
struct AfterCritical : LifetimePolicy<0xF0000000u> {};
/// Goes last, and comes back when used after its destruction.
struct Phoenix : LifetimePolicy<0xFFFFFFFFu, true> {};

namespace Detail {

class LifetimeTracker {
public:
  explicit LifetimeTracker(std::uint32_t longevity) : longevity(longevity) {}
  // May throw: a destroyer refuses a second destruction.
  virtual ~LifetimeTracker() noexcept(false);
  LifetimeTracker(const LifetimeTracker&) = delete;
  LifetimeTracker& operator=(const LifetimeTracker&) = delete;

  const std::uint32_t longevity;
};

/// Calls the holder's destroy function for its object.
template <class T>
struct Adapter {
  void (*destroyer)();
  void operator()(T*) const { destroyer(); }
};

template <class T, class Destroyer>
class ConcreteLifetimeTracker : public LifetimeTracker {
public:
  ConcreteLifetimeTracker(std::uint32_t longevity, T* object, Destroyer destroyer)
      : LifetimeTracker(longevity), _object(object), _destroyer(destroyer)
  {
  }
  ~ConcreteLifetimeTracker() noexcept(false) override { _destroyer(_object); }

private:
  T* _object;
  Destroyer _destroyer;
};

/// The one recursive mutex that serialises the creation of every holder's
/// object; other objects read a holder's state under it.
/// It is never destroyed, so objects destroyed at exit may still take it.
std::recursive_mutex& creationMutex();

/// Scoped hold of the creation mutex.
class CreationLock {
public:
  CreationLock();
  ~CreationLock();
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;
};

/// Room for one more tracker. Throws std::bad_alloc.
void growTrackerArray();
/// Inserts by longevity (largest first, equal ones in insertion order) and
/// registers the at-exit function once. Requires: growTrackerArray was called.
void insertLifetimeTracker(LifetimeTracker* tracker);
/// The at-exit function: deletes the trackers from the smallest longevity up,
/// the newest first among equal ones, until none is left.
void destroyAllTrackers();
[[noreturn]] void throwDeadReference();
[[noreturn]] void throwAlreadyCreating();
[[noreturn]] void throwAlreadyDestroyed();

} // namespace Detail

/// The process-wide T, created with new on first use.
template <class T, class Policy>
class SingletonHolder {
public:
  /// The object, created on first use. Throws std::logic_error "Dead Reference
  /// Detected" after its destruction (a Phoenix object is made again), "Already
  /// creating instance of class" when T's constructor asks for its own object,
  /// and whatever T's constructor throws (the holder then stays empty).
  static T& instance()
  {
    if (T* object = _instance.load(std::memory_order_acquire))
      return *object;
    makeInstance();
    return *_instance.load(std::memory_order_acquire);
  }

  /// The object, created on first use; null while it is being made (on the
  /// thread making it: other threads wait for it) and after its destruction,
  /// also for a Phoenix object. Once made it is reached without the creation
  /// mutex, so a caller holding a lock of its own never waits for a thread
  /// that is making some other object.
  static T* availableInstance()
  {
    if (T* object = _instance.load(std::memory_order_acquire))
      return object;
    Detail::CreationLock lock;
    if (_destroyed || _creating)
      return nullptr;
    return &instance();
  }

  // State of the holder; read under Detail::creationMutex() to act on it.
  static bool isDestroyed() { return _destroyed; }
  static bool isCreating() { return _creating; }
  static bool exists() { return _instance.load(std::memory_order_acquire) != nullptr; }

private:
  static void makeInstance()
  {
    Detail::CreationLock lock;
    if (_instance.load(std::memory_order_relaxed))
      return;
    if (_destroyed) {
      if (!Policy::phoenix)
        Detail::throwDeadReference();
      _destroyed = false;
    }
    createInstance();
    T* object = _instance.load(std::memory_order_relaxed);
    using Tracker = Detail::ConcreteLifetimeTracker<T, Detail::Adapter<T>>;
    Detail::growTrackerArray();
    Detail::insertLifetimeTracker(
        new Tracker(Policy::longevity, object, Detail::Adapter<T>{&destroySingleton}));
  }

  static void createInstance()
  {
    if (_creating)
      Detail::throwAlreadyCreating();
    _creating = true;
    T* object = nullptr;
    try {
      object = new T;
    } catch (...) {
      _creating = false;
      throw;
    }
    _instance.store(object, std::memory_order_release);
    _creating = false;
  }

  static void destroySingleton()
  {
    T* object = _instance.load(std::memory_order_relaxed);
    if (_destroyed || !object)
      Detail::throwAlreadyDestroyed();
    delete object;
    _instance.store(nullptr, std::memory_order_release);
    _destroyed = true;
  }

  static inline std::atomic<T*> _instance{nullptr};
  static inline bool _destroyed = false;
  static inline bool _creating = false;
};

} // namespace Pattern::Singleton
