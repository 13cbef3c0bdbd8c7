#pragma once
// ov::engine::EODCallbackLogger: writes an engine's per-frame output records to files
// while the engine runs: one binary log file per selected object id (through
// ov::eod::io::EngineOutputDataFileWriter, "<folder>/<name>.fll") and the text table
// "<folder>/eod.txt", a line of column names from the first frame and then one line of
// values per frame. It is no pipe processor: its slot is connected to an engine's
// outputDataSignal (the offline file tracker connects it with the direct policy), so it
// receives what the output-data listener emits.
//
// Of each frame it keeps the records whose object ids are listed (inside them too when
// recursive), in both the text and the binary files; the choice is made on a copy, so
// the frame's shared record keeps its marks for the other receivers of the signal.
// The header is written once: later frames whose kept records differ still write
// their own values under it. When "eod.txt" cannot be opened, the binary files are
// still written.
//
// Threading: receiveEOD runs on the emitting thread (the engine's end-point thread,
// under the output-data listener's lock); the logger has no lock of its own. The
// destructor disconnects the slot first and must not run on that thread during an
// emission.

#include "posekit/engines/EngineInterface.h"
#include "posekit/outputdata/EngineOutputDataFileWriter.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ov::engine {

class EODCallbackLogger
{
public:
  static constexpr std::size_t kStreamBufferSize = 32768;

  /// Makes the folder with its missing parents and opens the files (truncating them).
  /// - throws Debug::Error<IO::AbstractSaveable> "LoadSaveError", "Could not create
  ///   path", details the folder, when it cannot be made; nothing is opened.
  /// - the file writer's errors for an empty or repeated id list or a file that cannot
  ///   be opened (EngineOutputDataFileWriter::newLogFiles).
  EODCallbackLogger(const std::vector<std::uint8_t>& object_ids, bool recursive, const std::string& folder);
  EODCallbackLogger(const EODCallbackLogger&) = delete;
  EODCallbackLogger& operator=(const EODCallbackLogger&) = delete;
  /// Disconnects the slot from every signal, then closes every file; a failure is logged
  /// as a warning, never passed on.
  ~EODCallbackLogger();

  /// For connecting to an engine's outputDataSignal; lives as long as the logger.
  EngineInterface::OutputDataSlot& slot() { return *_slot; }

  /// Writes the frame; a frame without output data writes nothing.
  /// - the file writer's "Failed to write to stream." (every binary file is then closed).
  void receiveEOD(const EngineInterface::EODAndImage& frame);

private:
  ov::eod::io::EngineOutputDataFileWriter _fileWriter;
  std::ofstream _textStream;
  const std::vector<std::uint8_t> _objectIds;
  const bool _recursive;
  bool _headerWritten = false;
  std::unique_ptr<EngineInterface::OutputDataSlot> _slot;
};

} // namespace ov::engine
