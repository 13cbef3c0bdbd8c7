/*
 * Plays one video track frame by frame into a call-back. open picks between a decoder and direct
 * copying of raw samples and then seeks to 0; seek sets the position, and each read delivers the
 * frame there and moves to the next display time. The position is _display_time,
 * _next_decode_sample and _at_end taken together. A delivery reports through _callback_status,
 * which displayFrame sets to a failure first and turns into an exception when it is not 0
 * afterwards.
 */
#include "posekit/image/movie/QuickTimeICMDecompressor.h"

#include "posekit/foundation/Logging.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/PreconditionText.h"
#include "platform/movie/MediaFile.h"
#include "platform/movie/TrackTable.h"

#include <algorithm>
#include <new>
#include <optional>

namespace ov::image::io::movie {

namespace {

// QuickTime's valid-time flags: the display time and the display duration.
constexpr std::uint32_t kValidTimes = 0x1 | 0x2;

const char* const kCallbackFunction =
    "ov::image::io::movie::QuickTimeICMDecompressor::decompressorCallback";

// The stored row step of a raw sample: rows padded to even bytes, as QuickTime writes them,
// or packed, as some other writers do; 0 when the sample holds neither.
std::size_t rawRowStep(std::size_t row_bytes, int rows, std::size_t sample_size)
{
  // The padded size is tried first because it is the larger: packed rows of odd length fall short
  // of it. With 5 bytes a row and 4 rows, 24 bytes give a step of 6, 20 bytes a step of 5, and 19
  // bytes give 0.
  const std::size_t even = (row_bytes + 1) & ~std::size_t{1};
  if (sample_size >= even * static_cast<std::size_t>(rows))
    return even;
  if (sample_size >= row_bytes * static_cast<std::size_t>(rows))
    return row_bytes;
  return 0;
}

} // namespace

QuickTimeICMDecompressor::QuickTimeICMDecompressor(FrameCallback callback)
    : _callback(std::move(callback))
{
}

QuickTimeICMDecompressor::~QuickTimeICMDecompressor() = default;

// Leaves the same position that seek sets past the end, so a seek without a track finds nothing to
// change and read returns false.
void QuickTimeICMDecompressor::reset() noexcept
{
  _track = {};
  _table = nullptr;
  _decoder.reset();
  _copy_raw = false;
  _next_decode_sample = -1;
  _display_time = 0;
  _at_end = true;
}

void QuickTimeICMDecompressor::open(const QuickTimeTrack& track, std::uint32_t pixel_format)
{
  OV_PRECONDITION_TEXT(track.movie && track.number >= 1 &&
                                 track.number <= track.movie->trackCount(),
                             "track");
  reset();
  const ::platform::movie::TrackTable& table = track.movie->trackTable(track.number);
  if (table.descriptionCount() > 1)
    throw ov::exception::LoadException("Only single SampleDescription per media supported.",
                                       OV_SOURCE_LOCATION());
  const ::platform::movie::SampleDescription& description = table.description();
  const bool raw = description.format == RAW_CODEC;
  const std::int16_t depth = description.depth;
  // Raw samples copied here keep the layout their depth dictates, whatever format was asked for. A
  // raw depth not listed, 16 for example, goes to the decoder unless the format is 0.
  const bool copy_raw =
      raw && (depth == 24 || depth == 32 || depth == 33 || depth == 40 || pixel_format == 0);
  try {
    if (!copy_raw)
      _decoder = std::make_unique<::platform::movie::VideoDecoder>(
          track.movie->media(), table.trackId(),
          pixel_format == 32 ? ::platform::movie::PixelFormat::ARGB
                             : ::platform::movie::PixelFormat::RGB24,
          description.width, description.height);
  } catch (const ::platform::movie::MovieError& e) {
    reset();
    throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION());
  }
  // Set before the seek, which finds no frame without _table. The position still stands at the end
  // from reset, so a track with a frame to show always counts as a change there.
  _track = track;
  _table = &table;
  _copy_raw = copy_raw;
  _pixel_format = pixel_format;
  try {
    seek(0);
  } catch (...) {
    reset();
    throw;
  }
}

void QuickTimeICMDecompressor::seek(std::int64_t t)
{
  bool at_end = true;
  std::int64_t display = 0;
  std::int64_t decode_start = -1;
  if (t >= 0 && _table && _table->sampleCount() > 0) {
    // The inner maximum keeps t from turning negative when the last frame starts before 0: a last
    // display time of -5 gives t = 0.
    t = std::min(t, std::max<std::int64_t>(_table->lastDisplayTime(), 0));
    std::int64_t target = _table->sampleShownAt(t);
    std::optional<std::int64_t> shown = _table->displayTime(target);
    // An edit may start inside a frame, which is then shown first; a frame that ends before
    // movie time 0 is not shown at all.
    if (*shown < 0 && *shown + _table->sampleDuration(target) <= 0) {
      shown = _table->nextDisplayTime(*shown);
      if (shown)
        target = _table->sampleShownAt(*shown);
    }
    if (shown) {
      at_end = false;
      display = *shown;
      // Decoding starts at the sync sample before the target, and before the sample that
      // decodes at its display time, whichever is earlier.
      const std::int64_t at_display = _table->sampleAtDecodeTime(display);
      decode_start =
          _table->syncSampleAtOrBefore(at_display >= 0 ? std::min(target, at_display) : target);
    }
  }
  // Spares the decoder a flush. In a track of sync samples alone, where a read has decoded just
  // its own sample, a seek to the following frame finds all three values in place already.
  if (at_end == _at_end && display == _display_time && decode_start == _next_decode_sample)
    return;
  _at_end = at_end;
  _display_time = display;
  // Decoding may now jump to a sample that does not follow the last one sent, so the decoder has
  // to drop its earlier state. When raw samples are copied there is no decoder to flush.
  _next_decode_sample = decode_start;
  if (_decoder)
    _decoder->flush();
}

bool QuickTimeICMDecompressor::read()
{
  // Tested ahead of the end, so a missing call-back throws even when no frame is left.
  if (!_callback)
    throw ov::exception::IOException("No callback functor specified.", OV_SOURCE_LOCATION());
  if (_at_end || !_table)
    return false;
  // deliver absorbs InternalException and nothing else, so a bad_alloc from the call-back is
  // converted here too, like one from the sample buffers.
  try {
    displayFrame();
  } catch (const std::bad_alloc&) {
    throwQuickTimeFailure(OUT_OF_MEMORY, OV_SOURCE_LOCATION());
  }
  return true;
}

std::int64_t QuickTimeICMDecompressor::currentTime() const noexcept
{
  // A first frame at -40 reports 0, which keeps -1 free to mean the end.
  return _at_end ? -1 : std::max<std::int64_t>(_display_time, 0);
}

void QuickTimeICMDecompressor::decodeSample()
{
  const std::int64_t sample = _next_decode_sample;
  // The index moves on before anything can fail or be skipped, so a sample that throws is not sent
  // again by the next read. With 3 samples it runs 0, 1, 2 and then -1.
  _next_decode_sample = sample + 1 < _table->sampleCount() ? sample + 1 : -1;
  const std::int64_t shown = _table->displayTime(sample);
  // A sample no other refers to is left out when it is shown before the frame sought.
  if (shown < _display_time && _table->isDroppable(sample))
    return;
  try {
    _track.movie->media().readSample(_table->trackId(), sample, _sample);
  } catch (const ::platform::movie::MovieError& e) {
    throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION(), "Failed to get media sample");
  }
  try {
    _decoder->send(_sample.data(), _sample.size(), shown, _table->isSync(sample));
  } catch (const ::platform::movie::MovieError& e) {
    throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION(),
                          "Failed to ICMDecompressionSessionDecodeFrame");
  }
}

void QuickTimeICMDecompressor::displayFrame()
{
  // Stays in place if the loop below ends without a frame, which then surfaces as an error rather
  // than as a silent skip.
  _callback_status = NO_FRAME_DELIVERED;
  if (_copy_raw) {
    displayRawFrame();
  } else {
    // Each pass asks for the frame before feeding one more sample, since an earlier read may
    // already have sent it. With samples shown at 0, 300 and 100 in decode order, the frame at 100
    // needs the third sample, and the one at 300 has been sent by then.
    for (;;) {
      ::platform::movie::PixelFrame frame;
      bool shown = false;
      try {
        shown = _decoder->take(_display_time, frame);
      } catch (const ::platform::movie::MovieError& e) {
        throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION(),
                              "Failed to ICMDecompressionSessionDecodeFrame");
      }
      if (shown) {
        const std::int64_t sample = _table->sampleShownAt(_display_time);
        deliver(PixelBuffer{_pixel_format == 32 ? 32u : 24u, frame.width, frame.height,
                            frame.step, frame.data},
                _display_time, _table->sampleDuration(sample));
        break;
      }
      if (_next_decode_sample >= 0)
        decodeSample();
      else if (!_decoder->drained())
        _decoder->sendEnd();
      else
        break; // every sample is decoded and the frame never came out
    }
  }
  // Throws before the position advances, so after a failed delivery the display time still names
  // the same frame.
  if (_callback_status != 0)
    throwQuickTimeFailure(_callback_status, OV_SOURCE_LOCATION());
  const std::optional<std::int64_t> next = _table->nextDisplayTime(_display_time);
  // At the end the time falls back to 0, the value seek uses there as well, so that its comparison
  // recognises the state.
  _at_end = !next;
  _display_time = next.value_or(0);
}

void QuickTimeICMDecompressor::displayRawFrame()
{
  // A raw sample depends on no other, so it is looked up by display time directly and
  // _next_decode_sample plays no part.
  const std::int64_t sample = _table->sampleShownAt(_display_time);
  try {
    _track.movie->media().readSample(_table->trackId(), sample, _sample);
  } catch (const ::platform::movie::MovieError& e) {
    throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION(), "Failed to get media sample");
  }
  const ::platform::movie::SampleDescription& d = _table->description();
  const int width = d.width, height = d.height;
  const std::size_t cols = static_cast<std::size_t>(width);
  // Format 0 without pixels is what the call-back receives for a depth the switch does not handle.
  PixelBuffer buffer{0, width, height, 0, nullptr};
  const auto needStep = [&](std::size_t row_bytes) {
    const std::size_t step = rawRowStep(row_bytes, height, _sample.size());
    if (step == 0)
      throwQuickTimeFailure(BAD_SAMPLE_DATA, OV_SOURCE_LOCATION(),
                            "Failed to ICMDecompressionSessionDecodeFrame");
    return step;
  };
  switch (d.depth) {
  case 24:
  case 32: {
    const std::size_t bytes = d.depth == 24 ? 3 : 4;
    const std::size_t step = needStep(bytes * cols);
    // Points into _sample, as the indexed case points into _pixels. Both are reused by the next
    // read, so a call-back that keeps the pixels has to copy them.
    buffer = PixelBuffer{static_cast<std::uint32_t>(d.depth), width, height,
                         static_cast<std::ptrdiff_t>(step), _sample.data()};
    break;
  }
  case 33:
  case 40: {
    const bool bits = d.depth == 33;
    // One-bit rows round up to whole bytes: 9 columns take 2.
    const std::size_t step = needStep(bits ? (cols + 7) / 8 : cols);
    _pixels.resize(3 * cols * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* from = _sample.data() + static_cast<std::size_t>(y) * step;
      std::uint8_t* to = _pixels.data() + 3 * cols * static_cast<std::size_t>(y);
      for (std::size_t x = 0; x < cols; ++x, to += 3) {
        // The leftmost pixel sits in the highest bit: x = 10 reads bit 5 of byte 1. The index then
        // picks three bytes of the colour table, so a gray value of 200 takes bytes 600 to 602.
        const std::size_t index = bits ? (from[x / 8] >> (7 - x % 8)) & 1u : from[x];
        std::copy_n(&d.colours[3 * index], 3, to);
      }
    }
    buffer = PixelBuffer{24, width, height, static_cast<std::ptrdiff_t>(3 * cols), _pixels.data()};
    break;
  }
  default: break; // a format no image takes
  }
  deliver(buffer, _display_time, _table->sampleDuration(sample));
}

void QuickTimeICMDecompressor::deliver(const PixelBuffer& buffer, std::int64_t display_time,
                                       std::int64_t duration)
{
  // The call-back's failure is carried by the status, as it could never cross QuickTime.
  try {
    _callback(buffer, display_time, duration, kValidTimes);
    // Reached only when the call-back returned normally; an exception of another kind leaves
    // NO_FRAME_DELIVERED and passes on.
    _callback_status = 0;
  } catch (const ov::exception::InternalException& e) {
    if (ov::debug::log::loggingLevel() >= 2)
      ov::debug::log::log(2, e.message(), kCallbackFunction);
    // displayFrame throws for this code, but the text of the exception goes to the log alone, and
    // only from level 2 up.
    _callback_status = FRAME_CALLBACK_FAILED;
  }
}

} // namespace ov::image::io::movie
