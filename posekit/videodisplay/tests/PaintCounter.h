#pragma once
// Counts the paint events that reach a widget (they come before its paint runs); the count
// may be read from any thread.

#include <QEvent>
#include <QObject>

#include <atomic>

namespace display_testing {

class PaintCounter : public QObject
{
public:
  explicit PaintCounter(QObject& widget) { widget.installEventFilter(this); }
  int count() const { return _count.load(); }

protected:
  bool eventFilter(QObject*, QEvent* event) override
  {
    if (event->type() == QEvent::Paint)
      ++_count;
    return false;
  }

private:
  std::atomic<int> _count{0};
};

} // namespace display_testing
