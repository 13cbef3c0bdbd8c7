/*
 * Records pushed images into a movie file. The constructor builds the filter chain, start runs it,
 * pushImage feeds the source's queue, from which the frames travel through the chain to the file,
 * and stop closes the queue before it stops the graph. The compressed chain is tried first when
 * asked for, and a DirectShowException from it leads to the uncompressed one. _mutex guards the
 * state and must be recursive, because setupGraph holds it while setOutputFile takes it again.
 * Where both locks are needed, _mutex is taken before _source_mutex; pushImage takes only the
 * latter.
 */
#include "posekit/videopipe/recording/DirectShowCaptureGraph.h"

#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/ImageBase.h"
#include "posekit/videopipe/capture/DirectShowFilterFactory.h"
#include "posekit/videopipe/media/CodecUtils.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/FilterGraph.h"
#include "posekit/videopipe/media/MediaEventQueue.h"
#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/media/PinUtils.h"
#include "posekit/videopipe/recording/DirectShowImagePushSourceFilter.h"
#include "posekit/videopipe/recording/DirectShowImagePushSourceOutputPin.h"
#include "posekit/videopipe/recording/RecordingStages.h"

#include <QFileInfo>

#include <limits>

namespace DirectShow::Private {

namespace {

constexpr int kStateWaitMs = 1000;
constexpr int kStateWaitRetries = 10;
// In effect no limit, about 24.8 days; the destructor passes it with waitForEmpty false.
constexpr int kLongestWaitMs = std::numeric_limits<int>::max();

/// The path with ".wmv" when its file name has no extension.
QString withDefaultExtension(const QString& path)
{
  // Any suffix counts, so "take.1" stays as it is while "take" becomes "take.wmv". A second pass
  // changes nothing, which lets setupASFGraph and setOutputFile both apply it.
  return QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".wmv") : path;
}

} // namespace

DirectShowCaptureGraph::DirectShowCaptureGraph(const CameraPack::VideoFormat& format, int capacity,
                                               const QString& output_file, bool compressed)
    : _output_file(output_file), _compressed(compressed), _codec_name(QStringLiteral("Uncompressed"))
{
  // When this throws, the destructor does not run, so clean-up rests on the members' own
  // destructors, not on release.
  setupGraph(format, capacity);
}

DirectShowCaptureGraph::~DirectShowCaptureGraph()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  stop(false, kLongestWaitMs);
  release();
  DEBUG_DESTRUCTOR_GUARD_END
}

void DirectShowCaptureGraph::release()
{
  ov::thread::Lock lock(_mutex);
  // Also a graph that ran but whose source never started streaming.
  if (_graph)
    _graph->stop();
  _graph.reset();
  {
    std::lock_guard source_lock(_source_mutex);
    // A push that has already copied the pointer keeps the source alive until it returns.
    _push_source.reset();
  }
  _writer.reset();
  // A plain pointer into the object that _file_sink_owner keeps alive, so it is cleared first.
  _file_sink_filter = nullptr;
  _file_sink_owner.reset();
}

bool DirectShowCaptureGraph::isRunning() const
{
  // The getters share the mutex with stop, so they can block for as long as a stop waits for the
  // queue to drain.
  ov::thread::Lock lock(_mutex);
  return _running;
}

QString DirectShowCaptureGraph::codecName() const
{
  ov::thread::Lock lock(_mutex);
  return _codec_name;
}

QString DirectShowCaptureGraph::outputFile() const
{
  ov::thread::Lock lock(_mutex);
  return _output_file;
}

int DirectShowCaptureGraph::deliveredFrameCount() const
{
  ov::thread::Lock lock(_mutex);
  return _push_source ? _push_source->framesDelivered() : 0;
}

bool DirectShowCaptureGraph::pushImage(const std::shared_ptr<const ov::image::ImageBase>& image,
                                       int timeout_ms)
{
  std::shared_ptr<DirectShowImagePushSourceFilter> source;
  {
    // Not the graph's lock, which a stop holds while the queue drains: a push that comes
    // meanwhile meets the closed queue at once.
    std::lock_guard source_lock(_source_mutex);
    source = _push_source;
  }
  if (!source || !image)
    return false;
  // The wait for room happens outside the graph's lock, so a stop can close the queue.
  return source->pushImage(image, timeout_ms);
}

void DirectShowCaptureGraph::setupGraph(const CameraPack::VideoFormat& format, int capacity)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(!_running);
  try {
    _graph_built = false;
    // 1366x768 goes uncompressed, as 1366 % 8 is 6; 1920x1080 passes, as 1080 is 135 * 8.
    if (_compressed && (format.width() % 8 != 0 || format.height() % 8 != 0)) {
      Debug::logMessage(
          "WARNING: Cannot write compressed file due to image dimensions not being divisible by 8",
          DEBUG_CODE_LOCATION);
      _compressed = false;
    }
    if (_compressed) {
      try {
        setupASFGraph(format, capacity);
      } catch (const DirectShowException& error) {
        Debug::logMessage(std::string("WARNING: Error trying to write a compressed file: ") +
                              error.messageText(),
                          DEBUG_CODE_LOCATION);
        _compressed = false;
        // setupASFGraph may have stored a codec name before it failed. The half-built graph needs
        // no undoing here: setupAVIGraph clears the writer and sink, and addPushSource replaces
        // graph and source.
        _codec_name = QStringLiteral("Uncompressed");
      }
    }
    if (!_compressed)
      setupAVIGraph(format, capacity);
    // No reference clock here: the push source stamps its samples itself.
    if (!_graph->mediaEvents())
      throwDirectShowError("Failed to get MediaEvent interface from graph: ", DEBUG_CODE_LOCATION);
    // Set last, since start refuses to run without it.
    _graph_built = true;
  } catch (const DirectShowException& error) {
    Debug::logMessage(std::string("WARNING: Error trying to setup capture-graph: ") +
                          error.messageText(),
                      DEBUG_CODE_LOCATION);
    _graph_built = false;
    throw DirectShowException(error, DEBUG_CODE_LOCATION);
  }
}

void DirectShowCaptureGraph::addPushSource(const CameraPack::VideoFormat& format, int capacity)
{
  _graph = std::make_unique<FilterGraph>();
  auto source = std::dynamic_pointer_cast<DirectShowImagePushSourceFilter>(
      DirectShowFilterFactory::instance().access(
          QString::fromLatin1(DirectShowImagePushSourceFilter::categoryName),
          QString::fromLatin1(DirectShowImagePushSourceFilter::filterName), -1));
  {
    std::lock_guard source_lock(_source_mutex);
    _push_source = std::move(source);
  }
  // Null also when the factory returned a filter of another class, as the dynamic cast then fails.
  if (!_push_source)
    throwDirectShowError("Failed to add DirectShowImagePushSourceFilter to graph: ", DEBUG_CODE_LOCATION);
  _push_source->createSource(format.imageCode(), format.size(), static_cast<float>(format.frameRate()),
                             capacity);
  DIRECTSHOW_CHECK(_graph->addFilter(_push_source->filter(), _push_source->filter()->name()),
                   "Failed to add DirectShowImagePushSourceFilter to graph: ");
}

namespace {

/// Joins the push source to the stage and sizes the buffers of the stage's input.
void connectPushSource(FilterGraph& graph, DirectShowImagePushSourceFilter& source,
                       const std::shared_ptr<Filter>& stage)
{
  connectFilters(&graph, source.filter(), stage, QString(), QString(), GUID_NULL, GUID_NULL);
  DirectShowImagePushSourceOutputPin& pin = *source.source()->outputPin();
  const std::shared_ptr<Pin> peer = pin.pin()->connectedTo();
  AllocatorProperties request;
  // Only after the connection is there a peer pin whose allocator can be sized.
  const HRESULT hr = pin.DecideBufferSize(peer ? peer->allocator().get() : nullptr, &request);
  // S_FALSE passes as success in an HRESULT test, so it is turned into E_FAIL to make the check
  // throw.
  if (hr != S_OK)
    checkDirectShowError(hr == S_FALSE ? E_FAIL : hr, "Failed to set memory allocator properties: ",
                         DEBUG_CODE_LOCATION);
}

} // namespace

void DirectShowCaptureGraph::setupASFGraph(const CameraPack::VideoFormat& format, int capacity)
{
  addPushSource(format, capacity);
  _output_file = withDefaultExtension(_output_file);
  IO::FileUtils::checkPath(QFileInfo(_output_file).absolutePath(), true);

  auto writer = std::make_shared<AsfWriterFilter>();
  DIRECTSHOW_CHECK(_graph->addFilter(writer, "WM ASF Writer"), "Failed to add file writer filter to graph: ");
  writer->setEventQueue(_graph->mediaEvents());
  _writer = writer;
  _file_sink_owner = writer;
  // Here one object is both writer stage and file sink. The sink pointer must be set before
  // setOutputFile, which requires it.
  _file_sink_filter = writer.get();
  setOutputFile(_output_file);

  ProfileStreams streams = readProfileStreams(*writer);
  WMProfile& profile = streams.profile;
  WMProfileStream& video = streams.video;
  // Video only.
  if (streams.hasAudio)
    DIRECTSHOW_CHECK(profile.RemoveStream(streams.audio), "Failed to remove stream from profile: ");

  int preferred = -1;
  supportedWMCodecs(preferred);
  // Thrown inside setupGraph's inner try, so the recording goes on uncompressed. It also keeps a
  // negative index from the list below.
  if (preferred < 0)
    throwDirectShowError("No Windows Media video codec available", DEBUG_CODE_LOCATION);
  const WMCodecInfo codec = WMCodecInfoList()[static_cast<std::size_t>(preferred)];
  _codec_name = codec.name;
  reconfigureVideoStream(video.video, preferred, format.size(), static_cast<float>(format.frameRate()),
                         0.15f, 1000000, 100, codec.liveComplexity);
  DIRECTSHOW_CHECK(profile.ReconfigStream(video),
                   "Failed to reconfigure video stream resolution and frame-rate: ");
  // The edited profile is handed to the writer here, ahead of the connection to the source.
  DIRECTSHOW_CHECK(writer->ConfigureFilterUsingProfile(profile), "Failed to configure file writer profile: ");
  connectPushSource(*_graph, *_push_source, writer);
}

void DirectShowCaptureGraph::setupAVIGraph(const CameraPack::VideoFormat& format, int capacity)
{
  _writer.reset();
  _file_sink_filter = nullptr;
  _file_sink_owner.reset();
  addPushSource(format, capacity);

  auto mux = std::make_shared<AviMuxFilter>();
  DIRECTSHOW_CHECK(_graph->addFilter(mux, "AVI MUX"), "Failed to add AVI Mux to graph: ");
  mux->setEventQueue(_graph->mediaEvents());
  _writer = mux;
  connectPushSource(*_graph, *_push_source, mux);

  auto fileWriter = std::make_shared<FileWriterFilter>();
  DIRECTSHOW_CHECK(_graph->addFilter(fileWriter, "File Writer"), "Failed to add file writer filter to graph: ");
  // Unlike in setupASFGraph, the sink is a stage of its own: the mux is the writer stage, the file
  // writer takes the path.
  _file_sink_owner = fileWriter;
  _file_sink_filter = fileWriter.get();
  setOutputFile(_output_file);
  connectFilters(_graph.get(), mux, fileWriter, QString(), QString(), GUID_NULL, GUID_NULL);
}

void DirectShowCaptureGraph::setOutputFile(const QString& path)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(!_running);
  DEBUG_PRECONDITION(_file_sink_filter);
  _output_file = withDefaultExtension(path);
  IO::FileUtils::checkPath(QFileInfo(_output_file).absolutePath(), true);
  DIRECTSHOW_CHECK(_file_sink_filter->SetFileName(_output_file, nullptr),
                   "IFileSinkWriter::SetFileName failed: ");
  DIRECTSHOW_CHECK(_file_sink_filter->SetMode(AM_FILE_OVERWRITE), "IFileSinkWriter::SetMode failed: ");
}

void DirectShowCaptureGraph::start()
{
  ov::thread::Lock lock(_mutex);
  if (!_graph_built)
    throwDirectShowError("Cannot capture to file, graph building failed.", DEBUG_CODE_LOCATION);
  if (_running)
    return;
  HRESULT hr = _graph->run();
  _running = hr == S_OK;
  if (!_running) {
    FilterState state = FilterState::Stopped;
    // Up to 11 queries of 1000 ms, so about 11 seconds for a graph still changing state.
    for (int i = 0; i <= kStateWaitRetries; ++i) {
      hr = _graph->state(kStateWaitMs, state);
      if (hr != VFW_S_STATE_INTERMEDIATE)
        break;
    }
    _running = hr == S_OK && state == FilterState::Running;
    if (!_running && FAILED(hr))
      checkDirectShowError(hr, "Failed to run graph: ", DEBUG_CODE_LOCATION);
  }
  // The source has the last word: its answer replaces the one from the state, even if the graph
  // was still changing state after the last query. On a timeout _running stays false, so a later
  // stop returns at once and release stops the graph.
  _running = _push_source->waitTillStarted(kStateWaitMs);
  if (!_running)
    throwDirectShowError("Timed out waiting for image-push filter to start", DEBUG_CODE_LOCATION);
}

bool DirectShowCaptureGraph::stop(bool waitForEmpty, int timeout_ms)
{
  ov::thread::Lock lock(_mutex);
  if (!_running)
    return true;
  // Cleared first, so a second stop, such as the destructor's, returns true at once.
  _running = false;
  // The graph still runs here, so queued frames can reach the writer. With waitForEmpty and 10000,
  // up to 10 seconds pass here and up to one more in the wait for the event, all under the mutex.
  const bool drained = _push_source->stop(waitForEmpty, timeout_ms);
  // The writer says when the last sample is in (result not used: the stop follows anyway).
  _graph->mediaEvents()->waitForEvent(kStateWaitMs);
  HRESULT hr = _graph->stop();
  if (hr != S_OK) {
    FilterState state = FilterState::Stopped;
    do {
      hr = _graph->state(kStateWaitMs, state);
    } while (hr == VFW_S_STATE_INTERMEDIATE);
  }
  // False after a timed-out drain, even when the graph itself did stop.
  return drained && hr == S_OK;
}

void DirectShowCaptureGraph::holdWritersForTesting(bool hold, const QString& file_suffix)
{
  MovieWriterStage::holdForTesting(hold, file_suffix);
}

} // namespace DirectShow::Private
