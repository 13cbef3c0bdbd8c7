/*
 * Splits each frame's tree of records over a set of open log files. Opening fills a map from
 * object id to file, each write looks up every id of that map in the frame and serialises a small
 * root record around what it finds, and closing empties the map. Whether the map is empty decides
 * which calls are allowed. The names come from one table shared by the whole process and are read
 * when a file is opened, so renaming an id affects later openings only.
 */
#include "posekit/outputdata/EngineOutputDataFileWriter.h"

#include "posekit/foundation/Logging.h"
#include "posekit/outputdata/BufferedOutputFileStream.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"

#include <mutex>
#include <optional>

namespace ov::eod::io {

namespace {

using ov::string::String;

constexpr const char* kEngineOutputDataFileWriterSource = "eod\\io\\engineoutputdatafilewriter";

// The built-in names go in on the first access, whether that is find or set, so they cannot
// overwrite a name that was set earlier.
class FileNameTable
{
public:
  std::optional<String> find(std::uint8_t id)
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = names().find(id);
    if (found == names().end())
      return std::nullopt;
    // The copy is made while the lock is held; a reference could be changed by a concurrent set as
    // soon as the lock is released.
    return found->second;
  }

  void set(std::uint8_t id, const String& name)
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    names().insert_or_assign(id, name);
  }

private:
  // Call with m_mutex held: the once flag protects only the building of the map, not the use of
  // the returned reference.
  std::map<std::uint8_t, String>& names()
  {
    std::call_once(m_built, [this] {
      m_names = {{10, "Timing"}, {11, "Head"},          {15, "Eye"},         {16, "HeadV2"},
                 {19, "World"},  {20, "Features"},      {32, "Inertia"},     {34, "GPS"},
                 {35, "GPSV2"},  {36, "Custom_Events"}, {40, "EngineState"}, {43, "WorldV2"},
                 {91, "Face"},   {93, "FaceV2"}};
    });
    return m_names;
  }

  std::mutex m_mutex;
  std::once_flag m_built;
  std::map<std::uint8_t, String> m_names;
};

FileNameTable& fileNameTable()
{
  static FileNameTable table;
  return table;
}

bool endsInSeparator(const String& directory)
{
  // Without this test, length() - 1 would index in front of an empty string.
  if (directory.isEmpty())
    return false;
  const char16_t last = directory.utf16()[directory.length() - 1];
  return last == u'/' || last == u'\\';
}

// An empty directory is the working folder: a "/" in front of the name would
// make it the root folder.
String logFileName(const String& directory, const String& name, const String& suffix)
{
  // With the name "Head" and the suffix "_1", both "logs" and "logs/" give "logs/Head_1.fll", and
  // an empty directory gives "Head_1.fll".
  const String separator = directory.isEmpty() || endsInSeparator(directory) ? "" : "/";
  return directory + separator + name + suffix + ".fll";
}

// The frame's record of the id: in the root record, else in its first face
// set.
std::shared_ptr<Serializable> recordOf(const EngineOutputData& frame, std::uint8_t id)
{
  if (std::shared_ptr<Serializable> found = frame.subObject(id))
    return found;
  // The cast yields null both when there is no face set and when the record found is not a
  // composite, so either case ends as "not found".
  const auto faces = std::dynamic_pointer_cast<SerializableComposite>(
      frame.subObject(FaceSetOutputData::OBJECT_ID));
  return faces ? faces->subObject(id) : nullptr;
}

} // namespace

const char* EngineOutputDataFileError::errorName() const noexcept
{
  return "EngineOutputDataFileError";
}

// Constructor and destructor are defined here because destroying the map's stream pointers needs
// the complete BufferedOutputFileStream, which the header only declares.
EngineOutputDataFileWriter::EngineOutputDataFileWriter() = default;

EngineOutputDataFileWriter::~EngineOutputDataFileWriter()
{
  closeAll();
}

void EngineOutputDataFileWriter::newLogFiles(const std::vector<std::uint8_t>& objectIds,
                                             const String& directory, const String& suffix,
                                             std::size_t bufferSize)
{
  // Both checks stand outside the try block, so a refused call does not close files that are
  // already open.
  OV_EOD_REQUIRE(m_files.empty(), kEngineOutputDataFileWriterSource, "files already open");
  OV_EOD_REQUIRE(!objectIds.empty(), kEngineOutputDataFileWriterSource,
                 "the list of object IDs to log cannot be empty");
  try {
    for (const std::uint8_t id : objectIds) {
      // Tested before the file is opened, since opening it a second time would truncate the one
      // already in the map. For the list 11, 11 the second entry throws and the handler closes the
      // first file.
      if (m_files.count(id) != 0)
        throw EngineOutputDataFileError(
            "EngineOutputDataFileWriter::newLogFiles: duplicate object IDs");
      const std::optional<String> name = fileNameTable().find(id);
      if (!name) {
        // The caller asked for this log: say why it will not appear.
        OV_LOG(1, String("Records of object ID %1 are not logged: the ID has no log file name.")
                      .arg(String::number(unsigned{id})));
        continue;
      }
      const String file_name = logFileName(directory, *name, suffix);
      auto stream = std::make_unique<BufferedOutputFileStream>(
          std::filesystem::path(file_name.toUtf8()),
          std::ios::out | std::ios::binary | std::ios::trunc, bufferSize);
      if (!stream->is_open())
        throw EngineOutputDataFileError(
            "EngineOutputDataFileWriter::newLogFiles: could not open file.");
      // Only streams that opened get into the map, so write and closeAll need no test for that.
      m_files.emplace(id, OpenFile{file_name, std::move(stream)});
    }
  } catch (...) {
    closeAll();
    throw;
  }
}

void EngineOutputDataFileWriter::write(const EngineOutputData& record)
{
  OV_EOD_REQUIRE(!m_files.empty(), kEngineOutputDataFileWriterSource, "no files are open");
  if (!record.isValid())
    return;
  try {
    // The map is sorted, so files are served by ascending id, not in the order of the list given
    // to newLogFiles.
    for (const auto& [id, file] : m_files) {
      BufferedOutputFileStream& stream = *file.stream;
      const std::shared_ptr<Serializable> found = recordOf(record, id);
      if (!found || !found->isValid())
        continue;
      // The entry lives only for this write, so it shares the frame's record
      // instead of holding a copy.
      EngineOutputData entry;
      // The number is what relates entries of different files: a frame without an eye record
      // leaves no entry in that file, so positions do not match between files.
      entry.setFrameNumber(record.frameNumber());
      entry.addSubObject(found);
      entry.serialize(stream);
      if (stream.fail())
        throw EngineOutputDataFileError("Failed to write to stream.");
    }
  } catch (...) {
    closeAll();
    throw;
  }
}

void EngineOutputDataFileWriter::closeAll()
{
  for (const auto& [id, file] : m_files) {
    // A stream that had failed before closing is not reported here; the warning is for failures
    // that first show while the buffer is emptied.
    const bool failed = file.stream->fail();
    file.stream->close();
    // Closing writes what the buffer still holds.
    if (!failed && file.stream->fail())
      OV_LOG(1, String("The log file '%1' could not be written completely.").arg(file.name));
  }
  m_files.clear();
}

String EngineOutputDataFileWriter::objectIDToFileName(std::uint8_t id)
{
  std::optional<String> name = fileNameTable().find(id);
  if (!name)
    throw EngineOutputDataFileError(
        "EngineOutputDataFileWriter::objectIDToFileName - unknown object ID");
  return *name;
}

void EngineOutputDataFileWriter::setObjectIDFileName(std::uint8_t id, const String& name)
{
  fileNameTable().set(id, name);
}

} // namespace ov::eod::io
