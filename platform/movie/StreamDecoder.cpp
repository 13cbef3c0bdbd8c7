#include "platform/movie/StreamDecoder.h"

#include "platform/movie/FrameScaler.h"
#include "platform/movie/LibavSupport.h"
#include "platform/movie/MediaFile.h"

#include <cmath>

namespace platform::movie {

using namespace detail;

namespace {

// Sides beyond this are damage, whatever the codec would accept.
constexpr int kMaxSide = 16384;

using Frame = std::unique_ptr<AVFrame, FrameFreer>;

} // namespace

struct StreamDecoder::Impl
{
  Input format;
  std::unique_ptr<AVCodecContext, CodecCloser> codec;
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  Frame frame{av_frame_alloc()};
  FrameScaler scaler{AV_PIX_FMT_BGR24};
  AVStream* stream = nullptr;
  std::int64_t startTime = 0;
  StreamFacts facts;
  bool inputEnded = false;
  bool ended = false;
  /// The time of the frame before, for frames the file gives no time (-1: none yet).
  double lastTime = -1.0;

  // A frame without a time of its own follows the one before by a frame interval (of 30 Hz
  // when the stream has no rate), so that times always grow.
  double untimedFrameTime() const
  {
    return lastTime < 0.0 ? 0.0 : lastTime + 1.0 / (facts.frameRate > 0.0 ? facts.frameRate : 30.0);
  }

  // The next decoded frame into frame; false at the end. Throws on decode errors.
  bool decodeNext()
  {
    for (;;) {
      bool drained = false;
      if (received(avcodec_receive_frame(codec.get(), frame.get()), drained))
        return true;
      if (drained)
        return false;
      if (inputEnded) {
        check(avcodec_send_packet(codec.get(), nullptr));
        continue;
      }
      const int read = av_read_frame(format.get(), packet.get());
      if (read == AVERROR_EOF) {
        inputEnded = true;
        continue;
      }
      check(read);
      const bool ours = packet->stream_index == stream->index;
      const int sent = ours ? avcodec_send_packet(codec.get(), packet.get()) : 0;
      av_packet_unref(packet.get());
      check(sent);
    }
  }

  /// The decoded frame's time, which becomes the time of the frame before; throws for a frame
  /// of another size than the stream's.
  double takeTime()
  {
    if (frame->width != facts.width || frame->height != facts.height)
      throwMovieError(AVERROR_INVALIDDATA);
    const std::int64_t shown =
        frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    lastTime = shown == AV_NOPTS_VALUE
                   ? untimedFrameTime()
                   : static_cast<double>(shown - startTime) * av_q2d(stream->time_base);
    return lastTime;
  }

  void convert(BgrFrame& out)
  {
    const double time = takeTime();
    const int width = frame->width, height = frame->height;
    // The scaler's rows as they lie, read from the last: no copy of the frame.
    std::ptrdiff_t scaledStep = 0;
    const std::uint8_t* scaled = scaler.convert(frame.get(), scaledStep);
    out = BgrFrame{width, height, -scaledStep, scaled + (height - 1) * scaledStep, time};
  }

  /// Decodes the next frame and hands it to take; false at the end or from a decode error on.
  template <class Take> bool decodeAndTake(Take&& take)
  {
    if (ended)
      return false;
    try {
      if (decodeNext()) {
        take();
        return true;
      }
    } catch (const MovieError&) {
      // Damage in the middle of the file: the stream ends there.
    }
    ended = true;
    return false;
  }
};

StreamDecoder::StreamDecoder(const std::string& path) : _impl(std::make_unique<Impl>())
{
  if (!_impl->packet || !_impl->frame)
    throwMovieError(AVERROR(ENOMEM));
  AVFormatContext* opened = nullptr;
  check(avformat_open_input(&opened, path.c_str(), nullptr, nullptr));
  _impl->format.reset(opened);
  AVFormatContext* format = opened;
  check(avformat_find_stream_info(format, nullptr));
  // The first video stream, as the file lists them.
  for (unsigned i = 0; i < format->nb_streams && !_impl->stream; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      _impl->stream = format->streams[i];
  if (!_impl->stream)
    throwMovieError(AVERROR_STREAM_NOT_FOUND);
  AVStream* stream = _impl->stream;
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder)
    throwMovieError(AVERROR_DECODER_NOT_FOUND);

  StreamFacts& facts = _impl->facts;
  facts.width = stream->codecpar->width;
  facts.height = stream->codecpar->height;
  if (facts.width <= 0 || facts.height <= 0 || facts.width > kMaxSide || facts.height > kMaxSide)
    throwMovieError(AVERROR_INVALIDDATA);
  const AVRational rate = stream->avg_frame_rate;
  if (rate.num < 0 || rate.den < 0 || (rate.num > 0 && rate.den == 0))
    throwMovieError(AVERROR_INVALIDDATA);
  if (rate.num > 0) {
    facts.frameRate = av_q2d(rate);
    if (!std::isfinite(facts.frameRate) || facts.frameRate <= 0.0)
      throwMovieError(AVERROR_INVALIDDATA);
  }
  if (stream->nb_frames > 0)
    facts.storedFrameCount = stream->nb_frames;
  // A duration libavformat guessed from the bit rate is none the container stores.
  if (format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
      facts.storedDuration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
      facts.storedDuration = static_cast<double>(format->duration) / AV_TIME_BASE;
    if (!std::isfinite(facts.storedDuration) || facts.storedDuration < 0.0)
      facts.storedDuration = 0.0;
  }
  facts.seekable = format->pb && (format->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
  facts.formatName = format->iformat && format->iformat->name ? format->iformat->name : "";
  _impl->startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

  _impl->codec.reset(avcodec_alloc_context3(decoder));
  if (!_impl->codec)
    throwMovieError(AVERROR(ENOMEM));
  check(avcodec_parameters_to_context(_impl->codec.get(), stream->codecpar));
  _impl->codec->pkt_timebase = stream->time_base;
  _impl->codec->max_pixels = decoderPixelLimit(facts.width, facts.height);
  check(avcodec_open2(_impl->codec.get(), decoder, nullptr));
}

StreamDecoder::~StreamDecoder() = default;

const StreamFacts& StreamDecoder::facts() const noexcept
{
  return _impl->facts;
}

bool StreamDecoder::next(BgrFrame& frame)
{
  return _impl->decodeAndTake([&] { _impl->convert(frame); });
}

bool StreamDecoder::nextInto(std::uint8_t* top, std::ptrdiff_t step, double& time)
{
  return _impl->decodeAndTake([&] {
    time = _impl->takeTime();
    _impl->scaler.convertInto(_impl->frame.get(), top, step);
  });
}

void StreamDecoder::seek(double seconds)
{
  if (!std::isfinite(seconds))
    throwMovieError(AVERROR(EINVAL));
  AVStream* stream = _impl->stream;
  const std::int64_t target =
      _impl->startTime + static_cast<std::int64_t>(std::llround(seconds / av_q2d(stream->time_base)));
  check(av_seek_frame(_impl->format.get(), stream->index, target, AVSEEK_FLAG_BACKWARD));
  avcodec_flush_buffers(_impl->codec.get());
  _impl->inputEnded = false;
  _impl->ended = false;
  _impl->lastTime = -1.0;
}

} // namespace platform::movie
