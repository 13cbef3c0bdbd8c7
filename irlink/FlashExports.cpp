// The parameter block exports: the block read and written whole, by value
// array, by key, by item and from a text file.

#include "irlink/irlink.h"

#include "irlink/CorvidCamera.h"
#include "irlink/ParameterBlock.h"
#include "irlink/detail/ExportSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using irlink::Block;
using irlink::CorvidCamera;
using irlink::detail::cameraMutex;
using irlink::detail::findCamera;
using irlink::detail::guarded;
using irlink::detail::say;

namespace {

// These codes are the ones irlink.h promises to callers, so a changed number here changes what
// they see. kReadFailed and kWriteFailed also answer for an exception that guarded catches.
constexpr int kNoCamera = -50;
constexpr int kReadFailed = -51;
constexpr int kWriteFailed = -52;
constexpr int kRefusedArguments = -53;
constexpr int kFileNotOpened = -54;
constexpr int kNoBlock = -55;

int flashType(CorvidCamera& camera)
{
  return irlink::flashTypeOfCode(camera.flashChipType());
}

// The whole block of the camera: 0, -50 or -51. Every result of the page
// access other than 0 is a failure, also a chip without flash access.
int readBlock(Block& block)
{
  // The camera is found afresh and let go on return, so nothing of it carries over between calls.
  // The exports hold cameraMutex() around this.
  CorvidCamera camera;
  if (!findCamera(camera))
    return kNoCamera;
  const int type = flashType(camera);
  if (camera.readFlash(block.data(), irlink::kBlockPages, type) != 0) {
    say("read data fail!");
    return kReadFailed;
  }
  return 0;
}

// Slots 0 to n - 1 (n at most 150): 0, -50, -51 or -53.
int readValues(std::vector<std::string>& values, int n)
{
  // 150 slots of 25 bytes end at byte 3750, below the marker at 3800. n = 0 passes and still goes
  // to the camera, so -50 and -51 stay possible.
  if (n < 0 || n > irlink::kMaxReadSlots) {
    say("n too big");
    return kRefusedArguments;
  }
  Block block;
  if (const int rc = readBlock(block))
    return rc;
  values.resize(n);
  for (int i = 0; i < n; ++i)
    values[i] = irlink::slotText(block, i);
  return 0;
}

// A fresh block of the n values in slots 0 to n - 1: 0, -50, -52 or -53 (more
// than 100 values, or a value longer than a slot holds, before the camera is
// touched).
int writeValues(const std::string* values, int n)
{
  // A write replaces the whole block. Slots from n on come out as zeros, so a caller that wants
  // old values kept must read them first and pass them in.
  Block block;
  if (!irlink::makeBlock(values, n, block)) {
    say("error");
    return kRefusedArguments;
  }
  CorvidCamera camera;
  if (!findCamera(camera))
    return kNoCamera;
  const int type = flashType(camera);
  if (camera.writeFlash(block.data(), irlink::kBlockPages, type) != 0) {
    say("write data fail!");
    return kWriteFailed;
  }
  return 0;
}

// The 43 key values set by the items.
std::vector<std::string> keyValuesOf(const std::string* items, int count)
{
  // The values start empty, and an item without a known key changes nothing. Null items therefore
  // give 43 empty values; of two items with one key the later stays.
  std::vector<std::string> values(irlink::kKeyCount);
  for (int i = 0; items && i < count; ++i)
    irlink::applyItem(items[i], values);
  return values;
}

// The text of a parameter file, at most 1 MiB: false when it cannot be read.
bool readFileText(const char* path, std::string& text)
{
  if (!path)
    return false;
  // On Linux a directory can open as a stream and fail only when read, so it is turned away first.
  // This form does not throw: a missing path gives false here and fails at the open below.
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    return false;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  text.clear();
  char buffer[16384];
  // The last read falls short and sets the fail state, but gcount still tells what arrived. A file
  // of 20000 bytes comes as 16384, then 3616, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > irlink::kMaxFileSize)
      return false;
  }
  // The end of the file leaves the stream failed as well; only bad() tells of a broken read.
  return !in.bad();
}

} // namespace

extern "C" {

int CameraW_data_only(const std::string* items, int n)
{
  return guarded(kWriteFailed, [&] {
    std::lock_guard lock(cameraMutex());
    return writeValues(items, n);
  });
}

int CameraW(const std::string* items, int count)
{
  return guarded(kWriteFailed, [&] {
    const std::vector<std::string> values = keyValuesOf(items, count);
    std::lock_guard lock(cameraMutex());
    // Any failure becomes -52 here, a missing camera included, while CameraW_data_only passes on
    // the -50, -52 or -53 of writeValues.
    return writeValues(values.data(), irlink::kKeyCount) != 0 ? kWriteFailed : 0;
  });
}

int CameraR(std::string* values, int n)
{
  return guarded(kReadFailed, [&] {
    std::lock_guard lock(cameraMutex());
    std::vector<std::string> read;
    if (n > 0 && !values) {
      say("n too big");
      return kRefusedArguments;
    }
    if (const int rc = readValues(read, n))
      return rc;
    // The caller's array is touched only after a full read, so a refused or failed read leaves it
    // as it was.
    std::move(read.begin(), read.end(), values);
    return 0;
  });
}

int CameraR_double(double* numbers, int n)
{
  return guarded(kReadFailed, [&] {
    std::lock_guard lock(cameraMutex());
    std::vector<std::string> read;
    if (n > 0 && !numbers) {
      say("n too big");
      return kRefusedArguments;
    }
    if (const int rc = readValues(read, n))
      return rc;
    for (int i = 0; i < n; ++i)
      numbers[i] = irlink::numberOf(read[i]);
    return 0;
  });
}

int CameraR_one(std::string& text)
{
  return guarded(kReadFailed, [&] {
    // text is the key on entry and the value on success; when the key is unknown or the read fails
    // it still holds the key.
    const int slot = irlink::slotOfKey(text);
    if (slot < 0) {
      say("can not find");
      return kRefusedArguments;
    }
    std::lock_guard lock(cameraMutex());
    std::vector<std::string> read;
    if (const int rc = readValues(read, irlink::kKeyCount))
      return rc;
    text = read[slot];
    return 0;
  });
}

int CameraW_one(const std::string& item)
{
  return guarded(kWriteFailed, [&] {
    if (!irlink::splitItem(item)) {
      say("input error");
      return kRefusedArguments;
    }
    // One lock spans the read and the write, so no other export can change the block in between.
    std::lock_guard lock(cameraMutex());
    std::vector<std::string> values;
    if (readValues(values, irlink::kKeyCount) != 0)
      return kWriteFailed;
    irlink::applyItem(item, values);
    return writeValues(values.data(), irlink::kKeyCount) != 0 ? kWriteFailed : 0;
  });
}

int CameraW_append_new(const std::string* items, int n)
{
  return guarded(kWriteFailed, [&] {
    if (n < 0 || (n > 0 && !items)) {
      say("n too big");
      return kRefusedArguments;
    }
    std::lock_guard lock(cameraMutex());
    // Only the 43 key slots are read back, so new values begin at slot 43 again and replace those
    // appended by earlier calls.
    std::vector<std::string> values;
    if (readValues(values, irlink::kKeyCount) != 0)
      return kWriteFailed;
    for (int i = 0; i < n; ++i) {
      const std::optional<irlink::Item> parts = irlink::splitItem(items[i]);
      // A known key is set in place. Only an item with a separator and an unknown key goes on to
      // be appended, and its key is not kept.
      if (!parts || irlink::applyItem(items[i], values))
        continue;
      // Appended values end where the appending reader stops.
      if (values.size() >= static_cast<std::size_t>(irlink::kAppendSlots)) {
        // 37 values fit into slots 43 to 79. The 38th ends the call before the write, and the
        // flash keeps its old block.
        say("n too big");
        return kRefusedArguments;
      }
      values.emplace_back(parts->value);
    }
    return writeValues(values.data(), static_cast<int>(values.size())) != 0 ? kWriteFailed : 0;
  });
}

int CameraR_append_ALL_new(std::string* values, int count)
{
  return guarded(kReadFailed, [&] {
    if (count < 0 || count > irlink::kAppendSlots || (count > 0 && !values)) {
      say("n too big");
      return kRefusedArguments;
    }
    std::lock_guard lock(cameraMutex());
    std::vector<std::string> read;
    // All 80 slots are read whatever count is, and a missing camera also answers -51.
    if (readValues(read, irlink::kAppendSlots) != 0)
      return kReadFailed;
    std::move(read.begin(), read.begin() + count, values);
    return 0;
  });
}

int Camera_data_has()
{
  return guarded(kReadFailed, [] {
    std::lock_guard lock(cameraMutex());
    Block block;
    if (const int rc = readBlock(block))
      return rc;
    return irlink::hasMarker(block) ? 0 : kNoBlock;
  });
}

int CameraW_FILE(const char* path)
{
  return guarded(kWriteFailed, [&] {
    std::lock_guard lock(cameraMutex());
    std::vector<std::string> values(irlink::kKeyCount);
    {
      // The camera's values when it holds a block, else empty ones.
      Block block;
      // Without the marker test, the bytes of a flash that holds no block would pass as values. A
      // failed read only leaves the values empty; if the camera is still missing at the write
      // below, the answer is -52.
      if (readBlock(block) == 0 && irlink::hasMarker(block))
        for (int i = 0; i < irlink::kKeyCount; ++i)
          values[i] = irlink::slotText(block, i);
    }
    std::string text;
    if (!readFileText(path, text)) {
      say("file can not open!");
      return kFileNotOpened;
    }
    irlink::applyFileText(text, values);
    return writeValues(values.data(), irlink::kKeyCount) != 0 ? kWriteFailed : 0;
  });
}

} // extern "C"
