#pragma once
// Files of the video source tests, written into a fresh temporary folder:
// raw 12-bit sequences byte by byte, and PNG images.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/FileReaderInterface.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

namespace testing_support {

/// A fresh folder under the system's temporary folder, removed with the object.
class TemporaryFolder
{
public:
  TemporaryFolder()
  {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    _path = std::filesystem::temp_directory_path() /
            ("pk_sources_" + std::to_string(::getpid()) + "_" + test->test_suite_name() + "_" + test->name());
    std::filesystem::remove_all(_path);
    std::filesystem::create_directories(_path);
  }
  ~TemporaryFolder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  const std::filesystem::path& path() const { return _path; }
  QString file(const std::string& name) const { return QString::fromStdString((_path / name).string()); }

private:
  std::filesystem::path _path;
};

/// The layout of one raw sequence; pixel value of frame f at (x, y) is value(f, x, y).
struct Hd3Layout
{
  int k = 1;
  int s = 16;
  int width = 4;
  int height = 3;
  int version = 1;
  std::uint64_t recordSize() const
  {
    return 496ull * static_cast<unsigned>(k) + 12 + static_cast<unsigned>(s) +
           2ull * static_cast<unsigned>(width) * static_cast<unsigned>(height);
  }
  static std::uint16_t value(int frame, int x, int y) { return static_cast<std::uint16_t>((frame * 997 + x * 31 + y * 7) % 4096); }
};

inline std::vector<char> hd3Header(const Hd3Layout& layout)
{
  std::vector<char> bytes(708, '\x5a');
  bytes[544] = static_cast<char>(layout.k);
  bytes[545] = static_cast<char>(layout.version);
  const auto put32 = [&bytes](std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xff);
  };
  put32(548, layout.width);
  put32(552, layout.height);
  bytes[584] = static_cast<char>(layout.s & 0xff);
  bytes[585] = static_cast<char>((layout.s >> 8) & 0xff);
  return bytes;
}

/// The bytes of one frame record: skipped bytes of 0xa5, then the pixels.
inline std::vector<char> hd3Record(const Hd3Layout& layout, int frame)
{
  std::vector<char> bytes(layout.recordSize() - 2ull * static_cast<unsigned>(layout.width * layout.height), '\xa5');
  for (int y = 0; y < layout.height; ++y)
    for (int x = 0; x < layout.width; ++x) {
      const std::uint16_t v = Hd3Layout::value(frame, x, y);
      bytes.push_back(static_cast<char>(v & 0xff));
      bytes.push_back(static_cast<char>(v >> 8));
    }
  return bytes;
}

inline std::vector<char> hd3Bytes(const Hd3Layout& layout, int frames, int tail = 0)
{
  std::vector<char> bytes = hd3Header(layout);
  for (int f = 0; f < frames; ++f) {
    const std::vector<char> record = hd3Record(layout, f);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  bytes.insert(bytes.end(), static_cast<std::size_t>(tail), '\0');
  return bytes;
}

inline void writeBytes(const QString& path, const std::vector<char>& bytes)
{
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Which frame of a sequence of Hd3Layout values the frame is (by its pixel at (0, 0)); -1
/// for none of the first 64.
inline int frameIndexOf(const std::shared_ptr<CameraPack::VideoFrame>& frame)
{
  const int pixel = frame->sourceImage().sourceImage()->rowPointer(0)[0];
  for (int f = 0; f < 64; ++f)
    if ((Hd3Layout::value(f, 0, 0) >> 4) == pixel)
      return f;
  return -1;
}

/// Runs the call and expects the reader error of this message and details.
template <class Call>
void expectReaderError(Call call, const std::string& message, const QString& details)
{
  try {
    call();
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const Debug::Error<VideoSourcePack::FileReaderInterface>& error) {
    EXPECT_EQ(error.title(), "FileReaderInterface");
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.details(), details.toStdString());
  }
}

} // namespace testing_support
