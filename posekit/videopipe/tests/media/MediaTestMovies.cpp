/*
 * Encodes a synthetic movie with FFmpeg and muxes it into a file. The muxer and encoders are set
 * up first, then the header is written, then pictures and, if asked for, silence go through the
 * encoders, and the trailer closes the file. Both encoders hand their packets to the same drain
 * step, which shares one packet and the one muxer. FFmpeg errors become fatal failures of the
 * running test.
 */
#include "posekit/videopipe/tests/media/MediaTestMovies.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <cstdint>

namespace posekit::test {

namespace {

// FAIL() returns from the enclosing function, so this works only in functions returning void. The
// loop wrapper makes it a single statement, which the unbraced if before avio_open relies on.
#define MOVIE_CHECK(call)                                                                          \
  do {                                                                                             \
    const int movie_check_result = (call);                                                         \
    if (movie_check_result < 0) {                                                                  \
      char text[AV_ERROR_MAX_STRING_SIZE] = {};                                                    \
      av_strerror(movie_check_result, text, sizeof text);                                          \
      FAIL() << #call << ": " << text;                                                             \
    }                                                                                              \
  } while (false)

// Takes packets until the encoder has none ready, either because it wants more input or because it
// is flushed. Times must be rescaled from the encoder's time base to the stream's, as the muxer
// may choose another one when the header is written. The write takes over the packet's data and
// leaves it blank for reuse.
void drain(AVCodecContext* codec, AVStream* stream, AVFormatContext* format, AVPacket* packet)
{
  while (avcodec_receive_packet(codec, packet) == 0) {
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    ASSERT_GE(av_interleaved_write_frame(format, packet), 0);
  }
}

} // namespace

void writeTestMovie(const std::string& path, const TestMovie& movie)
{
  AVFormatContext* format = nullptr;
  MOVIE_CHECK(avformat_alloc_output_context2(&format, nullptr, movie.container.c_str(), path.c_str()));
  const AVCodec* videoCodec = avcodec_find_encoder_by_name(movie.encoder.c_str());
  ASSERT_NE(videoCodec, nullptr) << movie.encoder;
  AVStream* videoStream = avformat_new_stream(format, nullptr);
  AVCodecContext* video = avcodec_alloc_context3(videoCodec);
  video->width = movie.width;
  video->height = movie.height;
  video->pix_fmt = av_get_pix_fmt(movie.pixelFormat.c_str());
  // With a rate one tick is one frame, 1/25 s by default, so the frame index serves as its time.
  // Without one, ticks are milliseconds.
  video->time_base = movie.withoutFrameRate ? AVRational{1, 1000} : AVRational{movie.rateDen, movie.rateNum};
  if (!movie.withoutFrameRate)
    video->framerate = AVRational{movie.rateNum, movie.rateDen};
  video->bit_rate = 400000;
  video->gop_size = 12;
  // Such containers keep the codec headers once for the whole file. The flag has to be set before
  // the encoder is opened, and the parameters are copied after that, when the headers exist.
  if (format->oformat->flags & AVFMT_GLOBALHEADER)
    video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  MOVIE_CHECK(avcodec_open2(video, videoCodec, nullptr));
  MOVIE_CHECK(avcodec_parameters_from_context(videoStream->codecpar, video));
  videoStream->time_base = video->time_base;
  if (!movie.withoutFrameRate)
    videoStream->avg_frame_rate = video->framerate;

  AVCodecContext* audio = nullptr;
  AVStream* audioStream = nullptr;
  if (movie.withAudio) {
    const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    audioStream = avformat_new_stream(format, nullptr);
    audio = avcodec_alloc_context3(pcm);
    audio->sample_fmt = AV_SAMPLE_FMT_S16;
    audio->sample_rate = 8000;
    av_channel_layout_default(&audio->ch_layout, 1);
    audio->time_base = AVRational{1, 8000};
    MOVIE_CHECK(avcodec_open2(audio, pcm, nullptr));
    MOVIE_CHECK(avcodec_parameters_from_context(audioStream->codecpar, audio));
    audioStream->time_base = audio->time_base;
  }

  if (!(format->oformat->flags & AVFMT_NOFILE))
    MOVIE_CHECK(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE));
  MOVIE_CHECK(avformat_write_header(format, nullptr));

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  frame->format = video->pix_fmt;
  frame->width = movie.width;
  frame->height = movie.height;
  MOVIE_CHECK(av_frame_get_buffer(frame, 0));
  for (int n = 0; n < movie.frames; ++n) {
    // The encoder may still hold the last picture's buffer; this gives the frame a buffer of its
    // own before it is overwritten.
    MOVIE_CHECK(av_frame_make_writable(frame));
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
      // Planes after the first have half the rows, rounded up: 49 rows give 25.
      const int rows = p == 0 ? movie.height : AV_CEIL_RSHIFT(movie.height, 1);
      // Each byte is x + y + 3n modulo 256, so every picture differs from the one before it.
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < frame->linesize[p]; ++x)
          frame->data[p][y * frame->linesize[p] + x] = static_cast<std::uint8_t>(x + y + 3 * n);
    }
    // Without a rate, the frames come at uneven times.
    frame->pts = movie.withoutFrameRate ? n * 40 + (n % 3) * 7 : n;
    // Without a rate the times run 0, 47, 94, 120 ms: uneven steps, but still rising.
    MOVIE_CHECK(avcodec_send_frame(video, frame));
    drain(video, videoStream, format, packet);
  }
  // A null frame starts the flush, which brings out packets the encoder held back; no picture can
  // follow it.
  MOVIE_CHECK(avcodec_send_frame(video, nullptr));
  drain(video, videoStream, format, packet);

  if (audio) {
    // 10 frames at 25 Hz make 10 * 8000 * 1 / 25 = 3200 samples, four blocks of 800. A remainder
    // is filled up to a whole block.
    const int samples = movie.frames * 8000 * movie.rateDen / movie.rateNum;
    AVFrame* sound = av_frame_alloc();
    sound->format = AV_SAMPLE_FMT_S16;
    // A frame size of 0 means that the encoder takes blocks of any length.
    sound->nb_samples = audio->frame_size > 0 ? audio->frame_size : 800;
    MOVIE_CHECK(av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout));
    MOVIE_CHECK(av_frame_get_buffer(sound, 0));
    for (int done = 0; done < samples; done += sound->nb_samples) {
      MOVIE_CHECK(av_frame_make_writable(sound));
      std::fill_n(reinterpret_cast<std::int16_t*>(sound->data[0]), sound->nb_samples, std::int16_t{0});
      sound->pts = done;
      MOVIE_CHECK(avcodec_send_frame(audio, sound));
      drain(audio, audioStream, format, packet);
    }
    MOVIE_CHECK(avcodec_send_frame(audio, nullptr));
    drain(audio, audioStream, format, packet);
    av_frame_free(&sound);
    avcodec_free_context(&audio);
  }

  // Must follow both flushes and come before the file is closed, since it completes what the muxer
  // has written.
  MOVIE_CHECK(av_write_trailer(format));
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&video);
  if (!(format->oformat->flags & AVFMT_NOFILE))
    avio_closep(&format->pb);
  avformat_free_context(format);
}

} // namespace posekit::test
