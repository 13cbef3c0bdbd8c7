/*
 * Turns RGB or ARGB frames into H.264 packets. send brings a frame to even sides, converts it to
 * yuv420p and hands it to libx264, noting its duration under its display time. receiveAll matches
 * each finished packet to that duration and queues it in out, from which receive hands packets
 * over one by one. Packets reach out when receive finds it empty, or when send must make room in
 * the encoder. After sendEnd no frame is taken, and receive is called until it returns false.
 */
#include "platform/movie/VideoEncoder.h"

#include "platform/movie/LibavSupport.h"
#include "platform/movie/TrackTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string>

namespace platform::movie {

using namespace detail;

namespace {

// Rounds an odd side up: 5 & 1 is 1, so 5 becomes 6, while 6 stays 6.
int even(int side)
{
  return side + (side & 1);
}

} // namespace

struct VideoEncoder::Impl
{
  EncoderSettings settings;
  std::unique_ptr<AVCodecContext, CodecCloser> codec;
  // Reused from call to call; the constructor rejects a null picture or packet before either is
  // used.
  std::unique_ptr<AVFrame, FrameFreer> picture{av_frame_alloc()};
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  // Kept between frames so that the converter is set up anew only when the pixel format changes.
  std::unique_ptr<SwsContext, ScaleFreer> scale;
  /// The frames' durations by display time, until their packets are out.
  std::map<std::int64_t, std::int64_t> durations;
  std::deque<EncodedPacket> out;
  /// The frame copied to the coded size, for odd sides.
  std::vector<std::uint8_t> padded;
  // Counts only once anySent is true, so the first frame may have any display time, even a
  // negative one.
  std::int64_t lastDisplayTime = 0;
  bool anySent = false;
  bool endSent = false;
  bool drained = false;

  /// Takes every packet the encoder has ready into out.
  void receiveAll()
  {
    while (!drained) {
      if (!received(avcodec_receive_packet(codec.get(), packet.get()), drained))
        return;
      EncodedPacket p;
      // Copied, because av_packet_unref below gives up the packet's own bytes.
      p.data.assign(packet->data, packet->data + packet->size);
      p.displayTime = packet->pts;
      p.decodeTime = packet->dts;
      p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      // Packets come in decode order, so durations are found by pts, not taken in turn. Frames
      // sent at 0, 20 and 40 may come out as 0, 40, 20, and each still finds its own.
      const auto d = durations.find(packet->pts);
      if (d != durations.end()) {
        p.duration = d->second;
        durations.erase(d);
      }
      av_packet_unref(packet.get());
      out.push_back(std::move(p));
    }
  }

  /// The frame as the converter takes it: at the coded size, the last column and row
  /// repeated where a side is odd.
  PixelFrame padToCodedSize(const PixelFrame& frame, int bytesPerPixel)
  {
    const int width = codec->width, height = codec->height;
    // Even sides need no copy: the caller's rows are used directly, with their own step.
    if (frame.width == width && frame.height == height)
      return frame;
    const std::size_t row = static_cast<std::size_t>(width) * bytesPerPixel;
    const std::size_t given = static_cast<std::size_t>(frame.width) * bytesPerPixel;
    padded.resize(row * static_cast<std::size_t>(height) + 64);
    for (int y = 0; y < height; ++y) {
      // With 5 rows given and 6 coded, y = 5 reads row 4 again.
      const std::uint8_t* from = frame.data + std::min(y, frame.height - 1) * frame.step;
      std::uint8_t* to = padded.data() + row * static_cast<std::size_t>(y);
      std::memcpy(to, from, given);
      // At most one pixel is lacking. For RGB of width 5, given is 15 and row 18, so bytes 12 to
      // 14 are repeated at 15 to 17.
      if (row > given)
        std::memcpy(to + given, from + given - bytesPerPixel, row - given);
    }
    // Points into padded, so it holds only until the next padded frame overwrites that buffer.
    return PixelFrame{width, height, static_cast<std::ptrdiff_t>(row), padded.data()};
  }
};

VideoEncoder::VideoEncoder(const EncoderSettings& settings) : _impl(std::make_unique<Impl>())
{
  // A throw from here on leaks nothing: _impl is already built and frees what it holds.
  if (!_impl->picture || !_impl->packet)
    throwMovieError(AVERROR(ENOMEM));
  if (settings.width < 1 || settings.width > kMaxFrameSide || settings.height < 1 ||
      settings.height > kMaxFrameSide || settings.timeScale <= 0 || settings.frameDuration < 0)
    throwMovieError(AVERROR(EINVAL));
  _impl->settings = settings;
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (!encoder)
    throwMovieError(AVERROR_ENCODER_NOT_FOUND);
  _impl->codec.reset(avcodec_alloc_context3(encoder));
  AVCodecContext* c = _impl->codec.get();
  if (!c)
    throwMovieError(AVERROR(ENOMEM));
  // 4:2:0 needs even sides.
  c->width = even(settings.width);
  c->height = even(settings.height);
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is 1/timeScale second. With a scale of 600 and a frameDuration of 20, the frame rate
  // below is 600/20, or 30 Hz. AVRational holds ints, so a duration beyond INT32_MAX leaves the
  // rate unset, as 0 does.
  c->time_base = AVRational{1, settings.timeScale};
  if (settings.frameDuration > 0 && settings.frameDuration <= INT32_MAX)
    c->framerate = AVRational{settings.timeScale, static_cast<int>(settings.frameDuration)};
  c->gop_size = settings.maxKeyFrameInterval;
  // B-frames as the encoder's preset chooses them (frame reordering allowed).
  c->max_b_frames = -1;
  // The movie keeps the parameter sets in its sample description (avcC).
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // What the converter below produces, so that players convert back alike.
  c->color_range = AVCOL_RANGE_MPEG;
  c->colorspace = AVCOL_SPC_SMPTE170M;
  AVDictionary* options = nullptr;
  if (settings.qp >= 0)
    av_dict_set_int(&options, "qp", settings.qp, 0);
  else
    av_dict_set(&options, "crf", std::to_string(settings.crf).c_str(), 0);
  // avcodec_open2 leaves the entries it did not use in options, so the dictionary is freed before
  // the result is checked.
  const int opened = avcodec_open2(c, encoder, &options);
  av_dict_free(&options);
  check(opened);
}

// Defined here because unique_ptr can delete an Impl only where the type is complete.
VideoEncoder::~VideoEncoder() = default;

int VideoEncoder::codedWidth() const noexcept
{
  return _impl->codec->width;
}

int VideoEncoder::codedHeight() const noexcept
{
  return _impl->codec->height;
}

const AVCodecContext* VideoEncoder::codecContext() const noexcept
{
  return _impl->codec.get();
}

std::int32_t VideoEncoder::timeScale() const noexcept
{
  return _impl->settings.timeScale;
}

void VideoEncoder::send(const PixelFrame& frame, PixelFormat format, std::int64_t displayTime,
                        std::int64_t duration)
{
  Impl& m = *_impl;
  // The size is compared with the settings, not the coded size: with 5 x 3 set, a 6 x 4 frame is
  // refused. Refusing equal display times also keeps the keys of durations distinct.
  if (m.endSent || frame.width != m.settings.width || frame.height != m.settings.height ||
      !frame.data || (m.anySent && displayTime <= m.lastDisplayTime))
    throwMovieError(AVERROR(EINVAL));
  const int bytesPerPixel = format == PixelFormat::ARGB ? 4 : 3;
  const PixelFrame coded = m.padToCodedSize(frame, bytesPerPixel);

  AVCodecContext* c = m.codec.get();
  AVFrame* picture = m.picture.get();
  // The encoder may still hold the last picture's buffer, so each frame gets a new one. Unref also
  // clears format and size, which av_frame_get_buffer needs set again.
  av_frame_unref(picture);
  picture->format = c->pix_fmt;
  picture->width = c->width;
  picture->height = c->height;
  check(av_frame_get_buffer(picture, 0));
  // sws_getCachedContext returns the old context or frees it and makes another, so scale must let
  // go of it first or it would be freed twice.
  m.scale.reset(sws_getCachedContext(m.scale.release(), c->width, c->height,
                                     format == PixelFormat::ARGB ? AV_PIX_FMT_ARGB
                                                                 : AV_PIX_FMT_RGB24,
                                     c->width, c->height, c->pix_fmt,
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  if (!m.scale)
    throwMovieError(AVERROR(EINVAL));
  const std::uint8_t* rows[4] = {coded.data, nullptr, nullptr, nullptr};
  const int steps[4] = {static_cast<int>(coded.step), 0, 0, 0};
  if (sws_scale(m.scale.get(), rows, steps, 0, c->height, picture->data, picture->linesize) !=
      c->height)
    throwMovieError(AVERROR(EINVAL));
  picture->pts = displayTime;

  // Erased again below if the encoder refuses the frame.
  m.durations[displayTime] = duration;
  for (;;) {
    const int result = avcodec_send_frame(c, picture);
    if (result != AVERROR(EAGAIN)) {
      if (result < 0)
        m.durations.erase(displayTime);
      check(result);
      break;
    }
    // Full: what it has coded comes out first.
    const std::size_t before = m.out.size();
    m.receiveAll();
    // Without a packet gained, trying again could loop for ever.
    if (m.out.size() == before)
      throwMovieError(AVERROR(EINVAL));
  }
  // Set only once the encoder has the frame, so a send that throws leaves the earlier display time
  // in force.
  m.anySent = true;
  m.lastDisplayTime = displayTime;
}

void VideoEncoder::sendEnd()
{
  if (_impl->endSent)
    return;
  _impl->endSent = true;
  // A null frame starts the flush; AVERROR_EOF means that it had already begun.
  const int result = avcodec_send_frame(_impl->codec.get(), nullptr);
  if (result != AVERROR_EOF)
    check(result);
}

bool VideoEncoder::receive(EncodedPacket& packet)
{
  // Packets that send had to take out are older than those still in the encoder, so the queue is
  // emptied first, which keeps decode order.
  if (_impl->out.empty())
    _impl->receiveAll();
  if (_impl->out.empty())
    return false;
  packet = std::move(_impl->out.front());
  _impl->out.pop_front();
  return true;
}

} // namespace platform::movie
