#include "platform/movie/testing/TestMovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <stdexcept>
#include <vector>

namespace platform::movie::testing {

namespace {

void check(int result, const char* what)
{
  if (result < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
  }
}

bool bitShown(int x, int width, int k)
{
  const int bit = x * 8 / width;
  return ((k >> (7 - bit)) & 1) != 0;
}

// Frame k as RGB rows, top row first.
std::vector<std::uint8_t> picture(int width, int height, int k)
{
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[static_cast<std::size_t>((y * width + x) * 3)];
      if (y < height / 4) {
        const std::uint8_t v = bitShown(x, width, k) ? 230 : 25;
        p[0] = p[1] = p[2] = v;
      } else {
        p[0] = static_cast<std::uint8_t>(60 + (k * 7) % 120);
        p[1] = 128;
        p[2] = static_cast<std::uint8_t>(60 + (k * 13) % 120);
      }
    }
  return rgb;
}

struct Writer
{
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scale = nullptr;
  AVStream* stream = nullptr;
  ~Writer()
  {
    sws_freeContext(scale);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb)
        avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  void drain()
  {
    for (;;) {
      const int r = avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
        return;
      check(r, "receive packet");
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      check(av_interleaved_write_frame(format, packet), "write packet");
    }
  }
};

} // namespace

void writeTestMovie(const TestMovieSpec& spec)
{
  // The encoders' statistics are of no use to tests.
  av_log_set_level(AV_LOG_ERROR);
  Writer w;
  check(avformat_alloc_output_context2(&w.format, nullptr, spec.container.c_str(),
                                       spec.path.c_str()),
        "output");
  const AVCodec* encoder = avcodec_find_encoder_by_name(spec.codec.c_str());
  if (!encoder)
    throw std::runtime_error("no encoder " + spec.codec);
  w.stream = avformat_new_stream(w.format, nullptr);
  w.codec = avcodec_alloc_context3(encoder);
  w.frame = av_frame_alloc();
  w.packet = av_packet_alloc();
  if (!w.stream || !w.codec || !w.frame || !w.packet)
    throw std::runtime_error("out of memory");
  const bool raw = spec.codec == "rawvideo";
  w.codec->width = spec.width;
  w.codec->height = spec.height;
  w.codec->time_base = AVRational{spec.rateDen, spec.rateNum};
  w.codec->framerate = AVRational{spec.rateNum, spec.rateDen};
  w.codec->pix_fmt = raw ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUV420P;
  w.codec->gop_size = 12;
  w.codec->max_b_frames = spec.bFrames ? 2 : 0;
  if (!raw)
    w.codec->bit_rate = 4'000'000;
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER)
    w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (spec.codec == "libx264") {
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "crf", "18", 0);
    if (spec.bFrames)
      av_dict_set(&options, "x264-params", "bframes=2:b-adapt=0", 0);
  }
  const int opened = avcodec_open2(w.codec, encoder, &options);
  av_dict_free(&options);
  check(opened, "open encoder");
  check(avcodec_parameters_from_context(w.stream->codecpar, w.codec), "parameters");
  w.stream->time_base = w.codec->time_base;
  w.stream->avg_frame_rate = w.codec->framerate;
  check(avio_open(&w.format->pb, spec.path.c_str(), AVIO_FLAG_WRITE), "open file");
  check(avformat_write_header(w.format, nullptr), "header");

  w.frame->format = w.codec->pix_fmt;
  w.frame->width = spec.width;
  w.frame->height = spec.height;
  check(av_frame_get_buffer(w.frame, 0), "frame buffer");
  w.scale = sws_getContext(spec.width, spec.height, AV_PIX_FMT_RGB24, spec.width, spec.height,
                           w.codec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!w.scale)
    throw std::runtime_error("scaler");
  for (int k = 0; k < spec.frames; ++k) {
    check(av_frame_make_writable(w.frame), "writable");
    const std::vector<std::uint8_t> rgb = picture(spec.width, spec.height, k);
    const std::uint8_t* rows[1] = {rgb.data()};
    const int steps[1] = {spec.width * 3};
    sws_scale(w.scale, rows, steps, 0, spec.height, w.frame->data, w.frame->linesize);
    w.frame->pts = k;
    check(avcodec_send_frame(w.codec, w.frame), "send frame");
    w.drain();
  }
  check(avcodec_send_frame(w.codec, nullptr), "flush");
  w.drain();
  check(av_write_trailer(w.format), "trailer");
}

int testFrameNumber(const std::uint8_t* data, int width, int height, std::ptrdiff_t step,
                    bool bottomUp)
{
  const int y = height / 8;
  const std::uint8_t* row = data + (bottomUp ? height - 1 - y : y) * step;
  int k = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const int x = (2 * bit + 1) * width / 16;
    k = (k << 1) | (row[x * 3 + 1] > 128 ? 1 : 0);
  }
  return k;
}

} // namespace platform::movie::testing
