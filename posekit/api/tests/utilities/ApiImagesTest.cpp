// Images through the exports: validation of the client's record, copy, share
// and automatic modes with the release callback, handles and references, PNG
// files, conversion, shut-down and images released on other threads.
#include "UtilityTestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace api_images_test {

using api_test::LogCapture;
using api_test::Str;

/// The releases the library reports, in order.
struct Releases {
  // Guards infos and threads, because releases can arrive on several threads at once.
  std::mutex mutex;
  std::vector<ovImageInfo> infos;
  // Filled together with infos under one lock, so the same index in both vectors describes the
  // same release.
  std::vector<std::thread::id> threads;
  // Read outside the lock, so change it only while no release can be running.
  bool throwing = false;

  // The callback is a plain function without a context argument, so its records have to live in
  // one shared object.
  static Releases& instance()
  {
    static Releases releases;
    return releases;
  }
  // Stores the record before it throws, so a test can still count the release of a callback that
  // fails.
  static void callback(ovImageInfo info)
  {
    Releases& r = instance();
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.infos.push_back(info);
      r.threads.push_back(std::this_thread::get_id());
    }
    if (r.throwing)
      throw std::runtime_error("client failure");
  }
  std::size_t count()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return infos.size();
  }
  void reset()
  {
    std::lock_guard<std::mutex> lock(mutex);
    infos.clear();
    threads.clear();
    throwing = false;
  }
};

/// Client memory aligned to 32 bytes.
struct Buffer {
  // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up: 100
  // bytes become 131 / 32 = 4 blocks, or 128 bytes, and 256 stays 256.
  explicit Buffer(std::size_t bytes) : data(static_cast<unsigned char*>(std::aligned_alloc(32, (bytes + 31) / 32 * 32)))
  {
    // Gives the pixels a known value, which the conversion test looks for in its result.
    std::memset(data, 0x5A, bytes);
  }
  ~Buffer() { std::free(data); }
  // The destructor frees data, so a copy would free the same block twice.
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  unsigned char* data;
};

// Fills slot 0 and leaves the other three zero, which marks them as unused. Tests that need more
// planes, or a faulty record, change those slots afterwards.
ovImageInfo onePlane(int32_t format, int32_t w, int32_t h, int32_t step, void* address, void* user = nullptr)
{
  ovImageInfo info{};
  info.format = format;
  info.res = {w, h};
  info.step_bytes[0] = step;
  info.plane_addr[0] = address;
  info.user_data = user;
  return info;
}

class ApiImages : public ::testing::Test
{
protected:
  void SetUp() override
  {
    api_test::initialise();
    // The records outlive a single test, so they are emptied before the callback is registered
    // again.
    Releases::instance().reset();
    ASSERT_EQ(ovRegisterImageReleaseCallback(&Releases::callback), OV_API_RC_OK);
    // Registering writes a log line itself, which must not count towards the lines a test expects.
    log.clear();
  }
  void TearDown() override { ovRegisterImageReleaseCallback(nullptr); }

  /// The message of the one plain (not warning) line that contains text.
  bool loggedPlain(const std::string& message)
  {
    // The separator in front and the line end behind pin the message at both ends, so a line that
    // carries an additional fault does not match.
    for (const std::string& line : log.linesWith(" : " + message + "\n"))
      if (line.find("WARNING") == std::string::npos)
        return true;
    return false;
  }

  LogCapture log;
  Releases& releases = Releases::instance();
};

TEST_F(ApiImages, ARefusedRecordLogsEveryFaultOnceAndReleasesNothing)
{
  Buffer buffer(64 * 4);
  void* p = buffer.data;
  struct Case {
    const char* name;
    ovImageInfo info;
    ovImageMemoryCopyMode mode;
    std::string message;
  };
  // Two faults in one record: an unknown code, and a step without an address in slot 2. Both must
  // appear in the same message.
  ovImageInfo unknownAndSlot2 = onePlane(7, 8, 4, 64, p);
  unknownAndSlot2.step_bytes[2] = 32;
  ovImageInfo addressWithoutStep = onePlane(OV_API_IMAGECODE_GRAY_8U, 8, 4, 64, p);
  addressWithoutStep.plane_addr[1] = p;
  // Slot 3 has both step and address, so it is consistent in itself; the fault is that a packed
  // format now has two planes.
  ovImageInfo twoPlanes = onePlane(OV_API_IMAGECODE_BGR_24U, 8, 4, 64, p);
  twoPlanes.step_bytes[3] = 64;
  twoPlanes.plane_addr[3] = p;
  // A width of 0 gets the same message as a negative height. The messages about the record end in
  // a space because each fault appends its own sentence; those about the copy mode do not.
  const Case cases[] = {
      {"no width", onePlane(OV_API_IMAGECODE_GRAY_8U, 0, 4, 64, p), 0, "Negative image resolution. "},
      {"negative height", onePlane(OV_API_IMAGECODE_GRAY_8U, 4, -1, 64, p), 0, "Negative image resolution. "},
      {"unknown code and a slot 2 without address", unknownAndSlot2, 0,
       "Unknown ovImageCode. Non-zero step_bytes but null image plane_addr at plane index 2. "},
      {"an address without a step", addressWithoutStep, 0,
       "Zero step_bytes but non-null plane_addr at plane index 1. "},
      {"I420 with one plane", onePlane(OV_API_IMAGECODE_I420, 8, 4, 64, p), 0,
       "Expected 3 image planes for I420 image. "},
      {"two planes of a packed code", twoPlanes, 0,
       "Incorrect number of planes specified - should only be 1 plane for the specified ovImageCode. "},
      {"copy mode 3", onePlane(OV_API_IMAGECODE_GRAY_8U, 8, 4, 64, p), 3, "Invalid ovImageMemoryCopyMode"},
      {"copy mode -1", onePlane(OV_API_IMAGECODE_GRAY_8U, 8, 4, 64, p), -1, "Invalid ovImageMemoryCopyMode"},
  };
  for (const Case& c : cases) {
    log.clear();
    ovImageMemoryCopyMode mode = c.mode;
    ovImageHandle image = nullptr;
    EXPECT_EQ(ovImageCreateFromInfo(&c.info, &mode, &image), OV_API_RC_INVALID_ARGUMENT) << c.name;
    EXPECT_TRUE(loggedPlain(c.message)) << c.name;
    // One line even for the record with two faults.
    EXPECT_EQ(log.lines().size(), 1u) << c.name;
    // A refused call leaves both the mode and the handle variable as they were.
    EXPECT_EQ(mode, c.mode) << c.name;
    EXPECT_EQ(image, nullptr) << c.name;
  }
  // The library never took over the memory of a refused record, so there is nothing to give back
  // to the client.
  EXPECT_EQ(releases.count(), 0u);

  const ovImageInfo fine = onePlane(OV_API_IMAGECODE_GRAY_8U, 8, 4, 64, p);
  ovImageMemoryCopyMode mode = 0;
  ovImageHandle image = nullptr;
  // Each call has one null argument and is otherwise valid, so the three warnings prove three
  // separate checks.
  EXPECT_EQ(ovImageCreateFromInfo(nullptr, &mode, &image), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageCreateFromInfo(&fine, nullptr, &image), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageCreateFromInfo(&fine, &mode, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(log.linesWith("WARNING: NULL pointer passed.").size(), 3u);
  EXPECT_EQ(releases.count(), 0u);
}

TEST_F(ApiImages, ModesCopyOrShareAndTheReleaseComesWhenTheClientsMemoryIsFree)
{
  const int32_t w = 64, h = 8, step = 64;
  // The extra 32 bytes leave room for the case that starts one byte in: 1 + 512 bytes fit into
  // 544.
  Buffer buffer(step * h + 32);
  int user = 0;
  struct Case {
    const char* name;
    ovImageMemoryCopyMode requested;
    unsigned char* address;
    ovImageMemoryCopyMode used;
  };
  // The mode goes in as a request and comes back as what was done. Automatic shares the aligned
  // address and copies the one that is a byte off.
  const Case cases[] = {
      {"copy", OV_API_IMAGE_MEMORY_COPY, buffer.data, OV_API_IMAGE_MEMORY_COPY},
      {"automatic, unaligned", OV_API_IMAGE_MEMORY_AUTO, buffer.data + 1, OV_API_IMAGE_MEMORY_COPY},
      {"share", OV_API_IMAGE_MEMORY_SHARE, buffer.data, OV_API_IMAGE_MEMORY_SHARE},
      {"automatic, aligned", OV_API_IMAGE_MEMORY_AUTO, buffer.data, OV_API_IMAGE_MEMORY_SHARE},
  };
  for (const Case& c : cases) {
    releases.reset();
    const ovImageInfo info = onePlane(OV_API_IMAGECODE_GRAY_8U, w, h, step, c.address, &user);
    ovImageMemoryCopyMode mode = c.requested;
    ovImageHandle image = nullptr;
    ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &image), OV_API_RC_OK) << c.name;
    EXPECT_EQ(mode, c.used) << c.name;
    const bool shared = c.used == OV_API_IMAGE_MEMORY_SHARE;
    // After a copy the client's memory is free at once, so the release has been reported before
    // the create call returns. A shared image still needs the memory, so nothing is reported yet.
    EXPECT_EQ(releases.count(), shared ? 0u : 1u) << c.name;

    ovImageInfo described{};
    ASSERT_EQ(ovImageGetInfo(image, &described), OV_API_RC_OK);
    EXPECT_EQ(described.format, OV_API_IMAGECODE_GRAY_8U);
    EXPECT_EQ(described.res.w, w);
    EXPECT_EQ(described.res.h, h);
    EXPECT_EQ(described.user_data, &user) << c.name;
    // A shared image describes the client's own address, a copy a different one.
    EXPECT_EQ(described.plane_addr[0] == c.address, shared) << c.name;
    // The step is checked for shared images alone, since a copy may lay out its rows differently.
    if (shared) {
      EXPECT_EQ(described.step_bytes[0], step);
    }
    EXPECT_EQ(std::memcmp(described.plane_addr[0], c.address, w), 0) << c.name;
    for (int slot = 1; slot < 4; ++slot)
      EXPECT_TRUE(described.step_bytes[slot] == 0 && described.plane_addr[slot] == nullptr) << c.name;

    ASSERT_EQ(ovImageDestroy(&image), OV_API_RC_OK);
    // One release in total for either mode: destroying a shared image reports it now, and
    // destroying a copy must not report it a second time.
    ASSERT_EQ(releases.count(), 1u) << c.name;
    // The callback receives the client's original record, for copies too, and not a description of
    // the library's own memory.
    EXPECT_EQ(std::memcmp(&releases.infos[0], &info, sizeof info), 0) << c.name;
  }
}

TEST_F(ApiImages, AnI420RecordTakesItsPlanesFromTheSlotsInUseInOrder)
{
  // For 8 by 4 pixels the two chroma planes are 4 by 2, hence two rows each against four for the
  // luma plane.
  Buffer y(64 * 4), u(64 * 2), v(64 * 2);
  ovImageInfo info{};
  info.format = OV_API_IMAGECODE_I420;
  info.res = {8, 4};
  info.step_bytes[0] = 64;
  info.plane_addr[0] = y.data;
  // Slot 1 stays empty on purpose: the planes are in slots 0, 2 and 3.
  info.step_bytes[2] = 64;
  info.plane_addr[2] = u.data;
  info.step_bytes[3] = 64;
  info.plane_addr[3] = v.data;
  ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_SHARE;
  ovImageHandle image = nullptr;
  ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &image), OV_API_RC_OK);
  ovImageInfo described{};
  ASSERT_EQ(ovImageGetInfo(image, &described), OV_API_RC_OK);
  // The description closes the gap: the planes now stand in slots 0, 1 and 2, and slot 3 is empty.
  EXPECT_EQ(described.plane_addr[0], y.data);
  EXPECT_EQ(described.plane_addr[1], u.data);
  EXPECT_EQ(described.plane_addr[2], v.data);
  EXPECT_EQ(described.step_bytes[3], 0);
  EXPECT_EQ(described.plane_addr[3], nullptr);
  EXPECT_EQ(ovImageDestroy(&image), OV_API_RC_OK);
  // The three planes belong to one record and give one release.
  EXPECT_EQ(releases.count(), 1u);
}

TEST_F(ApiImages, AnImageTheCoreRefusesFailsAfterTheReleaseAndLeavesTheVariables)
{
  Buffer buffer(64 * 4);
  struct Case {
    const char* name;
    ovImageInfo info;
    ovImageMemoryCopyMode mode;
    ovReturnCode rc;
  };
  const int32_t huge = std::numeric_limits<int32_t>::max();
  // These records pass the validation and fail later, when the image is built. An explicit share
  // of an address 4 bytes off the alignment is an error; it does not fall back to a copy as the
  // automatic mode does.
  const Case cases[] = {
      {"odd YUY2 width", onePlane(OV_API_IMAGECODE_YUY2, 7, 4, 64, buffer.data), OV_API_IMAGE_MEMORY_COPY,
       OV_API_RC_INTERNAL_EXCEPTION},
      {"shared rows off the alignment", onePlane(OV_API_IMAGECODE_GRAY_8U, 8, 4, 64, buffer.data + 4),
       OV_API_IMAGE_MEMORY_SHARE, OV_API_RC_INTERNAL_EXCEPTION},
      // Its own memory would be 2^63 bytes: the size must not wrap into a small one.
      {"a copy beyond any memory", onePlane(OV_API_IMAGECODE_BGRA_32U, huge - 1, huge, 64, buffer.data),
       OV_API_IMAGE_MEMORY_COPY, OV_API_RC_OUT_OF_MEMORY},
  };
  for (const Case& c : cases) {
    releases.reset();
    ovImageMemoryCopyMode mode = c.mode;
    // A value that is neither null nor a live handle: it shows that a failing call doesn't touch
    // the variable, where a null start value could not tell that from being set to null.
    auto* const sentinel = reinterpret_cast<ovImageHandle>(std::uintptr_t{0x40});
    ovImageHandle image = sentinel;
    EXPECT_EQ(ovImageCreateFromInfo(&c.info, &mode, &image), c.rc) << c.name;
    // Unlike a record refused by the validation, these are released although the call fails, so
    // the client can free its memory in the callback.
    EXPECT_EQ(releases.count(), 1u) << c.name;
    EXPECT_EQ(mode, c.mode) << c.name;
    EXPECT_EQ(image, sentinel) << c.name;
  }
}

TEST_F(ApiImages, TheCallbackRegisteredAtReleaseTimeIsCalledAndMayThrow)
{
  Buffer buffer(64 * 4);
  const ovImageInfo info = onePlane(OV_API_IMAGECODE_GRAY_8U, 8, 4, 64, buffer.data);
  ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_SHARE;
  ovImageHandle image = nullptr;
  // The image is created while no callback is registered. The release still arrives, so the
  // callback is looked up when the image is released and not remembered at creation.
  ASSERT_EQ(ovRegisterImageReleaseCallback(nullptr), OV_API_RC_OK);
  ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &image), OV_API_RC_OK);
  log.clear();
  ASSERT_EQ(ovRegisterImageReleaseCallback(&Releases::callback), OV_API_RC_OK);
  EXPECT_TRUE(loggedPlain("Ok (registered)"));
  // The exception must stop inside the library: the destroy call still returns OK, and the failure
  // shows up as a warning.
  releases.throwing = true;
  EXPECT_EQ(ovImageDestroy(&image), OV_API_RC_OK);
  EXPECT_EQ(releases.count(), 1u);
  EXPECT_TRUE(log.has("WARNING: Unknown exception occured in user ovImageReleasedCallback function"));
}

TEST_F(ApiImages, RegistrationsAreLoggedAndClearingWithSharedImagesAliveWarns)
{
  Buffer buffer(64 * 4);
  const ovImageInfo info = onePlane(OV_API_IMAGECODE_GRAY_8U, 8, 4, 64, buffer.data);
  ovImageHandle images[2] = {nullptr, nullptr};
  for (ovImageHandle& image : images) {
    ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_SHARE;
    ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &image), OV_API_RC_OK);
  }
  // Registering over an existing callback is allowed, even with the same function, and is logged
  // differently from a first registration.
  EXPECT_EQ(ovRegisterImageReleaseCallback(&Releases::callback), OV_API_RC_OK);
  EXPECT_TRUE(loggedPlain("Ok (re-registered)"));
  EXPECT_EQ(ovRegisterImageReleaseCallback(nullptr), OV_API_RC_OK);
  EXPECT_TRUE(loggedPlain("Ok (unregistered)"));
  // The warning counts the shared images still alive, here the two made above.
  EXPECT_TRUE(log.has("WARNING: Release callback cleared while 2 shared images are alive"));
  log.clear();
  // With no callback left to clear, the call succeeds and logs nothing.
  EXPECT_EQ(ovRegisterImageReleaseCallback(nullptr), OV_API_RC_OK);
  EXPECT_TRUE(log.lines().empty());
  for (ovImageHandle& image : images)
    EXPECT_EQ(ovImageDestroy(&image), OV_API_RC_OK);
  // With no callback registered, the two shared images go without any report.
  EXPECT_EQ(releases.count(), 0u);
}

TEST_F(ApiImages, ReferencesAndHandleVariables)
{
  Buffer buffer(64 * 4);
  int user = 0;
  const ovImageInfo info = onePlane(OV_API_IMAGECODE_GRAY_8U, 8, 4, 64, buffer.data, &user);
  ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_SHARE;
  ovImageHandle image = nullptr;
  ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &image), OV_API_RC_OK);
  // Keeps the handle's value, because a destroy sets the variable it is given to null.
  const ovImageHandle live = image;

  ovImageHandle again = live;
  // A variable that holds a live handle is refused, since overwriting it would lose that
  // reference.
  EXPECT_EQ(ovImageCreateFromInfo(&info, &mode, &again), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: ovImageHandle already created."));
  EXPECT_EQ(again, live);

  // The image now has two references. The first destroy clears the variable but drops just one of
  // them, so the image stays valid and its memory is not released.
  ASSERT_EQ(ovImageAddRef(image), OV_API_RC_OK);
  ASSERT_EQ(ovImageDestroy(&image), OV_API_RC_OK);
  EXPECT_EQ(image, nullptr);
  int32_t valid = 0;
  EXPECT_EQ(ovImageIsValid(live, &valid), OV_API_RC_OK);
  EXPECT_EQ(valid, 1);
  ovImageInfo described{};
  ASSERT_EQ(ovImageGetInfo(live, &described), OV_API_RC_OK);
  EXPECT_EQ(described.user_data, &user);
  EXPECT_EQ(releases.count(), 0u);

  // Puts the value back to give up the second reference, which ends the image and reports the
  // release.
  image = live;
  ASSERT_EQ(ovImageDestroy(&image), OV_API_RC_OK);
  EXPECT_EQ(releases.count(), 1u);
  log.clear();
  EXPECT_EQ(ovImageDestroy(&image), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: Invalid ovImageHandle."));
  // Asking about a dead or null handle is no error: the call returns OK and answers 0. The calls
  // that work on an image refuse such a handle.
  EXPECT_EQ(ovImageIsValid(live, &valid), OV_API_RC_OK);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(ovImageIsValid(nullptr, &valid), OV_API_RC_OK);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(ovImageIsValid(live, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageGetInfo(live, &described), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageGetInfo(live, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageAddRef(nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageAddRef(live), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageDestroy(nullptr), OV_API_RC_INVALID_ARGUMENT);

  // A stale value in the variable is overwritten.
  ovImageHandle stale = live;
  // The dead handle in the variable does not count as already created, unlike the live one above.
  mode = OV_API_IMAGE_MEMORY_COPY;
  ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &stale), OV_API_RC_OK);
  EXPECT_EQ(ovImageDestroy(&stale), OV_API_RC_OK);
}

/// A PNG file of one bit per pixel, grey, written with zlib alone.
void writeOneBitPng(const fs::path& file, uint32_t w, uint32_t h)
{
  // PNG stores its numbers with the highest byte first: 13 becomes 00 00 00 0D.
  const auto be32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // A chunk is length, type, data and checksum. The length counts the data alone, while the
  // checksum covers type and data.
  const auto chunk = [&](const char* type, const std::string& data) {
    be32(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    be32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string header;
  be32(header, w);
  be32(header, h);
  // One bit per sample, greyscale, with default compression and filter and no interlacing. The
  // explicit length is needed because the string contains zero bytes.
  header += std::string("\x01\x00\x00\x00\x00", 5);
  chunk("IHDR", header);
  std::string rows;
  for (uint32_t y = 0; y < h; ++y) {
    // Every PNG row starts with a filter byte; 0 means unfiltered.
    rows.push_back(0);
    // Bits are packed into whole bytes, so a width of 13 takes (13 + 7) / 8 = 2 bytes per row.
    for (uint32_t x = 0; x < (w + 7) / 8; ++x)
      rows.push_back(static_cast<char>(y % 2 ? 0xAA : 0x55));
  }
  // An upper limit for the packed size. The compress call replaces it with the real size, to which
  // the string is then cut.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
           static_cast<uLong>(rows.size()));
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", "");
  std::ofstream(file, std::ios::binary) << png;
}

TEST_F(ApiImages, PngFilesAreSavedAndLoaded)
{
  const fs::path folder = api_test::scratchFolder("images-png");
  Buffer buffer(32 * 6);
  // The factor 7 is odd, so the 192 bytes all differ modulo 256, and a shifted or swapped row is
  // noticed.
  for (int i = 0; i < 32 * 6; ++i)
    buffer.data[i] = static_cast<unsigned char>(i * 7);
  // Rows of 20 pixels lie 32 bytes apart, so the file must leave out 12 bytes of padding per row.
  const ovImageInfo info = onePlane(OV_API_IMAGECODE_GRAY_8U, 20, 6, 32, buffer.data);
  ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_COPY;
  ovImageHandle image = nullptr;
  ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &image), OV_API_RC_OK);
  const Str saved((folder / "gray.png").string());
  ASSERT_EQ(ovImageSaveToPNG(image, saved.handle()), OV_API_RC_OK);
  ovImageHandle loaded = nullptr;
  ASSERT_EQ(ovImageCreateFromPNG(saved.handle(), &loaded), OV_API_RC_OK);
  ovImageInfo described{};
  ASSERT_EQ(ovImageGetInfo(loaded, &described), OV_API_RC_OK);
  EXPECT_EQ(described.format, OV_API_IMAGECODE_GRAY_8U);
  EXPECT_EQ(described.res.w, 20);
  EXPECT_EQ(described.res.h, 6);
  // The image comes from a file and not from a client's record, so there is no user data to hand
  // back.
  EXPECT_EQ(described.user_data, nullptr);
  // The loaded image may have a different step, so the rows are compared one by one and without
  // their padding.
  for (int y = 0; y < 6; ++y)
    EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(described.plane_addr[0]) + y * described.step_bytes[0],
                          buffer.data + y * 32, 20),
              0)
        << "row " << y;
  EXPECT_EQ(ovImageDestroy(&loaded), OV_API_RC_OK);

  const Str oneBit((folder / "bits.png").string());
  writeOneBitPng(folder / "bits.png", 13, 3);
  ASSERT_EQ(ovImageCreateFromPNG(oneBit.handle(), &loaded), OV_API_RC_OK);
  ASSERT_EQ(ovImageGetInfo(loaded, &described), OV_API_RC_OK);
  // A one-bit image loads and is described with format 0. The same description is refused as a
  // client's record, so not every image can be passed back in.
  EXPECT_EQ(described.format, 0);
  EXPECT_EQ(described.res.w, 13);
  ovImageHandle copy = nullptr;
  EXPECT_EQ(ovImageCreateFromInfo(&described, &mode, &copy), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageDestroy(&loaded), OV_API_RC_OK);

  std::ofstream(folder / "text.png") << "not an image at all";
  {
    std::ifstream whole(folder / "gray.png", std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(folder / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  // A file that is absent, one that is no PNG and one cut in half give the same return code and a
  // plain log line without a warning.
  for (const char* name : {"missing.png", "text.png", "cut.png"}) {
    log.clear();
    EXPECT_EQ(ovImageCreateFromPNG(Str((folder / name).string()).handle(), &loaded), OV_API_RC_FILE_NOT_READABLE)
        << name;
    EXPECT_FALSE(log.linesWith(" : File load failed: load() - ").empty()) << name;
    EXPECT_TRUE(log.linesWith("WARNING").empty()) << name;
    EXPECT_EQ(loaded, nullptr);
  }
  // The folder in this path does not exist, so the file can't be opened for writing.
  EXPECT_EQ(ovImageSaveToPNG(image, Str((folder / "no" / "such.png").string()).handle()),
            OV_API_RC_FILE_NOT_WRITABLE);
  ovStringHandle unknown = nullptr;
  EXPECT_EQ(ovImageSaveToPNG(image, unknown), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageCreateFromPNG(unknown, &loaded), OV_API_RC_INVALID_ARGUMENT);
  // The variable still holds the first image, so loading into it is refused although the file is
  // good.
  EXPECT_EQ(ovImageCreateFromPNG(saved.handle(), &image), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageDestroy(&image), OV_API_RC_OK);
}

TEST_F(ApiImages, ConversionKeepsTheSizeAndTakesAnyCodeOfTheLibrary)
{
  Buffer buffer(32 * 4);
  const ovImageInfo info = onePlane(OV_API_IMAGECODE_GRAY_8U, 10, 4, 32, buffer.data);
  ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_COPY;
  ovImageHandle gray = nullptr;
  ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &gray), OV_API_RC_OK);
  ovImageHandle colour = nullptr;
  ASSERT_EQ(ovImageCreateConvert(gray, &colour, OV_API_IMAGECODE_BGR_24U), OV_API_RC_OK);
  ovImageInfo described{};
  ASSERT_EQ(ovImageGetInfo(colour, &described), OV_API_RC_OK);
  // Written as a number to pin the value that clients see for the requested code.
  EXPECT_EQ(described.format, 20);
  EXPECT_EQ(described.res.w, 10);
  EXPECT_EQ(described.res.h, 4);
  // Grey goes into the colour channels unchanged, so the first byte is still the buffer's fill
  // value.
  EXPECT_EQ(static_cast<unsigned char*>(described.plane_addr[0])[0], 0x5A);

  ovImageHandle bits = nullptr;
  // Code 0 is accepted as a target here, although a client's record with that format is refused.
  EXPECT_EQ(ovImageCreateConvert(gray, &bits, static_cast<ovImageCode>(0)), OV_API_RC_OK);
  ovImageHandle none = nullptr;
  // An unknown code is not caught as a bad argument; the conversion itself fails and leaves the
  // handle null.
  EXPECT_EQ(ovImageCreateConvert(gray, &none, static_cast<ovImageCode>(77)), OV_API_RC_INTERNAL_EXCEPTION);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ovImageCreateConvert(gray, &colour, OV_API_IMAGECODE_BGR_24U), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageCreateConvert(nullptr, &none, OV_API_IMAGECODE_BGR_24U), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovImageCreateConvert(gray, nullptr, OV_API_IMAGECODE_BGR_24U), OV_API_RC_INVALID_ARGUMENT);
  for (ovImageHandle* image : {&gray, &colour, &bits})
    EXPECT_EQ(ovImageDestroy(image), OV_API_RC_OK);
}

TEST_F(ApiImages, SharedImagesReleasedOnOtherThreadsReportThereOnce)
{
  constexpr int kImages = 64;
  Buffer buffer(64 * 4);
  std::vector<ovImageHandle> images(kImages, nullptr);
  for (int i = 0; i < kImages; ++i) {
    // User data runs from 1 to 64, which leaves null for the copies made on the threads and
    // identifies each shared image in its release.
    const ovImageInfo info =
        onePlane(OV_API_IMAGECODE_GRAY_8U, 8, 4, 64, buffer.data, reinterpret_cast<void*>(std::intptr_t{i + 1}));
    ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_AUTO;
    ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &images[i]), OV_API_RC_OK);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&images, t] {
      // Thread t takes every fourth image from t on, so thread 1 has 1, 5, 9 up to 61. No two
      // threads touch the same element of the vector.
      for (int i = t; i < kImages; i += 4) {
        ovImageInfo described{};
        EXPECT_EQ(ovImageGetInfo(images[i], &described), OV_API_RC_OK);
        EXPECT_EQ(ovImageDestroy(&images[i]), OV_API_RC_OK);
      }
      // Copies made and released on this thread meanwhile.
      Buffer own(64 * 4);
      for (int i = 0; i < 16; ++i) {
        // One byte off the alignment, so the automatic mode copies and the release comes from
        // within the create call.
        const ovImageInfo info = onePlane(OV_API_IMAGECODE_GRAY_8U, 8, 4, 64, own.data + 1);
        ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_AUTO;
        ovImageHandle image = nullptr;
        EXPECT_EQ(ovImageCreateFromInfo(&info, &mode, &image), OV_API_RC_OK);
        EXPECT_EQ(ovImageDestroy(&image), OV_API_RC_OK);
      }
    });
  // After the joins no release can still be running, so the records can be read below without the
  // lock.
  for (std::thread& thread : threads)
    thread.join();
  // 64 shared images plus 4 threads with 16 copies each make 128 releases.
  ASSERT_EQ(releases.count(), static_cast<std::size_t>(kImages + 64));
  std::vector<int> seen(kImages + 1, 0);
  for (std::size_t r = 0; r < releases.infos.size(); ++r) {
    // The callback runs on the thread that caused the release, and none was caused by the main
    // thread.
    EXPECT_NE(releases.threads[r], std::this_thread::get_id());
    const auto user = reinterpret_cast<std::intptr_t>(releases.infos[r].user_data);
    if (user > 0)
      ++seen[static_cast<std::size_t>(user)];
  }
  for (int i = 1; i <= kImages; ++i)
    EXPECT_EQ(seen[i], 1) << i;
}

TEST_F(ApiImages, ShutDownReleasesSharedImagesAndForgetsEveryHandle)
{
  Buffer buffer(64 * 4);
  const ovImageInfo info = onePlane(OV_API_IMAGECODE_GRAY_8U, 8, 4, 64, buffer.data);
  ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_SHARE;
  ovImageHandle image = nullptr;
  ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &image), OV_API_RC_OK);
  // A second reference is taken, yet shut-down reports one release: it ends the image whatever its
  // count.
  ASSERT_EQ(ovImageAddRef(image), OV_API_RC_OK);
  ASSERT_EQ(ovAPIQuit(), OV_API_RC_OK);
  EXPECT_EQ(releases.count(), 1u);
  // Starts the library again, both for the checks that follow and for TearDown, which calls into
  // it.
  api_test::initialise();
  int32_t valid = -1;
  EXPECT_EQ(ovImageIsValid(image, &valid), OV_API_RC_OK);
  EXPECT_EQ(valid, 0);
  // Shut-down cleared the callback too.
  mode = OV_API_IMAGE_MEMORY_COPY;
  ovImageHandle later = nullptr;
  // With a callback registered, this copy would report at once. The count stays at 1, so the
  // registration did not survive the restart.
  ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &later), OV_API_RC_OK);
  EXPECT_EQ(ovImageDestroy(&later), OV_API_RC_OK);
  EXPECT_EQ(releases.count(), 1u);
}

} // namespace api_images_test
