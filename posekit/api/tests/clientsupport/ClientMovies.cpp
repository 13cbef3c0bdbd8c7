#include "ClientMovies.h"

#include "platform/movie/testing/TestMovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

namespace api_test {

void writeMovie(const std::string& path, const MovieSpec& spec)
{
  platform::movie::testing::TestMovieRecipe recipe;
  recipe.path = path;
  recipe.width = spec.width;
  recipe.height = spec.height;
  recipe.frames = spec.frames;
  recipe.rateNum = spec.frameRate;
  platform::movie::testing::writeTestMovie(recipe);
}

int decodedVideoFrames(const std::string& path)
{
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
    return -1;
  const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> input(&opened, avformat_close_input);
  if (avformat_find_stream_info(opened, nullptr) < 0)
    return -1;
  const int stream = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0)
    return -1;
  const AVCodecParameters* parameters = opened->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec)
    return -1;
  AVCodecContext* made = avcodec_alloc_context3(codec);
  const std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> context(&made, avcodec_free_context);
  if (avcodec_parameters_to_context(made, parameters) < 0 || avcodec_open2(made, codec, nullptr) < 0)
    return -1;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int frames = 0;
  const auto drain = [&] {
    while (avcodec_receive_frame(made, frame) == 0)
      ++frames;
  };
  while (av_read_frame(opened, packet) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(made, packet) == 0)
      drain();
    av_packet_unref(packet);
  }
  avcodec_send_packet(made, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  return frames;
}

} // namespace api_test
