/*
 * Names movie files, moves them aside for recompression, and turns free disk space or memory into
 * frame limits. The limit functions fetch a free amount and pass it to plain arithmetic in
 * Private, which divides it by the bytes of one push. File operations report failure by a logged
 * warning and a false result, and write their output argument only on success. Three replaceable
 * functions under one mutex can stand in for the rename, the disk figure and the memory figure.
 */
#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageCode.h"
#include "posekit/videopipe/MovieFileInfo.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <mutex>

namespace CameraPack {

namespace {

// The largest 32-bit signed value, so that the cast to int in framesToDisk cannot wrap to a
// negative count.
constexpr std::uint64_t kMaxFrames = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kReservedMb = 10;

// Guards the test overrides.
std::mutex renameLock;
std::function<bool(const QString&, const QString&)> renameOverride;
std::function<std::uint64_t(const QString&)> freeSpaceOverride;
std::function<std::uint64_t()> memoryOverride;

// The argument comes by reference so that the copy is made under the lock; a by-value parameter
// would be copied before the lock is taken. Callers run their copy unlocked, so an override may
// itself call a setter without deadlock.
template <class Function>
Function overrideOf(const Function& function)
{
  std::lock_guard<std::mutex> lock(renameLock);
  return function;
}

bool renameFile(const QString& from, const QString& to)
{
  const auto rename = overrideOf(renameOverride);
  return rename ? rename(from, to) : QFile::rename(from, to);
}

void warnSequenceRecorderInterface(const QString& text)
{
  Debug::logMessage(QStringLiteral("WARNING: ") + text, DEBUG_CODE_LOCATION);
}

int bitsPerPixel(int image_code) noexcept
{
  using namespace ov::image;
  switch (image_code) {
  case BIT:
    return 1;
  case BGR_24U:
    return 24;
  case GRAY_16U:
  case GRAY_16S:
  case YUY2:
    return 16;
  case GRAY_64U:
  case GRAY_64F:
    return 64;
  case GRAY_8S:
  case GRAY_8U:
    return 8;
  // A full-size 8-bit plane plus two planes with a quarter of the pixels each: 8 + 2 + 2 bits.
  case I420:
    return 12;
  default:
    // RGB_24U among them: counting it as 32 bits errs on the safe side.
    return 32;
  }
}

std::uint64_t bytesPerPush(const VideoFormat& format, int images_per_push, bool compressed)
{
  std::uint64_t frame = Private::uncompressedFrameSize(format);
  if (compressed)
    frame /= 8;
  // A count of zero or less gives 0, which callers test for before dividing. Cast to unsigned, a
  // negative count would become huge.
  return images_per_push > 0 ? frame * static_cast<std::uint64_t>(images_per_push) : 0;
}

} // namespace

bool SequenceRecorderInterface::initOutputFile(const QString& requested_file,
                                               const QString& extension, QString& output_file,
                                               int index)
{
  try {
    const QFileInfo requested(requested_file);
    const QString folder = requested.path();
    // A name that already ends in the extension keeps all before it ("take.two.wmv" stays
    // whole); otherwise the base name is the file name up to its first ".".
    const QString file = requested.fileName();
    // With extension ".wmv" and index 1, "take.two.wmv" gives "take.two_1.wmv" and "take.two.avi"
    // gives "take_1.wmv". The match is case-sensitive, so "take.two.WMV" gives "take_1.wmv" too.
    const bool whole = file.size() > extension.size() && file.endsWith(extension);
    QString name = folder + QStringLiteral("/") +
                   (whole ? file.left(file.size() - extension.size()) : file.section(QLatin1Char('.'), 0, 0));
    if (index >= 0)
      name += QStringLiteral("_") + QString::number(index);
    name += extension;
    IO::FileUtils::checkPath(folder, true);
    if (QFileInfo::exists(name)) {
      try {
        IO::FileUtils::deleteFile(name);
        warnSequenceRecorderInterface(QStringLiteral("Removed existing file: ") + name);
      } catch (const Debug::ProgramError&) {
        warnSequenceRecorderInterface(QStringLiteral("Cannot delete existing file: ") + name);
        return false;
      }
    }
    output_file = name;
    return true;
  } catch (const Debug::ProgramError& error) {
    warnSequenceRecorderInterface(QString::fromStdString(error.messageText()));
    return false;
  }
}

int SequenceRecorderInterface::maxFramesToDisk(const QString& file_name, const VideoFormat& format,
                                               int images_per_push, bool compressed)
{
  const QString folder = QFileInfo(file_name).absolutePath();
  // Stays zero when the query below throws, so framesToDisk then adds its low disk warning and
  // returns 0.
  std::uint64_t free_mb = 0;
  try {
    const auto free_space = overrideOf(freeSpaceOverride);
    free_mb = free_space ? free_space(folder) : Platform::DriveInfoHolder::instance().freeSpaceMb(folder);
  } catch (const Debug::ProgramError& error) {
    // A drive that cannot be asked holds nothing we could write.
    warnSequenceRecorderInterface(QString::fromStdString(error.messageText()));
  }
  return Private::framesToDisk(free_mb, folder, format, images_per_push, compressed);
}

std::int64_t SequenceRecorderInterface::maxFramesInMemory(const VideoFormat& format,
                                                          int images_per_push)
{
  const auto memory = overrideOf(memoryOverride);
  return Private::framesInMemory(memory ? memory() : Platform::MemoryInfoHolder::instance().availablePhysicalMemory(),
                                 format, images_per_push);
}

namespace Private {

std::uint64_t uncompressedFrameSize(const VideoFormat& format) noexcept
{
  if (format.width() <= 0 || format.height() <= 0)
    return 0;
  const std::uint64_t bits =
      static_cast<std::uint64_t>(format.width()) * static_cast<std::uint64_t>(bitsPerPixel(format.imageCode()));
  // Rounds up twice, to whole bytes and then to a multiple of 32. A BIT image 100 pixels wide
  // needs 13 bytes and gets a row of 32; a BGR_24U image 641 wide needs 1923 and gets 1952.
  const std::uint64_t row = ((bits + 7) / 8 + 31) / 32 * 32;
  return row * static_cast<std::uint64_t>(format.height());
}

int framesToDisk(std::uint64_t free_mb, const QString& folder, const VideoFormat& format,
                 int images_per_push, bool compressed)
{
  // Tested before the subtraction below, which is unsigned and would wrap for less than 10.
  if (free_mb <= kReservedMb) {
    warnSequenceRecorderInterface(QStringLiteral("Low Disk (<10MB): ") + folder);
    return 0;
  }
  // With 110 MB free and two 640 x 480 BGR_24U images, a push is 2 x 921600 = 1843200 bytes, and
  // 100 MiB hold 56 of them. Compressed, a push counts 230400 bytes and 455 fit.
  const std::uint64_t per_push = bytesPerPush(format, images_per_push, compressed);
  if (per_push == 0)
    return 0;
  // Overflow-free while free_mb stays below 2^44 MB (16 EB).
  const std::uint64_t frames = (free_mb - kReservedMb) * 1048576u / per_push;
  return static_cast<int>(std::min(frames, kMaxFrames));
}

std::int64_t framesInMemory(std::uint64_t available_bytes, const VideoFormat& format,
                            int images_per_push) noexcept
{
  const std::uint64_t per_push = bytesPerPush(format, images_per_push, false);
  if (per_push == 0)
    return 0;
  // For 1 GiB available and 1843200 bytes per push, 536870912 / 1843200 gives 291.
  return static_cast<std::int64_t>(std::min(available_bytes / 2 / per_push, kMaxFrames));
}

std::int64_t framesInQueue(std::uint64_t limit_bytes, const VideoFormat& format) noexcept
{
  const std::uint64_t image = uncompressedFrameSize(format);
  if (image == 0)
    return 0;
  // An image larger than the limit still gets one place: 500000 bytes for images of 921600 give 1,
  // not 0.
  return static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit_bytes / image, 1, kMaxFrames));
}

// After a rename the movie's own name is free; after the fallback copy the movie is still there
// under that name, beside the copy.
bool initRecompressFile(const QString& movie_file, QString& uncompressed_file)
{
  try {
    if (!MovieFileInfo(movie_file).isValid()) {
      warnSequenceRecorderInterface(QStringLiteral("Invalid movie file: ") + movie_file);
      return false;
    }
  } catch (const Debug::ProgramError&) {
    warnSequenceRecorderInterface(QStringLiteral("Invalid movie file: ") + movie_file);
    return false;
  }
  const QFileInfo movie(movie_file);
  const QString name = movie.absolutePath() + QStringLiteral("/uncompressed_") + movie.fileName();
  // QFile::rename does not overwrite, so a file left under this name has to go first.
  if (QFileInfo::exists(name)) {
    try {
      IO::FileUtils::deleteFile(name);
    } catch (const Debug::ProgramError&) {
      warnSequenceRecorderInterface(QStringLiteral("Cannot delete file: ") + name);
      return false;
    }
  }
  if (!renameFile(movie_file, name)) {
    warnSequenceRecorderInterface(QStringLiteral("Cannot rename file: ") + movie_file +
                                  QStringLiteral(" to ") + name +
                                  QStringLiteral(". Copying instead"));
    try {
      IO::FileUtils::copyFile(movie_file, name, false);
    } catch (const Debug::ProgramError& error) {
      warnSequenceRecorderInterface(QStringLiteral("Cannot copy file: ") + movie_file +
                                    QStringLiteral(" to ") + name + QStringLiteral(" ") +
                                    QString::fromStdString(error.messageText()));
      return false;
    }
  }
  uncompressed_file = name;
  return true;
}

void restoreUncompressedFile(const QString& uncompressed_file, const QString& movie_file)
{
  // Without this test a missing copy would let the next statement delete the movie with nothing to
  // put in its place.
  if (!QFileInfo::exists(uncompressed_file))
    return;
  // The rename does not replace an existing file, so whatever stands under the movie's name is
  // removed first. When that removal fails, the rename is skipped and the recording stays under
  // its uncompressed name, which the warning then reports.
  const bool moved = (!QFileInfo::exists(movie_file) || QFile::remove(movie_file)) &&
                     QFile::rename(uncompressed_file, movie_file);
  warnSequenceRecorderInterface(
      QStringLiteral("Recompression failed, the uncompressed recording is kept as ") +
      (moved ? movie_file : uncompressed_file));
}

void setRenameForTesting(std::function<bool(const QString& from, const QString& to)> rename)
{
  // The same lock as in overrideOf, so a reader copies either the old or the new function whole. A
  // call already running keeps its copy of the old one.
  std::lock_guard<std::mutex> lock(renameLock);
  renameOverride = std::move(rename);
}

void setFreeSpaceForTesting(std::function<std::uint64_t(const QString& folder)> free_mb)
{
  std::lock_guard<std::mutex> lock(renameLock);
  freeSpaceOverride = std::move(free_mb);
}

void setAvailableMemoryForTesting(std::function<std::uint64_t()> available_bytes)
{
  std::lock_guard<std::mutex> lock(renameLock);
  memoryOverride = std::move(available_bytes);
}

} // namespace Private

} // namespace CameraPack
