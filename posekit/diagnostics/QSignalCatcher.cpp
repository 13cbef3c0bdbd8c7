#include "posekit/diagnostics/QSignalCatcher.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/detail/SlotCall.h"

#include <string>

namespace Pattern {

QSignalCatcher::QSignalCatcher(QObject* watched, const char* qtSignal, const CaughtSlot& slot)
    : QObject(nullptr), _watched(watched)
{
  DEBUG_PRECONDITION(watched != nullptr && qtSignal != nullptr);
  if (!QObject::connect(watched, qtSignal, this, SLOT(slot()), Qt::AutoConnection))
    throw Debug::ProgramError("QSignalCatcher", "Unable to connect to the Qt signal ",
                              std::string(qtSignal), DEBUG_CODE_LOCATION);
  _caught.connect(slot, ov::pattern::signalslot::policy::DirectConnection());
}

QSignalCatcher::~QSignalCatcher()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  _caught.disconnectAll();
  DEBUG_DESTRUCTOR_GUARD_END
}

void QSignalCatcher::slot()
{
  // Called from inside Qt, often from the watched object's destructor: an
  // error of a typed slot is logged, not passed on.
  PATTERN_RUN_SLOT_CALL([this] { _caught.send(_watched); }, "QSignalCatcher");
}

} // namespace Pattern
