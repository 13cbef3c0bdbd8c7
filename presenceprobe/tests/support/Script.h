#pragma once
// For tests of modal dialogs: steps that run while a dialog's own event loop
// runs.

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

namespace presenceprobe_testing {

// Steps run one after the other while a modal dialog runs: each is tried
// every 20 ms until it answers true.
class Script : public QObject
{
public:
  using Step = std::function<bool()>;
  explicit Script(std::vector<Step> steps) : steps_(std::move(steps))
  {
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (next_ < steps_.size() && steps_[next_]())
        ++next_;
    });
    timer_.start(20);
  }
  bool finished() const { return next_ == steps_.size(); }

private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QTimer timer_;
};

} // namespace presenceprobe_testing
