/*
 * Catches FFmpeg's log calls, joins their pieces into whole lines per thread and hands each line,
 * with its level mapped to 1, 2 or 3, to the sink in a process-wide atomic pointer.
 */
#include "platform/movie/LibavMessages.h"

#include <atomic>
#include <cstdarg>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace platform::movie {

namespace {

std::atomic<LibavMessageSink> g_sink{nullptr};

int libraryLevel(int libavLevel)
{
  if (libavLevel <= AV_LOG_ERROR)
    return 1;
  if (libavLevel <= AV_LOG_WARNING)
    return 2;
  return 3;
}

// FFmpeg may write one line in several calls; each thread keeps its unfinished line.
void forward(void* context, int level, const char* format, va_list arguments)
{
  const LibavMessageSink sink = g_sink.load(std::memory_order_acquire);
  // FFmpeg's levels grow with detail, so a larger number is a less important note. The sink is
  // tested too, as another thread may just have cleared it.
  if (!sink || level > av_log_get_level() || level > AV_LOG_INFO)
    return;
  thread_local std::string pending;
  thread_local int printPrefix = 1;
  char piece[1024];
  av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &printPrefix);
  pending += piece;
  if (pending.empty() || pending.back() != '\n')
    return;
  pending.pop_back();
  if (!pending.empty())
    sink(libraryLevel(level), pending.c_str());
  pending.clear();
}

} // namespace

void sendLibavMessagesTo(LibavMessageSink sink) noexcept
{
  g_sink.store(sink, std::memory_order_release);
  av_log_set_callback(sink ? &forward : &av_log_default_callback);
}

} // namespace platform::movie
