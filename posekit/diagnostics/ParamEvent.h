#pragma once
// The event that carries a parameter change to a control panel's thread.
//
// Parameters change on worker threads while their widgets live on the user
// interface thread: a panel that hears `changed` (kind ValueChanged) or
// `stateChanged` (kind StateChanged) on another thread posts this event to
// itself, and Qt delivers it on the panel's thread and deletes it afterwards.
// The parameter is not owned and must outlive the event.

#include <QEvent>

namespace Property {

class ParameterBase;

class ParamEvent : public QEvent
{
public:
  /// The event type of every parameter event.
  static constexpr QEvent::Type kType = static_cast<QEvent::Type>(2001);

  enum Kind : int {
    ValueChanged = 0, ///< the value (or an enumeration's entry list) changed
    StateChanged = 1, ///< the active, hidden or read-only flag changed
  };

  ParamEvent(int kind, ParameterBase* parameter) : QEvent(kType), _kind(kind), _parameter(parameter)
  {
  }

  int kind() const { return _kind; }
  ParameterBase* parameter() const { return _parameter; }

private:
  int _kind;
  ParameterBase* _parameter;
};

} // namespace Property
