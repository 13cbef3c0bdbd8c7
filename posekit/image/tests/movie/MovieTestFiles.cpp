/*
 * Writes small movies through FFmpeg's muxers and changes single header fields in the bytes of
 * finished ones. Both writers follow the order FFmpeg needs: streams first, then the file and its
 * header, then packets rescaled to the stream's time base, then the trailer. Raw and sound packets
 * are filled by hand, while the other kinds pass through an encoder that must be drained at the
 * end. FFmpeg errors become a test failure and an exception, and small owner structs then release
 * the contexts. The patching functions work on copies of the bytes and search for atom types
 * directly.
 */
#include "posekit/image/tests/movie/MovieTestFiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>

namespace posekit::test {

namespace {

// Records the failure with FFmpeg's own text and then throws, so a writer never goes on with a
// half-made file. FFmpeg reports errors as negative numbers; zero and positive results pass.
void check(int result, const char* what)
{
  if (result < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    ADD_FAILURE() << what << ": " << text;
    throw std::runtime_error(what);
  }
}

// Owns the muxer context and its open file. The file is closed first because its pointer lives
// inside the context, and avformat_free_context does not close it. Both steps also work when the
// file was never opened.
struct Output
{
  AVFormatContext* format = nullptr;
  ~Output()
  {
    if (format) {
      avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

// Owns an encoder context. It stays null for raw and sound tracks, which avcodec_free_context
// accepts.
struct Encoder
{
  AVCodecContext* context = nullptr;
  ~Encoder() { avcodec_free_context(&context); }
};

// Moves a packet from the time base "from" to the stream's own and hands it to the muxer.
// av_interleaved_write_frame takes over the packet's data and leaves the packet blank, so callers
// must read what they need from it beforehand.
void writePacket(AVFormatContext* format, AVPacket* packet, AVStream* stream, AVRational from)
{
  // This must come before the rescaling, while 1 still means one frame. With a stream time base of
  // 1/12800, for instance, a frame at 25 per second becomes 512 ticks.
  if (packet->duration == 0)
    packet->duration = 1; // one frame of the encoder's time base
  av_packet_rescale_ts(packet, from, stream->time_base);
  packet->stream_index = stream->index;
  check(av_interleaved_write_frame(format, packet), "write frame");
}

// A 4:2:0 frame of the encoder's size, of one luma and neutral chroma.
void fillFrame(AVFrame* frame, const AVCodecContext* c, int luma)
{
  // The encoder may still hold the previous picture, so each frame gets a new buffer instead of
  // overwriting the old one. Unreferencing also clears format and size, which is why they are set
  // again every time.
  av_frame_unref(frame);
  frame->format = c->pix_fmt;
  frame->width = c->width;
  frame->height = c->height;
  check(av_frame_get_buffer(frame, 0), "frame");
  // Rows are filled one at a time because linesize may be larger than the visible width. For
  // 400x300 the luma plane has 300 rows of 400 bytes and each chroma plane 150 rows of 200.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p == 0 ? c->height : c->height / 2); ++y)
      std::memset(frame->data[p] + y * frame->linesize[p], p == 0 ? luma : 128,
                  static_cast<std::size_t>(p == 0 ? c->width : c->width / 2));
}

// An RGB24 frame of the encoder's size, byte b of its rows (packed) rawByte(number, b).
void fillRawFrame(AVFrame* frame, const AVCodecContext* c, int number)
{
  av_frame_unref(frame);
  frame->format = c->pix_fmt;
  frame->width = c->width;
  frame->height = c->height;
  check(av_frame_get_buffer(frame, 0), "frame");
  // Offsets count packed rows without the frame's padding, so a PNG track holds the same pixels as
  // a raw RGB track of the same size.
  const std::size_t row = 3 * static_cast<std::size_t>(c->width);
  for (int y = 0; y < c->height; ++y)
    for (std::size_t x = 0; x < row; ++x)
      frame->data[0][y * frame->linesize[0] + static_cast<std::ptrdiff_t>(x)] =
          rawByte(number, static_cast<std::size_t>(y) * row + x);
}

void quietEncoders()
{
  // A static local runs its initializer once per process, so a log level that a test sets
  // afterwards is not reset by the next movie.
  static const bool quiet = (av_log_set_level(AV_LOG_ERROR), true);
  (void)quiet;
}

} // namespace

void writeMovie(const std::string& path, const std::vector<MovieTrack>& tracks)
{
  quietEncoders();
  Output out;
  check(avformat_alloc_output_context2(&out.format, nullptr, "mov", path.c_str()), "output");
  std::vector<AVStream*> streams;
  // One entry per track, empty for raw and sound, so that the track's number finds its stream and
  // its encoder alike.
  std::vector<std::unique_ptr<Encoder>> encoders;
  for (const MovieTrack& t : tracks) {
    AVStream* stream = avformat_new_stream(out.format, nullptr);
    AVCodecParameters* par = stream->codecpar;
    auto encoder = std::make_unique<Encoder>();
    if (t.kind == MovieTrack::RAW_RGB || t.kind == MovieTrack::RAW_ARGB) {
      const bool argb = t.kind == MovieTrack::RAW_ARGB;
      par->codec_type = AVMEDIA_TYPE_VIDEO;
      par->codec_id = AV_CODEC_ID_RAWVIDEO;
      par->codec_tag = MKTAG('r', 'a', 'w', ' ');
      par->format = argb ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGB24;
      // Depth and pixel format must agree with the bytes per pixel used when the packets are
      // filled below, 4 for ARGB and 3 for RGB.
      par->bits_per_coded_sample = argb ? 32 : 24;
      par->width = t.width;
      par->height = t.height;
      // This is only a wish: avformat_write_header may choose a finer time base, so writePacket
      // reads the stream's value afresh for every packet.
      stream->time_base = AVRational{1, t.rate};
    } else if (t.kind == MovieTrack::MJPEG || t.kind == MovieTrack::PNG) {
      const bool png = t.kind == MovieTrack::PNG;
      const AVCodec* codec = avcodec_find_encoder(png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
      encoder->context = avcodec_alloc_context3(codec);
      encoder->context->width = t.width;
      encoder->context->height = t.height;
      encoder->context->pix_fmt = png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ420P;
      encoder->context->time_base = AVRational{1, t.rate};
      check(avcodec_open2(encoder->context, codec, nullptr), "open image encoder");
      check(avcodec_parameters_from_context(par, encoder->context), "parameters");
      stream->time_base = encoder->context->time_base;
    } else {
      par->codec_type = AVMEDIA_TYPE_AUDIO;
      par->codec_id = AV_CODEC_ID_PCM_S16LE;
      par->sample_rate = 8000;
      par->ch_layout = AV_CHANNEL_LAYOUT_MONO;
      par->bits_per_coded_sample = 16;
      stream->time_base = AVRational{1, 8000};
    }
    streams.push_back(stream);
    encoders.push_back(std::move(encoder));
  }
  check(avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
  check(avformat_write_header(out.format, nullptr), "header");

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The tracks are written one after the other, each with times starting at 0. The muxer's
  // interleaving queue puts the packets of different tracks in order of time.
  for (std::size_t s = 0; s < tracks.size(); ++s) {
    const MovieTrack& t = tracks[s];
    for (int i = 0; i < t.frames; ++i) {
      if (t.kind == MovieTrack::RAW_RGB || t.kind == MovieTrack::RAW_ARGB) {
        const int bytes = t.kind == MovieTrack::RAW_ARGB ? 4 : 3;
        check(av_new_packet(packet, t.width * t.height * bytes), "packet");
        for (int b = 0; b < packet->size; ++b)
          packet->data[b] = rawByte(i, static_cast<std::size_t>(b));
        packet->pts = packet->dts = i;
        packet->duration = 1;
        // No encoder marks raw packets, and without this flag the muxer would not count the frames
        // as key frames.
        packet->flags |= AV_PKT_FLAG_KEY;
        writePacket(out.format, packet, streams[s], AVRational{1, t.rate});
      } else if (t.kind == MovieTrack::MJPEG || t.kind == MovieTrack::PNG) {
        AVCodecContext* c = encoders[s]->context;
        // An MJPEG frame's luma is stored as one byte, so frames 0 to 15 get distinct levels from
        // 0 to 240, and frame 16 would start again at 0.
        if (t.kind == MovieTrack::PNG)
          fillRawFrame(frame, c, i);
        else
          fillFrame(frame, c, 16 * i);
        frame->pts = i;
        check(avcodec_send_frame(c, frame), "encode");
        while (avcodec_receive_packet(c, packet) == 0)
          writePacket(out.format, packet, streams[s], c->time_base);
      } else {
        // At 25 frames per second each packet holds 320 samples of silence, 640 bytes of 16-bit
        // mono.
        const int samples = 8000 / t.rate;
        check(av_new_packet(packet, samples * 2), "packet");
        std::memset(packet->data, 0, static_cast<std::size_t>(packet->size));
        packet->pts = packet->dts = std::int64_t{i} * samples;
        packet->duration = samples;
        writePacket(out.format, packet, streams[s], AVRational{1, 8000});
      }
      av_packet_unref(packet);
    }
    if (t.kind == MovieTrack::MJPEG || t.kind == MovieTrack::PNG) {
      AVCodecContext* c = encoders[s]->context;
      // A null frame tells the encoder that no more input comes, so that it releases the packets
      // it still holds.
      avcodec_send_frame(c, nullptr);
      while (avcodec_receive_packet(c, packet) == 0)
        writePacket(out.format, packet, streams[s], c->time_base);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  // The trailer writes the queued packets and the sample tables, so it must run before Output
  // closes the file.
  check(av_write_trailer(out.format), "trailer");
}

std::vector<int> writeH264Movie(const std::string& path, const H264Movie& movie)
{
  quietEncoders();
  Output out;
  check(avformat_alloc_output_context2(&out.format, nullptr, "mp4", path.c_str()), "output");
  // The encoder is chosen by name because the "x264-params" option below belongs to libx264 alone.
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    ADD_FAILURE() << "no H.264 encoder";
    throw std::runtime_error("no H.264 encoder");
  }
  Encoder encoder;
  AVCodecContext* c = encoder.context = avcodec_alloc_context3(codec);
  c->width = movie.width;
  c->height = movie.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, movie.rate};
  c->framerate = AVRational{movie.rate, 1};
  c->gop_size = 12;
  c->max_b_frames = 2;
  c->thread_count = 1;
  // Puts the parameter sets into the codec's extradata, where the mp4 sample description takes
  // them from. It has to be set before the encoder is opened.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  // Fixed B-frames and key frames every 12 frames, nearly lossless.
  av_dict_set(&options, "x264-params", "keyint=12:min-keyint=12:scenecut=0:b-adapt=0:bframes=2:qp=4",
              0);
  av_dict_set(&options, "preset", "ultrafast", 0);
  const int opened = avcodec_open2(c, codec, &options);
  // The dictionary is freed before the result is checked, because check may throw. The muxer
  // options below are handled the same way.
  av_dict_free(&options);
  check(opened, "open H.264 encoder");
  AVStream* stream = avformat_new_stream(out.format, nullptr);
  check(avcodec_parameters_from_context(stream->codecpar, c), "parameters");
  stream->time_base = c->time_base;
  check(avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
  AVDictionary* muxing = nullptr;
  if (movie.moovFirst)
    av_dict_set(&muxing, "movflags", "faststart", 0);
  const int header = avformat_write_header(out.format, &muxing);
  av_dict_free(&muxing);
  check(header, "header");

  std::vector<int> decodeOrder;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto drain = [&] {
    while (avcodec_receive_packet(c, packet) == 0) {
      // The frame number is read before writePacket rescales and blanks the packet. In the
      // encoder's time base pts equals the frame number, so two B-frames before a P-frame give an
      // order such as 0, 3, 1, 2.
      decodeOrder.push_back(static_cast<int>(packet->pts));
      writePacket(out.format, packet, stream, c->time_base);
    }
  };
  // The extra round at i == movie.frames flushes the encoder, which holds frames back for the
  // B-frames.
  for (int i = 0; i <= movie.frames; ++i) {
    if (i == movie.frames) {
      avcodec_send_frame(c, nullptr);
      drain();
      break;
    }
    fillFrame(frame, c, frameLuma(i));
    frame->pts = i;
    check(avcodec_send_frame(c, frame), "encode");
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  check(av_write_trailer(out.format), "trailer");
  return decodeOrder;
}

namespace {

// The bytes with the 16-bit field at offset of every first sample description (from the
// entry's size field) set to each value in turn.
std::vector<std::uint8_t> withDescriptionFields(const std::vector<std::uint8_t>& movie,
                                                std::size_t offset,
                                                std::initializer_list<std::uint16_t> values)
{
  std::vector<std::uint8_t> out = movie;
  // The search starts at 4 because a size field precedes the type. The entry begins 12 bytes after
  // the type, so the bound leaves room for 84 bytes of it, just enough for the depth at 82 and 83.
  for (std::size_t at = 4; at + 4 <= out.size(); ++at)
    if (std::memcmp(&out[at], "stsd", 4) == 0 && at + 12 + 84 <= out.size()) {
      // stsd header (size, type), version and flags, count, then the entry.
      std::size_t field = at - 4 + 8 + 8 + offset;
      // Values go in big-endian order to consecutive fields: width and height with offset 32 fill
      // bytes 32 to 35 of the entry.
      for (const std::uint16_t v : values) {
        out[field++] = static_cast<std::uint8_t>(v >> 8);
        out[field++] = static_cast<std::uint8_t>(v);
      }
    }
  return out;
}

} // namespace

std::vector<std::uint8_t> withStoredDepth(const std::vector<std::uint8_t>& movie,
                                          std::uint16_t depth)
{
  return withDescriptionFields(movie, 82, {depth});
}

std::vector<std::uint8_t> withStoredSize(const std::vector<std::uint8_t>& movie,
                                         std::uint16_t width, std::uint16_t height)
{
  return withDescriptionFields(movie, 32, {width, height});
}

std::vector<std::uint8_t> withMediaDuration(const std::vector<std::uint8_t>& movie,
                                            std::uint32_t duration)
{
  std::vector<std::uint8_t> out = movie;
  // Counted from the type, the duration takes bytes 20 to 23, hence the 24 in the bound. Version 1
  // headers have 64-bit times and other offsets, so they are left alone.
  for (std::size_t at = 4; at + 24 <= out.size(); ++at)
    if (std::memcmp(&out[at], "mdhd", 4) == 0 && out[at + 4] == 0) {
      // Version 0: version and flags, creation and modification times, time scale, duration.
      for (int i = 0; i < 4; ++i)
        out[at + 20 + i] = static_cast<std::uint8_t>(duration >> (24 - 8 * i));
    }
  return out;
}

} // namespace posekit::test
