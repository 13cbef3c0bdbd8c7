/*
 * Filters an engine's frame records by object id and writes the rest to a text table and to binary
 * logs. The constructor prepares the folder and files; each emission on the connected slot then
 * runs receiveEOD, which writes one filtered copy to both outputs.
 */
#include "posekit/engines/EODCallbackLogger.h"

#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/engines/detail/SelectedRecords.h"
#include "posekit/outputdata/EngineOutputData.h"

#include <QtCore/QString>

namespace ov::engine {

// The slot calls back through this object's address. It is made before the files are open, but no
// frame reaches it until a caller connects slot().
EODCallbackLogger::EODCallbackLogger(const std::vector<std::uint8_t>& object_ids, bool recursive,
                                     const std::string& folder)
    : _objectIds(object_ids), _recursive(recursive),
      _slot(std::make_unique<EngineInterface::OutputDataSlot>(this, &EODCallbackLogger::receiveEOD))
{
  if (!IO::FileUtils::checkPath(QString::fromStdString(folder), true))
    throw Debug::Error<IO::AbstractSaveable>("LoadSaveError", "Could not create path", folder,
                                             DEBUG_CODE_LOCATION);
  _fileWriter.newLogFiles(_objectIds, ov::string::String(folder), ov::string::String(), kStreamBufferSize);
  // Other processes may read the table while it grows: Linux does not lock open files.
  _textStream.open(folder + "/eod.txt", std::ios::out | std::ios::trunc);
}

EODCallbackLogger::~EODCallbackLogger()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  _slot.reset();
  // The slot is already gone, so no later emission can reach files that are closed.
  _fileWriter.closeAll();
  _textStream.close();
  DEBUG_DESTRUCTOR_GUARD_END
}

void EODCallbackLogger::receiveEOD(const EngineInterface::EODAndImage& frame)
{
  if (!frame.outputData)
    return;
  const std::shared_ptr<ov::eod::EngineOutputData> kept =
      detail::selectedRecords(*frame.outputData, _objectIds, _recursive);
  // True after a failed write as well as a failed open, and nothing here clears it: the table then
  // stops for good while the binary logs go on.
  if (!_textStream.fail()) {
    if (!_headerWritten) {
      kept->writeColumnNames(_textStream);
      _textStream << std::endl;
      _headerWritten = true;
    }
    kept->writeValues(_textStream);
    _textStream << std::endl;
  }
  // Comes last, so if it throws, the frame's text row has already been handled.
  _fileWriter.write(*kept);
}

} // namespace ov::engine
