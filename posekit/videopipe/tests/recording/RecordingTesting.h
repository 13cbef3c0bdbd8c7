#pragma once
// What the recording tests share: images with a known pattern, a test stage that
// keeps what reaches it (and can be held), and movie files read back through
// FFmpeg.

#include "platform/movie/StreamDecoder.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageCode.h"
#include "posekit/image/ops/Create.h"
#include "posekit/videopipe/media/Filter.h"
#include "posekit/foundation/Signal.h"
#include "posekit/videopipe/media/MemAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace recording_test {

/// The pattern value of channel c at (x, y) of frame k.
inline std::uint8_t pattern(int x, int y, int c, int k)
{
  return static_cast<std::uint8_t>((x * 3 + y * 5 + c * 60 + k * 11) & 0xff);
}

/// An 8-bit image of the code (BGR_24U, GRAY_8U, BGRA_32U...) filled with the pattern of frame k.
inline std::shared_ptr<ov::image::ImageBase> patternImage(ov::image::ImageCode code, int width,
                                                          int height, int k)
{
  auto image = ov::image::ops::create::create(code, ov::vector::iVector2(width, height));
  const int channels = image->bitsPerPixel() / 8;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = image->rowPointer(y);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        row[x * channels + c] = pattern(x, y, c, k);
  }
  return image;
}

/// One sample as it arrived: its bytes and times.
struct Received
{
  std::vector<std::uint8_t> bytes;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool sync = false;
};

/// A stage with one input "In" that takes any video type and keeps copies of the samples.
/// hold() makes each arriving sample wait until release().
class KeepingStage : public DirectShow::Filter
{
public:
  KeepingStage() : Filter("Keeping Stage") { _input = addPin(DirectShow::PinDirection::Input, "In"); }
  const std::shared_ptr<DirectShow::Pin>& input() const { return _input; }

  void receive(DirectShow::Pin&, const std::shared_ptr<DirectShow::MediaSampleBuffer>& sample) override
  {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return !_held; });
    Received r;
    std::uint8_t* data = nullptr;
    sample->getPointer(&data);
    r.bytes.assign(data, data + sample->actualDataLength());
    sample->getTime(r.start, r.end);
    r.sync = sample->isSyncPoint();
    _received.push_back(std::move(r));
    _changed.notify_all();
  }
  void endOfStream(DirectShow::Pin&) override
  {
    std::lock_guard lock(_mutex);
    ++_ends;
    _changed.notify_all();
  }
  void hold()
  {
    std::lock_guard lock(_mutex);
    _held = true;
  }
  void release()
  {
    std::lock_guard lock(_mutex);
    _held = false;
    _changed.notify_all();
  }
  /// Waits up to timeoutMs for n samples; the samples so far.
  std::vector<Received> waitFor(std::size_t n, int timeoutMs = 5000)
  {
    std::unique_lock lock(_mutex);
    _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return _received.size() >= n; });
    return _received;
  }
  int ends() const
  {
    std::lock_guard lock(_mutex);
    return _ends;
  }

private:
  std::shared_ptr<DirectShow::Pin> _input;
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<Received> _received;
  bool _held = false;
  int _ends = 0;
};

/// Every frame of a movie, as the stream decoder gives them: rows B G R, bottom row first.
struct DecodedMovie
{
  int width = 0;
  int height = 0;
  double frameRate = 0.0;
  std::vector<std::vector<std::uint8_t>> frames;
};

inline DecodedMovie decodeMovie(const std::string& path)
{
  DecodedMovie movie;
  platform::movie::StreamDecoder decoder(path);
  movie.width = decoder.facts().width;
  movie.height = decoder.facts().height;
  movie.frameRate = decoder.facts().frameRate;
  platform::movie::BgrFrame frame;
  while (decoder.next(frame)) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frame.width * 3 * frame.height));
    for (int y = 0; y < frame.height; ++y)
      std::memcpy(bytes.data() + static_cast<std::size_t>(y * frame.width * 3), frame.data + y * frame.step,
                  static_cast<std::size_t>(frame.width * 3));
    movie.frames.push_back(std::move(bytes));
  }
  return movie;
}

/// The BGR pixel at picture (x, y) of a decoded frame (bottom row first).
inline const std::uint8_t* bgrAt(const DecodedMovie& movie, std::size_t frame, int x, int y)
{
  return movie.frames[frame].data() + static_cast<std::size_t>(((movie.height - 1 - y) * movie.width + x) * 3);
}

/// PSNR in dB of a decoded frame against the BGR pattern of frame k.
inline double patternPsnr(const DecodedMovie& movie, std::size_t frame, int k)
{
  double sum = 0.0;
  for (int y = 0; y < movie.height; ++y)
    for (int x = 0; x < movie.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = double(bgrAt(movie, frame, x, y)[c]) - double(pattern(x, y, c, k));
        sum += d * d;
      }
  const double mse = sum / (movie.width * movie.height * 3.0);
  return mse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

/// Keeps the ints a signal sends, with the thread each came on.
class EventLog
{
public:
  template <class SignalType>
  explicit EventLog(SignalType& signal)
  {
    signal.connect(_slot, ov::pattern::signalslot::policy::DirectConnection());
  }
  std::vector<int> values() const
  {
    std::lock_guard lock(_mutex);
    return _values;
  }
  std::thread::id threadOf(int value) const
  {
    std::lock_guard lock(_mutex);
    for (std::size_t i = 0; i < _values.size(); ++i)
      if (_values[i] == value)
        return _threads[i];
    return {};
  }
  /// Waits up to timeoutMs for the value.
  bool waitFor(int value, int timeoutMs = 20000)
  {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return std::find(_values.begin(), _values.end(), value) != _values.end();
    });
  }

private:
  void onValue(int value)
  {
    std::lock_guard lock(_mutex);
    _values.push_back(value);
    _threads.push_back(std::this_thread::get_id());
    _changed.notify_all();
  }
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<int> _values;
  std::vector<std::thread::id> _threads;
  ov::pattern::signalslot::Slot<void(int)> _slot{this, &EventLog::onValue};
};

/// Fills every row of a (shared, read-only) image with the value: tests mark camera images.
inline void paint(const std::shared_ptr<const ov::image::ImageBase>& image, std::uint8_t value)
{
  auto& writable = const_cast<ov::image::ImageBase&>(*image);
  for (int y = 0; y < writable.rows(); ++y)
    std::memset(writable.rowPointer(y), value, static_cast<std::size_t>(writable.cols() * writable.bitsPerPixel() / 8));
}

} // namespace recording_test
