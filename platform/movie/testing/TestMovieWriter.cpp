/*
 * Writes numbered test movies and reads the number back from a decoded picture. writeTestMovie
 * sets up a Writer, opens the encoders, writes the header, then paints, converts and encodes frame
 * after frame, with drain passing the packets to the muxer; sound, if asked for, follows the
 * video, and the trailer comes last. picture and testFrameNumber must agree on the layout of the
 * blocks: a change to one needs the same change in the other.
 */
#include "platform/movie/testing/TestMovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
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

// Says whether column x lies in a light block. At width 64, x = 20 gives 20 * 8 / 64 = 2, the
// third block, which shows bit 5; for k = 37 (00100101) that is 1. Only the low eight bits are
// shown, so frame 256 has the blocks of frame 0.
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
        // Red and blue stay within 60 to 179: k = 20 gives red 60 + 140 % 120 = 80.
        p[0] = static_cast<std::uint8_t>(60 + (k * 7) % 120);
        p[1] = 128;
        p[2] = static_cast<std::uint8_t>(60 + (k * 13) % 120);
      }
    }
  return rgb;
}

// Holds everything one movie needs, so that a throw at any step still releases it.
struct Writer
{
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVCodecContext* audio = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scale = nullptr;
  // The streams belong to format and are freed with it, not by the destructor itself.
  AVStream* stream = nullptr;
  AVStream* audioStream = nullptr;
  ~Writer()
  {
    // The members start as null, which these calls accept, so a half-built Writer can be destroyed
    // too.
    sws_freeContext(scale);
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_frame_free(&sound);
    avcodec_free_context(&codec);
    avcodec_free_context(&audio);
    if (format) {
      // The file is closed while format, which holds its handle, still exists.
      if (format->pb)
        avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Writes out all packets the encoder has ready. EAGAIN means that it wants more frames,
  // AVERROR_EOF that its flush is complete; neither is an error.
  void drain(AVCodecContext* encoder, AVStream* to)
  {
    for (;;) {
      const int r = avcodec_receive_packet(encoder, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
        return;
      check(r, "receive packet");
      // The muxer may have replaced the stream's time base when the header was written. At 25 Hz,
      // time 3 in units of 1/25 s becomes 120 in milliseconds.
      av_packet_rescale_ts(packet, encoder->time_base, to->time_base);
      packet->stream_index = to->index;
      // Takes over the packet's data and leaves the packet blank, so it needs no unref before the
      // next round.
      check(av_interleaved_write_frame(format, packet), "write packet");
    }
  }

  void openAudio()
  {
    const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    audioStream = avformat_new_stream(format, nullptr);
    audio = avcodec_alloc_context3(pcm);
    sound = av_frame_alloc();
    if (!pcm || !audioStream || !audio || !sound)
      throw std::runtime_error("no sound encoder");
    audio->sample_fmt = AV_SAMPLE_FMT_S16;
    audio->sample_rate = 8000;
    av_channel_layout_default(&audio->ch_layout, 1);
    audio->time_base = AVRational{1, 8000};
    check(avcodec_open2(audio, pcm, nullptr), "open sound encoder");
    check(avcodec_parameters_from_context(audioStream->codecpar, audio), "sound parameters");
    audioStream->time_base = audio->time_base;
  }

  // Silence as long as frames frames of the recipe's rate.
  void writeSound(const TestMovieRecipe& recipe)
  {
    // 100 frames at 25/1 Hz give 100 * 8000 * 1 / 25 = 32000 samples, four seconds. The 64-bit
    // first factor keeps the products from overflowing an int.
    const std::int64_t samples = std::int64_t{recipe.frames} * 8000 * recipe.rateDen / recipe.rateNum;
    sound->format = AV_SAMPLE_FMT_S16;
    // PCM encoders take blocks of any length and report a frame_size of 0; 800 samples are then a
    // tenth of a second.
    sound->nb_samples = audio->frame_size > 0 ? audio->frame_size : 800;
    check(av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout), "sound layout");
    check(av_frame_get_buffer(sound, 0), "sound buffer");
    // Only whole blocks are sent, so the sound can outlast the video slightly: one frame at 25 Hz
    // needs 320 samples and gets 800.
    for (std::int64_t done = 0; done < samples; done += sound->nb_samples) {
      // The encoder may still refer to the buffer, in which case this gives the frame its own
      // copy.
      check(av_frame_make_writable(sound), "writable sound");
      std::fill_n(reinterpret_cast<std::int16_t*>(sound->data[0]), sound->nb_samples, std::int16_t{0});
      sound->pts = done;
      check(avcodec_send_frame(audio, sound), "send sound");
      drain(audio, audioStream);
    }
    check(avcodec_send_frame(audio, nullptr), "flush sound");
    drain(audio, audioStream);
  }
};

} // namespace

void writeTestMovie(const TestMovieRecipe& recipe)
{
  // The encoders' statistics are of no use to tests.
  av_log_set_level(AV_LOG_ERROR);
  Writer w;
  check(avformat_alloc_output_context2(&w.format, nullptr, recipe.container.c_str(),
                                       recipe.path.c_str()),
        "output");
  const AVCodec* encoder = avcodec_find_encoder_by_name(recipe.codec.c_str());
  if (!encoder)
    throw std::runtime_error("no encoder " + recipe.codec);
  w.stream = avformat_new_stream(w.format, nullptr);
  w.codec = avcodec_alloc_context3(encoder);
  w.frame = av_frame_alloc();
  w.packet = av_packet_alloc();
  if (!w.stream || !w.codec || !w.frame || !w.packet)
    throw std::runtime_error("out of memory");
  const bool raw = recipe.codec == "rawvideo";
  const std::string pixels = !recipe.pixelFormat.empty() ? recipe.pixelFormat : raw ? "bgr24" : "yuv420p";
  w.codec->width = recipe.width;
  w.codec->height = recipe.height;
  // The time base is the inverse of the rate, so a frame's time is simply its number k; without a
  // rate it is in milliseconds.
  w.codec->time_base = recipe.withoutFrameRate ? AVRational{1, 1000} : AVRational{recipe.rateDen, recipe.rateNum};
  if (!recipe.withoutFrameRate)
    w.codec->framerate = AVRational{recipe.rateNum, recipe.rateDen};
  w.codec->pix_fmt = av_get_pix_fmt(pixels.c_str());
  if (w.codec->pix_fmt == AV_PIX_FMT_NONE)
    throw std::runtime_error("no pixel format " + pixels);
  w.codec->gop_size = 12;
  w.codec->max_b_frames = recipe.bFrames ? 2 : 0;
  if (!raw)
    w.codec->bit_rate = 4'000'000;
  // Some containers keep the codec's parameter sets in their header. The flag has an effect only
  // if set before the encoder is opened.
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER)
    w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (recipe.codec == "libx264") {
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "crf", "18", 0);
    // With b-adapt=0 x264 places B-frames in a fixed pattern instead of judging the content.
    if (recipe.bFrames)
      av_dict_set(&options, "x264-params", "bframes=2:b-adapt=0", 0);
  }
  const int opened = avcodec_open2(w.codec, encoder, &options);
  av_dict_free(&options);
  check(opened, "open encoder");
  // Must follow avcodec_open2, which fills in the extradata copied here.
  check(avcodec_parameters_from_context(w.stream->codecpar, w.codec), "parameters");
  w.stream->time_base = w.codec->time_base;
  if (!recipe.withoutFrameRate)
    w.stream->avg_frame_rate = w.codec->framerate;
  // All streams must exist before avformat_write_header.
  if (recipe.withAudio)
    w.openAudio();
  check(avio_open(&w.format->pb, recipe.path.c_str(), AVIO_FLAG_WRITE), "open file");
  check(avformat_write_header(w.format, nullptr), "header");

  w.frame->format = w.codec->pix_fmt;
  w.frame->width = recipe.width;
  w.frame->height = recipe.height;
  check(av_frame_get_buffer(w.frame, 0), "frame buffer");
  w.scale = sws_getContext(recipe.width, recipe.height, AV_PIX_FMT_RGB24, recipe.width, recipe.height,
                           w.codec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!w.scale)
    throw std::runtime_error("scaler");
  // Without a frame rate the times run 0, 47, 94, 120: steps of 47, 47 and 26 ms, still rising as
  // encoders require.
  for (int k = 0; k < recipe.frames; ++k) {
    // The encoder may hold on to earlier pictures, above all with B-frames, so the buffer must not
    // be painted over while shared.
    check(av_frame_make_writable(w.frame), "writable");
    const std::vector<std::uint8_t> rgb = picture(recipe.width, recipe.height, k);
    const std::uint8_t* rows[1] = {rgb.data()};
    const int steps[1] = {recipe.width * 3};
    sws_scale(w.scale, rows, steps, 0, recipe.height, w.frame->data, w.frame->linesize);
    // Without a rate, the frames come at uneven times.
    w.frame->pts = recipe.withoutFrameRate ? k * 40 + (k % 3) * 7 : k;
    check(avcodec_send_frame(w.codec, w.frame), "send frame");
    w.drain(w.codec, w.stream);
  }
  // Frames held back for reordering come out only after this null frame.
  check(avcodec_send_frame(w.codec, nullptr), "flush");
  w.drain(w.codec, w.stream);
  if (w.audio)
    w.writeSound(recipe);
  // Writes packets still queued for interleaving and completes the file, so it must run before
  // Writer closes it.
  check(av_write_trailer(w.format), "trailer");
}

std::vector<TestMovieRecipe> everyTestContainer(int frames)
{
  const struct
  {
    const char* name;
    const char* container;
    const char* codec;
    bool bFrames;
  } kinds[] = {
      {"a.avi", "avi", "mpeg4", false},     {"r.avi", "avi", "rawvideo", false},
      {"w.wmv", "asf", "wmv2", false},      {"m.mkv", "matroska", "libx264", true},
      {"p.mp4", "mp4", "libx264", true},
  };
  std::vector<TestMovieRecipe> recipes;
  for (const auto& kind : kinds) {
    // Size and rate keep the recipe's defaults.
    TestMovieRecipe recipe;
    recipe.path = kind.name;
    recipe.container = kind.container;
    recipe.codec = kind.codec;
    recipe.bFrames = kind.bFrames;
    recipe.frames = frames;
    recipes.push_back(recipe);
  }
  return recipes;
}

int testFrameNumber(const std::uint8_t* data, int width, int height, std::ptrdiff_t step,
                    bool bottomUp)
{
  // Samples the middle of the top quarter, away from edges that lossy coding blurs: row 6 of 48,
  // or stored row 48 - 1 - 6 = 41 when bottomUp.
  const int y = height / 8;
  const std::uint8_t* row = data + (bottomUp ? height - 1 - y : y) * step;
  int k = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // The middle of each block: 4, 12, ... 60 at width 64.
    const int x = (2 * bit + 1) * width / 16;
    // Green is the middle byte in both RGB and BGR. The threshold lies between the painted 25 and
    // 230, and shifting left makes the first block bit 7.
    k = (k << 1) | (row[x * 3 + 1] > 128 ? 1 : 0);
  }
  return k;
}

} // namespace platform::movie::testing
