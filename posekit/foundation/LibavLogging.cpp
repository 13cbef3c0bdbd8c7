/*
 * Decodes the line as UTF-8 for OV_LOG, which converts it only when the level passes.
 */
#include "posekit/foundation/LibavLogging.h"

#include "posekit/foundation/Logging.h"

#include <QtCore/QString>

namespace ov::debug::log {

void logLibavMessage(int level, const char* line)
{
  OV_LOG(level, ov::string::String(QString::fromUtf8(line)));
}

} // namespace ov::debug::log
