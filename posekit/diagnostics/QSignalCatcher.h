#pragma once
// Catches one Qt signal of a watched Qt object and sends a typed signal with
// the watched object as its argument, so that a typed slot hears of a Qt
// event:
//
//   Pattern::QSignalCatcher catcher(widget, SIGNAL(destroyed()), onGone);
//
// Threading: the Qt connection is automatic, so the typed slot runs on the
// emitting thread when that is the catcher's thread, else later from the
// catcher's thread's event loop; it runs with the catcher's signal locked.
// An error of the typed slot is logged as a warning, not passed into Qt.
// Destroy the catcher on its own thread.
//
// Ownership: the watched object is not owned and may go first (its
// connection then goes with it). The typed slot stays connected until the
// catcher or the slot goes.

#include "posekit/foundation/Signal.h"

#include <QObject>

namespace Pattern {

class QSignalCatcher : public QObject
{
  Q_OBJECT

public:
  using CaughtSignal = ov::pattern::signalslot::Signal<void(QObject*)>;
  using CaughtSlot = ov::pattern::signalslot::Slot<void(QObject*)>;

  /// - watched, qtSignal: the object and its signal in Qt's string form
  ///   ("2destroyed()", as SIGNAL(destroyed()) gives it).
  /// - requires: watched and qtSignal are not null and the signal exists on
  ///   the object; else Debug::FatalProgramError (null) or Debug::ProgramError
  ///   "Unable to connect to the Qt signal " + qtSignal.
  QSignalCatcher(QObject* watched, const char* qtSignal, const CaughtSlot& slot);
  /// Disconnects the typed slots, then the Qt connection goes.
  ~QSignalCatcher() override;
  QSignalCatcher(const QSignalCatcher&) = delete;
  QSignalCatcher& operator=(const QSignalCatcher&) = delete;

public Q_SLOTS:
  /// Sends the typed signal with the watched object.
  void slot();

private:
  QObject* const _watched;
  CaughtSignal _caught;
};

} // namespace Pattern
