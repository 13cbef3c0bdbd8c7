/*
 * Turns one movie into a Windows Media file with a filter graph that is built, run and torn down
 * inside a single blocking call. setFiles checks the pair and stores the paths; start then builds
 * the graph, polls its event queue until the run ends and releases the graph. One mutex guards the
 * flags and the graph pointers. The polling loop gives it up only while it waits, which is when
 * abort can stop the graph and leave a flag for the loop to find.
 */
#include "posekit/videopipe/recording/DirectShowCompressionGraph.h"

#include "platform/movie/MediaFile.h"
#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/videopipe/media/AviFileInfo.h"
#include "posekit/videopipe/media/CodecUtils.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/FilterGraph.h"
#include "posekit/videopipe/media/MediaEventQueue.h"
#include "posekit/videopipe/recording/MovieSourceFilter.h"
#include "posekit/videopipe/recording/RecordingStages.h"

#include <QFileInfo>

#include <optional>

namespace DirectShow::Private {

namespace {

// Longest single wait for a graph event. It bounds how late an abort is noticed and is also the
// step in which the time-out is counted down.
constexpr int kWaitMs = 1000;
/// Video buffers between the source and the writer.
constexpr int kVideoBuffers = 3;

int recommendedCodec()
{
  int preferred = -1;
  supportedWMCodecs(preferred);
  return preferred;
}

void warnDirectShowCompressionGraph(const QString& text)
{
  Debug::logMessage(QStringLiteral("WARNING: ") + text, DEBUG_CODE_LOCATION);
}

/// Joins each free output of the source to the first free input of the writer that takes
/// it: S_OK when one was joined.
HRESULT renderStream(FilterGraph& graph, const MovieSourceFilter& source, const AsfWriterFilter& writer)
{
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  for (const std::shared_ptr<Pin>& output : source.pins()) {
    // Skipping joined pins lets the function run again on the same graph without disturbing
    // earlier connections.
    if (output->direction() != PinDirection::Output || output->isConnected())
      continue;
    for (const std::shared_ptr<Pin>& input : writer.pins())
      if (input->direction() == PinDirection::Input && !input->isConnected() &&
          graph.connect(output, input) == S_OK) {
        result = S_OK;
        break;
      }
  }
  return result;
}

} // namespace

DirectShowCompressionGraph::DirectShowCompressionGraph()
    : _codec(recommendedCodec()), _default_extension(QStringLiteral(".wmv")),
      _progress(std::make_unique<ProgressSignal>())
{
}

DirectShowCompressionGraph::~DirectShowCompressionGraph()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  ov::thread::Lock lock(_mutex);
  // abort locks _mutex a second time on this thread, so the mutex has to be recursive.
  if (_running)
    abort();
  releaseGraph();
  DEBUG_DESTRUCTOR_GUARD_END
}

bool DirectShowCompressionGraph::setFiles(const QString& source, QString& destination)
{
  ov::thread::Lock lock(_mutex);
  if (_running || _graph_built)
    return false;
  const AviFileInfo info(source);
  if (!info.isValid()) {
    warnDirectShowCompressionGraph(QStringLiteral("Source file not valid: ") + source);
    return false;
  }
  if (info.numVideoStreams() == 0) {
    warnDirectShowCompressionGraph(QStringLiteral("File does not contain any video streams: ") +
                                   source);
    return false;
  }
  _source_format = info.videoStream(0);
  _source_has_audio = info.hasAudio();

  const QFileInfo dest(destination);
  // For example, out/take.1.avi becomes out/take.wmv: the name is cut at its first dot, not its
  // last.
  const QString path =
      dest.path() + QStringLiteral("/") + dest.fileName().section(QLatin1Char('.'), 0, 0) + _default_extension;
  // Written back before the file system is touched, so the caller sees the final name even when
  // the steps below fail.
  destination = path;
  try {
    if (QFileInfo::exists(path))
      IO::FileUtils::deleteFile(path);
    else
      IO::FileUtils::checkPath(dest.path(), true);
  } catch (const Debug::ProgramError& error) {
    warnDirectShowCompressionGraph(QStringLiteral("Destination file could not be created: ") +
                                   path + QStringLiteral(": ") +
                                   QString::fromStdString(error.messageText()));
    return false;
  }
  _files_set = true;
  _source_path = source;
  _dest_path = path;
  return true;
}

void DirectShowCompressionGraph::createGraph()
{
  if (_graph_built)
    return;
  releaseGraph();
  _graph = std::make_unique<FilterGraph>();
  // The writer first, as the output file's multiplexer and sink: it runs before the source
  // delivers, and stops before it.
  _writer = std::make_shared<AsfWriterFilter>();
  DIRECTSHOW_CHECK(_graph->addFilter(_writer, "WM ASF Writer"), "Failed to create output filters for file: ");
  _writer->setEventQueue(_graph->mediaEvents());
  DIRECTSHOW_CHECK(_writer->SetFileName(_dest_path, nullptr), "Failed to create output filters for file: ");
  DIRECTSHOW_CHECK(_writer->SetMode(AM_FILE_OVERWRITE), "Failed to create output filters for file: ");
  try {
    _source = std::make_shared<MovieSourceFilter>(_source_path.toStdString());
  } catch (const ::platform::movie::MovieError& error) {
    Debug::logMessage(std::string("WARNING: ") + error.what(), DEBUG_CODE_LOCATION);
    checkDirectShowError(E_FAIL, "Failed to locate appropriate source filter for file - unknown file type: ",
                         _source_path.toStdString(), DEBUG_CODE_LOCATION);
  }
  DIRECTSHOW_CHECK(_graph->addFilter(_source, "Source Filter"),
                   "Failed to locate appropriate source filter for file - unknown file type: ");
  try {
    ProfileStreams streams = readProfileStreams(*_writer);
    WMProfile& profile = streams.profile;
    WMProfileStream& video = streams.video;
    // The profile keeps its sound stream only if both the file information and the opened source
    // report sound; otherwise the writer would have an input that nothing feeds.
    if ((!_source_has_audio || !_source->audio()) && streams.hasAudio)
      DIRECTSHOW_CHECK(profile.RemoveStreamByNumber(streams.audio.number),
                       "Failed to remove stream from profile: ");
    // Must precede the lookup: -1 cast to std::size_t would index far past the end of the list.
    if (_codec < 0)
      throwDirectShowError("No Windows Media video codec available", DEBUG_CODE_LOCATION);
    const WMCodecInfo codec = WMCodecInfoList()[static_cast<std::size_t>(_codec)];
    reconfigureVideoStream(video.video, _codec, _source->videoFormat().size(),
                           static_cast<float>(_source->videoFormat().frameRate()), 0.0f, -1, 100,
                           codec.maxComplexity);
    // The edited stream has to go back into the profile before the profile goes to the writer, and
    // both have to happen before the pins are joined.
    DIRECTSHOW_CHECK(profile.ReconfigStream(video),
                     "Failed to reconfigure video stream resolution and frame-rate: ");
    DIRECTSHOW_CHECK(_writer->ConfigureFilterUsingProfile(profile), "Failed to configure file writer profile: ");
    // The video first; the second pass joins a sound stream the profile kept.
    DIRECTSHOW_CHECK(renderStream(*_graph, *_source, *_writer), "Failed to render video stream: ");
    // Unchecked, because a pass that finds no free pair returns VFW_E_NO_ACCEPTABLE_TYPES, which
    // is no failure here.
    renderStream(*_graph, *_source, *_writer);
    DIRECTSHOW_CHECK(_source->configureAllocator(kVideoBuffers), "Failed to render video stream: ");
    _graph_built = true;
  } catch (const DirectShowException& error) {
    Debug::logMessage(error.messageText(), DEBUG_CODE_LOCATION);
    throw DirectShowException(error, DEBUG_CODE_LOCATION);
  }
}

void DirectShowCompressionGraph::releaseGraph()
{
  if (_graph)
    _graph->stop();
  _graph.reset();
  _source.reset();
  _writer.reset();
  _graph_built = false;
}

bool DirectShowCompressionGraph::start(int timeout_ms)
{
  ov::thread::Lock lock(_mutex);
  if (!_files_set || _running)
    return false;
  // An abort left over from an earlier run would otherwise end this one on its first pass.
  _aborted = false;
  bool result = false;
  try {
    createGraph();
    // No reference clock: the graph runs as fast as the writer takes the frames.
    if (!_graph->mediaEvents())
      throwDirectShowError("Failed to get MediaEvent interface from graph: ", DEBUG_CODE_LOCATION);
    DIRECTSHOW_CHECK(_graph->run(), "Failed to run compression graph: ");
    _running = true;
    result = waitForCompletion(lock, timeout_ms);
    // Also clears _graph_built, without which setFiles would refuse the next file.
    releaseGraph();
  } catch (const Debug::ProgramError& error) {
    Debug::logMessage(std::string("WARNING: Error building or running capture graph: ") + error.messageText(),
                      DEBUG_CODE_LOCATION);
    releaseGraph();
    result = false;
  }
  _running = false;
  return result;
}

// Called with lock held and returns with it held. An event other than EC_ERRORABORT counts as the
// end of the run; errors leave as exceptions, which start turns into false.
bool DirectShowCompressionGraph::waitForCompletion(ov::thread::Lock& lock, int timeout_ms)
{
  std::int64_t duration = 0;
  DIRECTSHOW_CHECK(_source->GetDuration(duration), "Failed to GetDuration: ");
  _progress->send(0.0);
  // Own references keep the queue and the writer alive while the mutex is released below.
  const std::shared_ptr<MediaEventQueue> events = _graph->mediaEvents();
  const std::shared_ptr<AsfWriterFilter> writer = _writer;
  bool completed = false;
  for (;;) {
    // Reached only with completed still false, so an abort found here makes start return false.
    if (_aborted) {
      _aborted = false;
      return completed;
    }
    lock.unlock();
    std::optional<MediaEvent> event;
    if (events->waitForEvent(kWaitMs))
      event = events->getEvent();
    lock.lock();
    // A writer that failed ends the run as a failure, not as a finished file.
    if (event && event->code == EC_ERRORABORT)
      checkDirectShowError(static_cast<HRESULT>(event->param1), "Compression graph aborted: ",
                           DEBUG_CODE_LOCATION);
    completed = event.has_value();
    if (!completed && timeout_ms >= 0) {
      // Only passes without an event are charged. With 2500 the value goes 1500, 500, -500, so the
      // third empty wait throws, after about 3 s; 0 throws on the first.
      timeout_ms -= kWaitMs;
      if (timeout_ms < 0)
        throwDirectShowError("Time out is exceeded", DEBUG_CODE_LOCATION);
    }
    // Both times are cast first because an integer quotient would drop the fraction: 50 of 200
    // gives 0.25, not 0.
    _progress->send(static_cast<double>(writer->lastFrameTime()) / static_cast<double>(duration));
    if (completed) {
      // An abort during the last wait, or from a slot of the send above, suppresses the final 1.0
      // but not the true result.
      if (!_aborted)
        _progress->send(1.0);
      _aborted = false;
      return true;
    }
  }
}

// Stops the graph and returns without waiting for start, which sees _aborted after its current
// wait. _graph_built stays set until start releases the graph, so setFiles keeps refusing until
// then.
void DirectShowCompressionGraph::abort()
{
  ov::thread::Lock lock(_mutex);
  if (!_running)
    return;
  if (_graph)
    _graph->stop();
  _aborted = true;
  _running = false;
}

} // namespace DirectShow::Private
