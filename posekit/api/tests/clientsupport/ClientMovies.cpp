/*
 * Writes test movies through the shared test writer and reads movies back with FFmpeg. Both
 * readers go through decodeVideo, which opens the file, picks one video stream and hands its
 * decoded frames to a callback that answers whether to go on. The counting reader asks for more
 * each time, so it sees the whole stream; the grey reader stops the decoding once it has enough.
 */
#include "ClientMovies.h"

#include "platform/movie/testing/TestMovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace api_test {

void writeMovie(const std::string& path, const MovieShape& shape)
{
  platform::movie::testing::TestMovieRecipe recipe;
  recipe.path = path;
  recipe.width = shape.width;
  recipe.height = shape.height;
  recipe.frames = shape.frames;
  recipe.rateNum = shape.frameRate;
  platform::movie::testing::writeTestMovie(recipe);
}

namespace {

/// Decodes the movie's video stream, handing each frame to use until it answers false;
/// false when the movie cannot be opened.
template <class Use>
bool decodeVideo(const std::string& path, Use&& use)
{
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
    return false;
  // Holds the address of opened, since FFmpeg's close function takes a pointer to the pointer. It
  // is declared before the codec context, so the context is freed first.
  const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> input(&opened, avformat_close_input);
  if (avformat_find_stream_info(opened, nullptr) < 0)
    return false;
  const int stream = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0)
    return false;
  const AVCodecParameters* parameters = opened->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec)
    return false;
  AVCodecContext* made = avcodec_alloc_context3(codec);
  const std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> context(&made, avcodec_free_context);
  if (avcodec_parameters_to_context(made, parameters) < 0 || avcodec_open2(made, codec, nullptr) < 0)
    return false;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool more = true;
  // One packet can give no frame or several, so the decoder is emptied after each packet it
  // accepts.
  const auto drain = [&] {
    while (more && avcodec_receive_frame(made, frame) == 0)
      more = use(*frame);
  };
  while (more && av_read_frame(opened, packet) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(made, packet) == 0)
      drain();
    av_packet_unref(packet);
  }
  // A null packet makes the decoder give out the frames it still holds back; without it the last
  // ones could be missing from the count.
  if (more) {
    avcodec_send_packet(made, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  return true;
}

} // namespace

int decodedVideoFrames(const std::string& path)
{
  // A movie that opens but gives no frame counts 0, distinct from the -1 below.
  int frames = 0;
  if (!decodeVideo(path, [&](const AVFrame&) {
        ++frames;
        return true;
      }))
    return -1;
  return frames;
}

std::vector<GreyFrame> greyFrames(const std::string& path, int count)
{
  std::vector<GreyFrame> frames;
  decodeVideo(path, [&](const AVFrame& decoded) {
    GreyFrame grey;
    grey.width = decoded.width;
    grey.height = decoded.height;
    grey.pixels.resize(static_cast<std::size_t>(grey.width * grey.height));
    SwsContext* scale = sws_getContext(decoded.width, decoded.height, static_cast<AVPixelFormat>(decoded.format),
                                       decoded.width, decoded.height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr,
                                       nullptr);
    std::uint8_t* planes[] = {grey.pixels.data()};
    const int steps[] = {grey.width};
    sws_scale(scale, decoded.data, decoded.linesize, 0, decoded.height, planes, steps);
    sws_freeContext(scale);
    frames.push_back(std::move(grey));
    // With count 2, the first frame gives 1 < 2 and goes on; the second gives 2 < 2 and ends the
    // decoding.
    return static_cast<int>(frames.size()) < count;
  });
  return frames;
}

} // namespace api_test
