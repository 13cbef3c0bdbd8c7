#pragma once
// Logs the engines' per-frame records into binary files, one file per kind
// of record: for each selected object id a file "<directory>/<name><suffix>.fll"
// receives, frame after frame, a root record (EngineOutputData) with that
// frame's number and its record of the id as the only sub-record, so that the
// file reads back with the record factory record by record.
//
// File names come from a process-wide table of object ids (10 "Timing", 11
// "Head", 15 "Eye", 16 "HeadV2", 19 "World", 20 "Features", 32 "Inertia",
// 34 "GPS", 35 "GPSV2", 36 "Custom_Events", 40 "EngineState", 43 "WorldV2",
// 91 "Face", 93 "FaceV2"), which setObjectIDFileName extends.
//
// Closed (no files) → newLogFiles → open → write for every frame → closeAll,
// a failed write or destruction → closed. Any failure while opening or
// writing closes every file.
//
// Threading: one writer serves one thread and takes no locks; the name table
// is shared by all writers and thread-safe.

#include "posekit/foundation/String.h"
#include "posekit/outputdata/EODError.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ov::eod {
class EngineOutputData;
}

namespace ov::eod::io {

class BufferedOutputFileStream;

/// A log file cannot be opened or written, or an object id has no file name.
class EngineOutputDataFileError : public EODError
{
public:
  explicit EngineOutputDataFileError(const std::string& message) : EODError(message) {}
  const char* errorName() const noexcept override;
};

class EngineOutputDataFileWriter
{
public:
  /// No files open.
  EngineOutputDataFileWriter();
  EngineOutputDataFileWriter(const EngineOutputDataFileWriter&) = delete;
  EngineOutputDataFileWriter& operator=(const EngineOutputDataFileWriter&) = delete;
  /// Closes every file.
  ~EngineOutputDataFileWriter();

  /// Opens (truncating) one file per listed id, in list order, each written
  /// through its own buffer of bufferSize bytes. The directory gets a "/"
  /// before the name unless it ends in "/" or "\"; an empty directory means
  /// the working folder. An id without a file name is skipped with a warning
  /// in the log.
  /// requires (std::invalid_argument, the writer unchanged): no file open
  /// ("files already open"); a list that is not empty ("the list of object
  /// IDs to log cannot be empty").
  /// Throws EngineOutputDataFileError "EngineOutputDataFileWriter::newLogFiles:
  /// duplicate object IDs" and "...: could not open file." with every file
  /// closed.
  void newLogFiles(const std::vector<std::uint8_t>& objectIds, const ov::string::String& directory,
                   const ov::string::String& suffix, std::size_t bufferSize);

  /// Appends the frame's record of each open file's id (found in the root
  /// record, else in its first face set) when it is there and valid; an
  /// invalid root record writes nothing. Each record goes to its file in one
  /// write.
  /// requires: open files ("no files are open").
  /// Throws EngineOutputDataFileError "Failed to write to stream." (and
  /// whatever serialising throws) with every file closed.
  void write(const EngineOutputData& record);

  /// Closes every file; a file whose last bytes cannot be written is named in
  /// a warning of the log.
  void closeAll();

  /// The file name of the id; EngineOutputDataFileError
  /// "EngineOutputDataFileWriter::objectIDToFileName - unknown object ID"
  /// when it has none.
  static ov::string::String objectIDToFileName(std::uint8_t id);
  /// Adds or replaces the file name of the id.
  static void setObjectIDFileName(std::uint8_t id, const ov::string::String& name);

private:
  struct OpenFile
  {
    ov::string::String name;
    std::unique_ptr<BufferedOutputFileStream> stream;
  };

  std::map<std::uint8_t, OpenFile> m_files;
};

} // namespace ov::eod::io
