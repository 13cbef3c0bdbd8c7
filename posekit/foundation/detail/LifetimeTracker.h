#pragma once
// Destruction records of the process-wide singletons (folder-private).
//
// Records are kept sorted by descending longevity; one at-exit handler
// destroys them from the smallest longevity upwards, among equal longevities
// the one registered last first.

#include <cstdint>

namespace ov::pattern::singleton::detail {

/// A record of one object to destroy at exit.
class LifetimeTracker
{
public:
  explicit LifetimeTracker(std::uint32_t longevity) : m_longevity(longevity) {}
  LifetimeTracker(const LifetimeTracker&) = delete;
  LifetimeTracker& operator=(const LifetimeTracker&) = delete;
  virtual ~LifetimeTracker();

  std::uint32_t longevity() const { return m_longevity; }

private:
  std::uint32_t m_longevity;
};

/// Calls a function without arguments: the holder's own destruction.
class Adapter
{
public:
  explicit Adapter(void (*function)()) : m_function(function) {}
  void operator()(void*) const { m_function(); }

private:
  void (*m_function)();
};

/// Destroys its object through the destroyer when the record is deleted.
template <class T, class Destroyer>
class ConcreteLifetimeTracker final : public LifetimeTracker
{
public:
  ConcreteLifetimeTracker(std::uint32_t longevity, T* object, Destroyer destroyer)
      : LifetimeTracker(longevity), m_object(object), m_destroyer(destroyer)
  {
  }
  ~ConcreteLifetimeTracker() override { m_destroyer(m_object); }

private:
  T* m_object;
  Destroyer m_destroyer;
};

/// Makes room for one more record; throws std::bad_alloc, changing nothing,
/// when there is none. The caller holds the singleton mutex.
void reserveTracker();

/// Inserts a record (ownership passes) after `reserveTracker`, and registers
/// the at-exit handler on the first call. Never throws.
void insertTracker(LifetimeTracker* tracker) noexcept;

/// Schedules `destroyer(object)` for process exit in the place its longevity
/// gives. Throws std::bad_alloc when the record cannot be kept; the object is
/// then never destroyed.
template <class T, class Destroyer>
void setLongevity(T* object, std::uint32_t longevity, Destroyer destroyer)
{
  reserveTracker();
  insertTracker(new ConcreteLifetimeTracker<T, Destroyer>(longevity, object, destroyer));
}

} // namespace ov::pattern::singleton::detail
