/*
 * Opens a movie with FFmpeg's demuxer, reads samples by their index entries and decodes them to
 * packed pixels. Every index entry is checked against the file size taken at open before its bytes
 * are read. A decoder copies what it needs from the file's stream when it is made; after that the
 * caller passes samples to send and asks take for a display time, while decoded frames wait in a
 * queue between the two. Failures leave as MovieError through throwMovieError.
 */
#include "platform/movie/MediaFile.h"

#include "platform/movie/FrameScaler.h"
#include "platform/movie/LibavSupport.h"
#include "platform/movie/TrackTable.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

namespace platform::movie {

using namespace detail;

int MovieError::notFound() noexcept { return AVERROR(ENOENT); }
int MovieError::invalidData() noexcept { return AVERROR_INVALIDDATA; }
int MovieError::outOfMemory() noexcept { return AVERROR(ENOMEM); }
int MovieError::busy() noexcept { return AVERROR(EBUSY); }
int MovieError::invalidArgument() noexcept { return AVERROR(EINVAL); }

void detail::throwMovieError(int code)
{
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  throw MovieError(code, text);
}

detail::Input detail::openStoredTimes(const std::string& path)
{
  AVDictionary* options = nullptr;
  av_dict_set(&options, "ignore_editlist", "1", 0);
  AVFormatContext* opened = nullptr;
  const int result =
      avformat_open_input(&opened, path.c_str(), av_find_input_format("mov"), &options);
  // The open takes out the options it used and leaves the others in the dictionary, so it is freed
  // here on both outcomes, before check can throw.
  av_dict_free(&options);
  check(result); // a failed open has freed the context
  return Input(opened);
}

AVStream* detail::streamOf(AVFormatContext* context, std::uint32_t trackId)
{
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (static_cast<std::uint32_t>(context->streams[i]->id) == trackId)
      return context->streams[i];
  return nullptr;
}

struct MediaFile::Impl
{
  Input format;
  /// At open: the samples must lie in what the file held then.
  std::int64_t fileSize = 0;
};

MediaFile::MediaFile(const std::string& path) : _impl(std::make_unique<Impl>())
{
  // Timestamps as the file stores them: the reader applies the first edit itself.
  _impl->format = openStoredTimes(path);
  // A negative size means that the input cannot tell its length; without one indexEntry would have
  // no bound to test against.
  _impl->fileSize = avio_size(_impl->format->pb);
  if (_impl->fileSize < 0)
    throwMovieError(AVERROR_INVALIDDATA);
}

MediaFile::~MediaFile() = default;

std::int64_t MediaFile::sampleCount(std::uint32_t trackId) const
{
  AVStream* stream = streamOf(_impl->format.get(), trackId);
  return stream ? avformat_index_get_entries_count(stream) : -1;
}

namespace {

// The index entry of the sample, checked against the file before anything is read or allocated:
// the demuxer reads the last of two tables where ours read the first, and its entries are
// outside input as much as the atoms.
const AVIndexEntry& indexEntry(AVFormatContext* format, std::int64_t fileSize,
                               std::uint32_t trackId, std::int64_t sample)
{
  AVStream* stream = streamOf(format, trackId);
  if (!stream || sample < 0 || sample >= avformat_index_get_entries_count(stream))
    throwMovieError(AVERROR(EINVAL));
  // The cast loses nothing: sample has just been found below a count that is itself an int.
  const AVIndexEntry* entry = avformat_index_get_entry(stream, static_cast<int>(sample));
  // The position is tested first, so the subtraction cannot go negative, and no sum of position
  // and size can overflow. In a file of 1000 bytes an entry at 900 may have 100 bytes but not 101.
  if (!entry || entry->size < 0 || entry->pos < 0 || entry->pos > fileSize ||
      entry->size > fileSize - entry->pos)
    throwMovieError(AVERROR_INVALIDDATA);
  return *entry;
}

} // namespace

void MediaFile::verifyTrack(const TrackTable& table) const
{
  AVFormatContext* format = _impl->format.get();
  // A track without a stream counts as -1 here, so it is refused before the loop looks at entries.
  if (sampleCount(table.trackId()) != table.sampleCount())
    throwMovieError(AVERROR_INVALIDDATA);
  for (std::int64_t i = 0; i < table.sampleCount(); ++i)
    if (indexEntry(format, _impl->fileSize, table.trackId(), i).size != table.sampleSize(i))
      throwMovieError(AVERROR_INVALIDDATA);
}

void MediaFile::readSample(std::uint32_t trackId, std::int64_t sample,
                           std::vector<std::uint8_t>& bytes)
{
  const AVIndexEntry& entry = indexEntry(_impl->format.get(), _impl->fileSize, trackId, sample);
  AVIOContext* io = _impl->format->pb;
  // The seek returns the position reached or a negative error; anything but the position asked for
  // is refused.
  if (avio_seek(io, entry.pos, SEEK_SET) != entry.pos)
    throwMovieError(AVERROR_INVALIDDATA);
  bytes.resize(static_cast<std::size_t>(entry.size));
  const int got = avio_read(io, bytes.data(), entry.size);
  // A short read counts as invalid data, while a negative result keeps FFmpeg's own error number.
  if (got != entry.size)
    throwMovieError(got < 0 ? got : AVERROR_INVALIDDATA);
}

// ---- Decoding

namespace {

using Frame = std::unique_ptr<AVFrame, FrameFreer>;

// A decoder that never shows the frame asked for must not hoard every other one.
constexpr std::size_t kMaxHeldFrames = 64;

// The time send put on the packet normally comes back as pts; the decoder's own estimate stands in
// when a frame carries none.
std::int64_t shownAt(const AVFrame* frame)
{
  return frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
}

} // namespace

// The state of one decoder. Frames enter held in the order the codec gives them out and leave it
// in take or flush. endSent stops a second end being sent; drained, set when the codec reports its
// end, stops further receive calls until flush.
struct VideoDecoder::Impl
{
  std::unique_ptr<AVCodecContext, CodecCloser> codec;
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  std::unique_ptr<FrameScaler> scaler;
  std::deque<Frame> held;
  int expectedWidth = 0;
  int expectedHeight = 0;
  bool endSent = false;
  bool drained = false;

  void receiveAll()
  {
    // Takes frames until the codec wants more input or has reached its end; each round needs a
    // fresh frame, as the previous one now belongs to held.
    while (!drained) {
      Frame frame(av_frame_alloc());
      if (!frame)
        throwMovieError(AVERROR(ENOMEM));
      if (!received(avcodec_receive_frame(codec.get(), frame.get()), drained))
        return;
      // The 64 frames already held stay; the next one raises the error.
      if (held.size() >= kMaxHeldFrames)
        throwMovieError(AVERROR_INVALIDDATA);
      held.push_back(std::move(frame));
    }
  }

  void convert(const AVFrame* frame, PixelFrame& out)
  {
    const int width = frame->width, height = frame->height;
    if (width != expectedWidth || height != expectedHeight)
      throwMovieError(AVERROR_INVALIDDATA);
    std::ptrdiff_t step = 0;
    // The pixels belong to the scaler, not to the frame, so the caller may free the frame while
    // out still points at them.
    const std::uint8_t* pixels = scaler->convert(frame, step);
    out = PixelFrame{width, height, step, pixels};
  }
};

VideoDecoder::VideoDecoder(const MediaFile& file, std::uint32_t trackId, PixelFormat format,
                           int width, int height)
    : _impl(std::make_unique<Impl>())
{
  if (width <= 0 || height <= 0)
    throwMovieError(AVERROR(EINVAL));
  _impl->expectedWidth = width;
  _impl->expectedHeight = height;
  if (!_impl->packet)
    throwMovieError(AVERROR(ENOMEM));
  const AVStream* stream = streamOf(file._impl->format.get(), trackId);
  if (!stream)
    throwMovieError(AVERROR(EINVAL));
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder)
    throwMovieError(AVERROR_DECODER_NOT_FOUND);
  _impl->codec.reset(avcodec_alloc_context3(decoder));
  if (!_impl->codec)
    throwMovieError(AVERROR(ENOMEM));
  check(avcodec_parameters_to_context(_impl->codec.get(), stream->codecpar));
  _impl->codec->pkt_timebase = stream->time_base;
  // The limit must be set before the codec is opened. For 1920 x 1080 it is 4 * 1984 * 1144 = 9
  // 078 784 pixels; for 320 x 240 the product is 466 944, so the floor of 1 048 576 applies.
  _impl->codec->max_pixels = decoderPixelLimit(width, height);
  // One thread: frames come out as soon as they can, which the seeks rely on to stay short.
  _impl->codec->thread_count = 1;
  check(avcodec_open2(_impl->codec.get(), decoder, nullptr));
  _impl->scaler =
      std::make_unique<FrameScaler>(format == PixelFormat::ARGB ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGB24);
}

VideoDecoder::~VideoDecoder() = default;

void VideoDecoder::send(const std::uint8_t* data, std::size_t size, std::int64_t displayTime,
                        bool key)
{
  AVPacket* packet = _impl->packet.get();
  av_packet_unref(packet);
  // The data is copied because decoders may read past the end of a packet, and av_new_packet adds
  // the padding they need.
  check(av_new_packet(packet, static_cast<int>(size)));
  if (size > 0)
    std::memcpy(packet->data, data, size);
  packet->pts = displayTime;
  // Codecs of pictures that may refer to the one before (PNG's) read the flag.
  if (key)
    packet->flags |= AV_PKT_FLAG_KEY;
  // EAGAIN leaves the packet unconsumed, so it is offered again once frames have been taken out.
  // If none came out, another try would change nothing and the loop would never end, hence the
  // error. After sendEnd the codec answers AVERROR_EOF, which check throws until flush.
  for (;;) {
    const int result = avcodec_send_packet(_impl->codec.get(), packet);
    if (result != AVERROR(EAGAIN)) {
      av_packet_unref(packet);
      check(result);
      return;
    }
    // Full: what it has decoded comes out first.
    const std::size_t before = _impl->held.size();
    _impl->receiveAll();
    if (_impl->held.size() == before)
      throwMovieError(AVERROR_INVALIDDATA);
  }
}

void VideoDecoder::sendEnd()
{
  if (_impl->endSent)
    return;
  _impl->endSent = true;
  const int result = avcodec_send_packet(_impl->codec.get(), nullptr);
  if (result != AVERROR_EOF)
    check(result);
}

// Display times must be asked for in rising order between flushes, because earlier frames are
// lost. With 10, 20 and 30 held, asking for 20 drops 10, returns 20 and keeps 30; asking for 10
// afterwards finds nothing.
bool VideoDecoder::take(std::int64_t displayTime, PixelFrame& frame)
{
  _impl->receiveAll();
  std::deque<Frame>& held = _impl->held;
  held.erase(std::remove_if(held.begin(), held.end(),
                            [&](const Frame& f) { return shownAt(f.get()) < displayTime; }),
             held.end());
  const auto found = std::find_if(held.begin(), held.end(), [&](const Frame& f) {
    return shownAt(f.get()) == displayTime;
  });
  if (found == held.end())
    return false;
  // The frame is moved out before its slot is erased, so it lives through the conversion and is
  // gone from held even if that throws.
  const Frame shown = std::move(*found);
  held.erase(found);
  _impl->convert(shown.get(), frame);
  return true;
}

bool VideoDecoder::drained() const noexcept
{
  return _impl->drained;
}

// Codec, queue and both flags are reset together: a drained left true would keep receiveAll from
// fetching anything after the restart. The scaler stays, as it depends only on the frames' format.
void VideoDecoder::flush()
{
  avcodec_flush_buffers(_impl->codec.get());
  _impl->held.clear();
  _impl->endSent = false;
  _impl->drained = false;
}

} // namespace platform::movie
