/*
 * Writes movies and decodes sound files. The writer takes its streams first, then start creates
 * the file and writes the header, frames and sound follow, and finish drains the encoders and
 * writes the trailer; a writer that is dropped before that removes its file. Raw video goes
 * straight into packets, other video is scaled and encoded, and sound is gathered into
 * encoder-sized frames; all of them meet in writePacket. The sound decoder is separate and pulls
 * packets only when its codec has no frame ready.
 */
#include "platform/movie/MediaWriter.h"

#include "platform/movie/LibavSupport.h"
#include "platform/movie/MediaFile.h"
#include "platform/movie/TrackTable.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform::movie {

using namespace detail;

namespace {

AVPixelFormat avFormat(InputPixels pixels)
{
  switch (pixels) {
  case InputPixels::BGR24:
    return AV_PIX_FMT_BGR24;
  case InputPixels::BGRA:
    return AV_PIX_FMT_BGRA;
  case InputPixels::YUYV422:
    return AV_PIX_FMT_YUYV422;
  case InputPixels::Gray8:
    return AV_PIX_FMT_GRAY8;
  }
  return AV_PIX_FMT_NONE;
}

// Gives the row length of raw packets. YUYV422 counts 2 because two neighbouring pixels share four
// bytes.
int bytesPerPixel(InputPixels pixels)
{
  switch (pixels) {
  case InputPixels::BGR24:
    return 3;
  case InputPixels::BGRA:
    return 4;
  case InputPixels::YUYV422:
    return 2;
  case InputPixels::Gray8:
    return 1;
  }
  return 1;
}

} // namespace

// What the writer owns. The entries of streams lie in the order their AVStreams were added, and
// the index handed to callers is the position here.
struct MediaWriter::Impl
{
  struct Stream
  {
    bool video = false;
    bool raw = false;
    VideoOutput videoOutput;
    int channels = 0;
    AVStream* out = nullptr;
    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    std::unique_ptr<SwsContext, ScaleFreer> scale;
    // Starts below zero so that frame index 0 is accepted first.
    std::int64_t lastIndex = -1;
    /// Sound samples waiting for a whole encoder frame, interleaved.
    std::vector<float> pending;
    // Samples per channel given to the encoder so far, which is the next sound frame's pts, as the
    // codec's time base is one sample.
    std::int64_t samplesSent = 0;
  };

  std::string path;
  const AVOutputFormat* muxer = nullptr;
  // A plain pointer that close releases; null once closed.
  AVFormatContext* format = nullptr;
  std::vector<Stream> streams;
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  bool started = false;
  bool finished = false;
  // Set only when the output was really opened, so that discard does not delete a file this writer
  // never made.
  bool fileMade = false;

  ~Impl() { close(); }

  void close() noexcept
  {
    if (format) {
      // Freeing the context does not close its output, so that comes first. Clearing format makes
      // a second close do nothing.
      if (format->pb)
        avio_closep(&format->pb);
      avformat_free_context(format);
      format = nullptr;
    }
  }

  Stream& stream(int index, bool video)
  {
    // The gate for each write: the header must be out, the trailer not, and the index must name a
    // stream of the wanted kind.
    if (!started || finished || index < 0 || static_cast<std::size_t>(index) >= streams.size() ||
        streams[static_cast<std::size_t>(index)].video != video)
      throwMovieError(AVERROR(EINVAL));
    return streams[static_cast<std::size_t>(index)];
  }

  Stream& newStream()
  {
    // Streams cannot be added once the header is written. The returned reference holds only until
    // the next stream is added, since the vector may then move its elements.
    if (started)
      throwMovieError(AVERROR(EINVAL));
    AVStream* st = avformat_new_stream(format, nullptr);
    if (!st)
      throwMovieError(AVERROR(ENOMEM));
    streams.emplace_back();
    streams.back().out = st;
    if (!streams.back().frame)
      throwMovieError(AVERROR(ENOMEM));
    return streams.back();
  }

  void writePacket(Stream& s)
  {
    AVPacket* p = packet.get();
    // Writing the header may change the stream's time base, so times are converted from the
    // codec's. If the muxer settled on 1/12800, frame 3 at 1/25 becomes 1536.
    av_packet_rescale_ts(p, s.codec->time_base, s.out->time_base);
    p->stream_index = s.out->index;
    const int result = av_interleaved_write_frame(format, p);
    av_packet_unref(p);
    check(result);
  }

  /// Sends the frame (null: the end) and writes every packet that comes out.
  void encode(Stream& s, const AVFrame* frame)
  {
    // After a null frame the codec only gives out what it still holds; received then turns its end
    // into false, which ends the loop just as an empty codec does.
    check(avcodec_send_frame(s.codec.get(), frame));
    bool drained = false;
    while (received(avcodec_receive_packet(s.codec.get(), packet.get()), drained))
      writePacket(s);
  }

  void encodeAudio(Stream& s, bool flush)
  {
    AVCodecContext* c = s.codec.get();
    // A frame_size of 0 means that the encoder takes frames of any length, and 1024 is used.
    const int size = c->frame_size > 0 ? c->frame_size : 1024;
    const std::size_t whole = static_cast<std::size_t>(size) * static_cast<std::size_t>(s.channels);
    // Without flush only whole encoder frames leave. With 1024 samples in stereo a frame is 2048
    // floats: of 3000 pending, 952 stay behind. With flush these make a last frame of 476 samples
    // per channel and 548 of silence.
    while (s.pending.size() >= whole || (flush && !s.pending.empty())) {
      const int frames =
          static_cast<int>(std::min(s.pending.size(), whole) / static_cast<std::size_t>(s.channels));
      AVFrame* f = s.frame.get();
      // The encoder may still refer to the last buffer, so a new one is allocated for each frame
      // instead of writing over it.
      av_frame_unref(f);
      f->format = c->sample_fmt;
      f->nb_samples = size;
      check(av_channel_layout_copy(&f->ch_layout, &c->ch_layout));
      check(av_frame_get_buffer(f, 0));
      // The encoder takes planar floats; a short last frame is filled with silence.
      for (int ch = 0; ch < s.channels; ++ch) {
        float* plane = reinterpret_cast<float*>(f->data[ch]);
        for (int i = 0; i < size; ++i)
          plane[i] = i < frames ? s.pending[static_cast<std::size_t>(i * s.channels + ch)] : 0.0f;
      }
      f->pts = s.samplesSent;
      s.samplesSent += size;
      s.pending.erase(s.pending.begin(),
                      s.pending.begin() + static_cast<std::ptrdiff_t>(frames * s.channels));
      encode(s, f);
    }
  }
};

// Chooses the muxer by its short name and prepares the context; nothing is created on disk before
// start.
MediaWriter::MediaWriter(const std::string& path, const std::string& container)
    : _impl(std::make_unique<Impl>())
{
  if (!_impl->packet)
    throwMovieError(AVERROR(ENOMEM));
  _impl->path = path;
  _impl->muxer = av_guess_format(container.c_str(), nullptr, nullptr);
  if (!_impl->muxer)
    throwMovieError(AVERROR_MUXER_NOT_FOUND);
  check(avformat_alloc_output_context2(&_impl->format, _impl->muxer, nullptr, path.c_str()));
}

MediaWriter::~MediaWriter()
{
  discard();
}

int MediaWriter::addVideoStream(const VideoOutput& output)
{
  Impl& m = *_impl;
  if (output.width < 1 || output.width > kMaxFrameSide || output.height < 1 ||
      output.height > kMaxFrameSide || output.rateNum <= 0 || output.rateDen <= 0)
    throwMovieError(AVERROR(EINVAL));
  const AVCodec* encoder = avcodec_find_encoder_by_name(output.codec.c_str());
  if (!encoder || encoder->type != AVMEDIA_TYPE_VIDEO)
    throwMovieError(AVERROR_ENCODER_NOT_FOUND);
  Impl::Stream& s = m.newStream();
  s.video = true;
  s.videoOutput = output;
  s.raw = encoder->id == AV_CODEC_ID_RAWVIDEO;
  s.codec.reset(avcodec_alloc_context3(encoder));
  AVCodecContext* c = s.codec.get();
  if (!c)
    throwMovieError(AVERROR(ENOMEM));
  c->width = output.width;
  c->height = output.height;
  // The time base is the inverse of the rate, so a frame's index serves directly as its pts. At
  // 30000/1001 frames a second one tick is 1001/30000 s.
  c->time_base = AVRational{output.rateDen, output.rateNum};
  c->framerate = AVRational{output.rateNum, output.rateDen};
  c->pix_fmt = s.raw ? avFormat(output.input) : AV_PIX_FMT_YUV420P;
  if (output.bitRate > 0)
    c->bit_rate = output.bitRate;
  // Key frames lie at most about twelve seconds apart, with the rate rounded up to whole frames:
  // 30000/1001 gives 31000 / 1001 = 30, so 360 frames.
  if (!s.raw)
    c->gop_size = 12 * ((output.rateNum + output.rateDen - 1) / output.rateDen);
  // Has to be set before the codec is opened, since opening is when the encoder places its headers
  // in extradata, where such containers look for them.
  if (m.format->oformat->flags & AVFMT_GLOBALHEADER)
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(c, encoder, nullptr));
  check(avcodec_parameters_from_context(s.out->codecpar, c));
  // Comes after the copy of the codec's parameters, which would overwrite the tag.
  if (s.raw && output.codecTag != 0)
    s.out->codecpar->codec_tag = output.codecTag;
  s.out->time_base = c->time_base;
  s.out->avg_frame_rate = c->framerate;
  return static_cast<int>(m.streams.size()) - 1;
}

int MediaWriter::addAudioStream(const AudioOutput& output)
{
  Impl& m = *_impl;
  if (output.sampleRate <= 0 || output.channels < 1 || output.channels > 8)
    throwMovieError(AVERROR(EINVAL));
  const AVCodec* encoder = avcodec_find_encoder_by_name(output.codec.c_str());
  if (!encoder || encoder->type != AVMEDIA_TYPE_AUDIO)
    throwMovieError(AVERROR_ENCODER_NOT_FOUND);
  Impl::Stream& s = m.newStream();
  s.channels = output.channels;
  s.codec.reset(avcodec_alloc_context3(encoder));
  AVCodecContext* c = s.codec.get();
  if (!c)
    throwMovieError(AVERROR(ENOMEM));
  // encodeAudio fills one float plane per channel, so the encoder must take this format; one that
  // does not is refused by avcodec_open2.
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = output.sampleRate;
  av_channel_layout_default(&c->ch_layout, output.channels);
  c->bit_rate = output.bitRate > 0 ? output.bitRate : 64000;
  c->time_base = AVRational{1, output.sampleRate};
  if (m.format->oformat->flags & AVFMT_GLOBALHEADER)
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(c, encoder, nullptr));
  check(avcodec_parameters_from_context(s.out->codecpar, c));
  s.out->time_base = c->time_base;
  return static_cast<int>(m.streams.size()) - 1;
}

void MediaWriter::start()
{
  Impl& m = *_impl;
  if (m.started || m.streams.empty())
    throwMovieError(AVERROR(EINVAL));
  check(avio_open(&m.format->pb, m.path.c_str(), AVIO_FLAG_WRITE));
  // Noted before the header is written: if that fails, discard still removes the file just
  // created.
  m.fileMade = true;
  AVDictionary* options = nullptr;
  // A raw RGB bitmap's rows as the caller stores them: a positive height says bottom row first.
  for (const Impl::Stream& s : m.streams)
    if (s.raw && s.videoOutput.storedBottomUp)
      av_dict_set(&options, "flipped_raw_rgb", "1", 0);
  const int written = avformat_write_header(m.format, &options);
  // Entries the muxer did not use are still in the dictionary, so it is freed before check may
  // throw.
  av_dict_free(&options);
  check(written);
  m.started = true;
}

void MediaWriter::writeVideo(int stream, const std::uint8_t* topRow, std::ptrdiff_t step,
                             std::int64_t frameIndex, const std::function<void()>& rowsRead)
{
  Impl& m = *_impl;
  Impl::Stream& s = m.stream(stream, true);
  // Indices must rise but may skip: after 4, both 5 and 9 are taken and 4 is refused.
  if (!topRow || frameIndex <= s.lastIndex)
    throwMovieError(AVERROR(EINVAL));
  const VideoOutput& o = s.videoOutput;
  AVCodecContext* c = s.codec.get();
  if (s.raw) {
    // The rows go in as given, in the file's order: no encoder pass, which would only copy.
    const std::size_t row = static_cast<std::size_t>(o.width) * bytesPerPixel(o.input);
    AVPacket* p = m.packet.get();
    check(av_new_packet(p, static_cast<int>(row * static_cast<std::size_t>(o.height))));
    for (int y = 0; y < o.height; ++y) {
      // The caller passes the top row first, while a bottom-up file wants the last row first. With
      // three rows, packet row 0 takes row 2, row 1 takes row 1 and row 2 takes row 0. A negative
      // step works as well, since it only scales the offset.
      const int from = o.storedBottomUp ? o.height - 1 - y : y;
      std::memcpy(p->data + row * static_cast<std::size_t>(y), topRow + from * step, row);
    }
    // From here on the caller's rows are no longer read, so it may reuse them while the packet is
    // written.
    if (rowsRead)
      rowsRead();
    // Raw frames are never reordered, so decoding and display time agree; the duration of 1 is one
    // frame in the codec's time base.
    p->pts = p->dts = frameIndex;
    p->duration = 1;
    p->flags |= AV_PKT_FLAG_KEY;
    m.writePacket(s);
  } else {
    AVFrame* f = s.frame.get();
    av_frame_unref(f);
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    check(av_frame_get_buffer(f, 0));
    // The call either returns the context it was given or frees it and makes another, so ownership
    // is released to it first; otherwise the old one would be freed twice.
    s.scale.reset(sws_getCachedContext(s.scale.release(), o.width, o.height, avFormat(o.input),
                                       c->width, c->height, c->pix_fmt, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr));
    if (!s.scale)
      throwMovieError(AVERROR(EINVAL));
    // The input formats are packed, so only the first plane has a pointer and a step.
    const std::uint8_t* rows[4] = {topRow, nullptr, nullptr, nullptr};
    const int steps[4] = {static_cast<int>(step), 0, 0, 0};
    if (sws_scale(s.scale.get(), rows, steps, 0, o.height, f->data, f->linesize) != o.height)
      throwMovieError(AVERROR(EINVAL));
    if (rowsRead)
      rowsRead();
    f->pts = frameIndex;
    m.encode(s, f);
    // The encoder took its own copy or reference: the frame's buffer is not kept between
    // frames (on large frames it is a frame's worth of memory).
    av_frame_unref(f);
  }
  // Reached only when the frame was written, so an index whose write threw does not count as used.
  s.lastIndex = frameIndex;
}

void MediaWriter::writeAudio(int stream, const float* samples, int frames)
{
  Impl& m = *_impl;
  Impl::Stream& s = m.stream(stream, false);
  if (frames <= 0)
    return;
  if (!samples)
    throwMovieError(AVERROR(EINVAL));
  // frames counts samples per channel; it is widened before the multiplication so that the product
  // is not formed in int.
  s.pending.insert(s.pending.end(), samples,
                   samples + static_cast<std::ptrdiff_t>(frames) * s.channels);
  m.encodeAudio(s, false);
}

void MediaWriter::finish()
{
  Impl& m = *_impl;
  if (!m.started || m.finished)
    throwMovieError(AVERROR(EINVAL));
  try {
    // Leftover sound goes out before its encoder is told the end, as no frame may follow that. Raw
    // streams bypass their encoder and have nothing to drain.
    for (Impl::Stream& s : m.streams) {
      if (!s.video)
        m.encodeAudio(s, true);
      if (!s.raw)
        m.encode(s, nullptr);
    }
    check(av_write_trailer(m.format));
    // Closing writes out what is still buffered, so a full disk may show only here; the result is
    // checked while the file can still be discarded.
    check(avio_closep(&m.format->pb));
  } catch (...) {
    discard();
    throw;
  }
  // Set before the object can be destroyed, so that the destructor's discard returns early and
  // leaves the file in place.
  m.finished = true;
  m.close();
}

void MediaWriter::discard() noexcept
{
  Impl& m = *_impl;
  if (m.finished)
    return;
  // The file is closed before it is removed, as Windows refuses to delete one that is open in this
  // way.
  m.close();
  if (m.fileMade) {
    std::remove(m.path.c_str());
    m.fileMade = false;
  }
}

bool MediaWriter::isFinished() const noexcept
{
  return _impl->finished;
}

// The state of the sound decoder. endSent means that the codec is being drained and may still give
// frames; ended is final and makes next return false from then on.
struct AudioStreamDecoder::Impl
{
  std::unique_ptr<AVFormatContext, InputCloser> input;
  std::unique_ptr<AVCodecContext, CodecCloser> codec;
  std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  int stream = -1;
  bool ended = false;
  bool endSent = false;
  std::vector<float> samples;

  /// The decoded frame as interleaved floats.
  void convert()
  {
    const AVFrame* f = frame.get();
    const int channels = f->ch_layout.nb_channels;
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    // Planar and packed variants of a sample type share one case below; only the address of the
    // sample differs.
    const AVSampleFormat packedFmt = av_get_packed_sample_fmt(fmt);
    const int bytes = av_get_bytes_per_sample(fmt);
    samples.resize(static_cast<std::size_t>(f->nb_samples) * static_cast<std::size_t>(channels));
    for (int i = 0; i < f->nb_samples; ++i) {
      for (int ch = 0; ch < channels; ++ch) {
        // For 16-bit stereo, sample 3 of channel 1 lies at byte (3 * 2 + 1) * 2 = 14 when packed,
        // and at byte 6 of plane 1 when planar.
        const std::uint8_t* at = planar ? f->extended_data[ch] + i * bytes
                                        : f->extended_data[0] + (i * channels + ch) * bytes;
        float v = 0.0f;
        switch (packedFmt) {
        case AV_SAMPLE_FMT_U8:
          // Unsigned bytes have their silence at 128: 0 becomes -1, 128 becomes 0 and 255 about
          // 0.992.
          v = (static_cast<float>(*at) - 128.0f) / 128.0f;
          break;
        case AV_SAMPLE_FMT_S16: {
          std::int16_t x;
          std::memcpy(&x, at, sizeof x);
          v = static_cast<float>(x) / 32768.0f;
          break;
        }
        case AV_SAMPLE_FMT_S32: {
          std::int32_t x;
          std::memcpy(&x, at, sizeof x);
          // Divided as double, which holds each 32-bit value exactly, so rounding happens once, in
          // the cast to float.
          v = static_cast<float>(x / 2147483648.0);
          break;
        }
        case AV_SAMPLE_FMT_FLT:
          std::memcpy(&v, at, sizeof v);
          break;
        case AV_SAMPLE_FMT_DBL: {
          double x;
          std::memcpy(&x, at, sizeof x);
          v = static_cast<float>(x);
          break;
        }
        default:
          break;
        }
        samples[static_cast<std::size_t>(i * channels + ch)] = v;
      }
    }
  }
};

AudioStreamDecoder::AudioStreamDecoder(const std::string& path) : _impl(std::make_unique<Impl>())
{
  Impl& m = *_impl;
  if (!m.frame || !m.packet)
    throwMovieError(AVERROR(ENOMEM));
  AVFormatContext* opened = nullptr;
  check(avformat_open_input(&opened, path.c_str(), nullptr, nullptr));
  // Handed to its owner at once, so that a throw in any later step closes the input.
  m.input.reset(opened);
  check(avformat_find_stream_info(opened, nullptr));
  const AVCodec* decoder = nullptr;
  m.stream = av_find_best_stream(opened, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  // A file without sound is reported with the same number as a missing file.
  if (m.stream < 0)
    throwMovieError(m.stream == AVERROR_STREAM_NOT_FOUND ? MovieError::notFound() : m.stream);
  if (!decoder)
    throwMovieError(AVERROR_DECODER_NOT_FOUND);
  m.codec.reset(avcodec_alloc_context3(decoder));
  if (!m.codec)
    throwMovieError(AVERROR(ENOMEM));
  check(avcodec_parameters_to_context(m.codec.get(), opened->streams[m.stream]->codecpar));
  check(avcodec_open2(m.codec.get(), decoder, nullptr));
  // next divides by the channel count, so zero must be refused here.
  if (m.codec->ch_layout.nb_channels < 1 || m.codec->sample_rate <= 0)
    throwMovieError(MovieError::invalidData());
}

AudioStreamDecoder::~AudioStreamDecoder() = default;

int AudioStreamDecoder::sampleRate() const noexcept
{
  return _impl->codec->sample_rate;
}

int AudioStreamDecoder::channels() const noexcept
{
  return _impl->codec->ch_layout.nb_channels;
}

// Asks the codec for a frame first and feeds it only when it has none. The samples handed out lie
// in a buffer that the next decoded frame overwrites. Failures end the sound quietly: false stands
// for an error as well as for the end.
bool AudioStreamDecoder::next(const float*& samples, int& frames)
{
  Impl& m = *_impl;
  while (!m.ended) {
    const int got = avcodec_receive_frame(m.codec.get(), m.frame.get());
    if (got == 0) {
      // The caller has been told one channel count, so a frame with another ends the stream
      // instead of being misread.
      if (m.frame->ch_layout.nb_channels != channels()) {
        m.ended = true;
        break;
      }
      m.convert();
      av_frame_unref(m.frame.get());
      samples = m.samples.data();
      frames = static_cast<int>(m.samples.size()) / channels();
      return true;
    }
    if (got != AVERROR(EAGAIN) || m.endSent) {
      m.ended = true;
      break;
    }
    // The decoder wants more: the next packet of the stream, or the end.
    for (;;) {
      const int read = av_read_frame(m.input.get(), m.packet.get());
      if (read < 0) {
        // End of file and read errors both land here. The null packet starts draining, and the
        // outer loop goes on to fetch the frames the codec still holds.
        avcodec_send_packet(m.codec.get(), nullptr);
        m.endSent = true;
        break;
      }
      const bool ours = m.packet->stream_index == m.stream;
      // Packets of other streams are dropped, and the inner loop reads on until one of ours has
      // been sent.
      const int sent = ours ? avcodec_send_packet(m.codec.get(), m.packet.get()) : 0;
      av_packet_unref(m.packet.get());
      if (sent < 0) {
        m.ended = true;
        break;
      }
      if (ours)
        break;
    }
  }
  return false;
}

} // namespace platform::movie
