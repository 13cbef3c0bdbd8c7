#pragma once
// Access to an object's recursive mutex, for code that locks the object from
// outside (parameter parents and parameters, property owners, worker threads).

namespace ov::thread {
class Mutex;
}

namespace Thread {

class Lockable {
public:
  virtual ~Lockable() = default;
  virtual ov::thread::Mutex& mutex() = 0;
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

} // namespace Thread
