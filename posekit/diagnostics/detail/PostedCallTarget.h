#pragma once
// Private to posekit/diagnostics: the Qt object that receives the posted slot
// calls of one QEventConnection, in the thread that made the connection.
//
// The connection may end on any thread, also while this object's thread runs
// one of its calls; the object must then outlive that delivery, and only its
// own thread may delete it while that thread's loop can still deliver to it.

#include <QObject>

#include <atomic>
#include <functional>

class QEvent;

namespace Pattern::detail {

class PostedCallTarget : public QObject
{
public:
  /// Without parent, of the calling thread.
  PostedCallTarget() = default;
  PostedCallTarget(const PostedCallTarget&) = delete;
  PostedCallTarget& operator=(const PostedCallTarget&) = delete;

  /// Ends delivery and lets the object go: calls still waiting are dropped
  /// (now, or when they come up), a call running now ends normally. The
  /// object is deleted at once on its own thread outside a delivery to it, or
  /// when its thread has finished; otherwise its thread deletes it, from its
  /// event loop or when the delivery that runs has ended. Any thread; once
  /// per object.
  static void release(PostedCallTarget* target);

protected:
  /// Runs the packaged call of a signal/slot event while delivery is open;
  /// deletes the object on the release request of another thread.
  void customEvent(QEvent* event) override;

private:
  ~PostedCallTarget() override = default;
  void deliver(const std::function<void()>& packagedCall);
  /// On its own thread: now, or once the running delivery has ended.
  void deleteWhenIdle();

  std::atomic<bool> _open{true};
  // Read and written by the object's own thread only: the deliveries to this
  // object now running, and whether it goes when the last one ends.
  int _delivering = 0;
  bool _released = false;
};

} // namespace Pattern::detail
