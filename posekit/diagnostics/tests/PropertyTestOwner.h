#pragma once
// A property owner for the property tests: a recursive lock and a value
// handler that write what happens, in order, to a journal that may outlive
// the owner.

#include "posekit/diagnostics/Lockable.h"
#include "posekit/diagnostics/Property.h"
#include "posekit/diagnostics/PropertyOwner.h"
#include "posekit/foundation/Mutex.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class Journal
{
public:
  void add(const std::string& event)
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back(event);
  }
  std::vector<std::string> take()
  {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> events;
    events.swap(_events);
    return events;
  }

private:
  std::mutex _mutex;
  std::vector<std::string> _events;
};

class TestOwner : public PropertyPack::PropertyOwner, public Thread::Lockable
{
public:
  explicit TestOwner(const std::string& name,
                     std::shared_ptr<Journal> journal = std::make_shared<Journal>())
      : PropertyOwner(name), journal(std::move(journal))
  {
  }

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override
  {
    _mutex.lock();
    journal->add("lock");
  }
  void unlock() override
  {
    journal->add("unlock");
    _mutex.unlock();
  }
  /// Notes whether the owner's lock is held; throws when asked to.
  void onValueChanged()
  {
    journal->add(_mutex.count() > 0 ? "handler (owner locked)" : "handler (owner NOT locked)");
    if (throwFromHandler)
      throw std::runtime_error("handler failed");
  }

  PropertyPack::PropertyBinding binding()
  {
    return {this, &TestOwner::lock, &TestOwner::unlock, &TestOwner::onValueChanged};
  }

  /// How many levels of the owner's lock the calling thread holds.
  int lockCount() const { return _mutex.count(); }

  std::shared_ptr<Journal> journal;
  bool throwFromHandler = false;

private:
  ov::thread::Mutex _mutex;
};

} // namespace testing_support
