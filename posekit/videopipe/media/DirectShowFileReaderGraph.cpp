/*
 * Plays a movie file through a chain of file source, sample grabber and null renderer, and passes
 * accepted frames on as RGB24 through _mediaSampleSignal. The constructor probes the file, builds
 * the chain and finds out whether positions can be expressed as frame numbers. Start, stop, rewind
 * and seek run under _mutex and keep _state, _current_frame and _atEnd in step with the graph.
 * Samples and the end-of-movie event arrive through slots that do not take the mutex. The events
 * thread is made at the first start, and the destructor cuts the slots before it drops the graph.
 */
#include "posekit/videopipe/media/DirectShowFileReaderGraph.h"

#include "platform/movie/MediaFile.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/media/AviFileInfo.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/DirectShowEventsHandler.h"
#include "posekit/videopipe/media/FileSourceFilter.h"
#include "posekit/videopipe/media/FilterGraph.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/media/PinUtils.h"
#include "posekit/videopipe/media/SampleCallback.h"
#include "posekit/videopipe/media/StockFilters.h"

#include <QFile>

#include <algorithm>
#include <string>

namespace DirectShow::Private {

namespace {

using ov::pattern::signalslot::policy::DirectConnection;

constexpr const char* kUnknownFileType = "Failed to locate appropriate source filter for file - unknown file type: ";

} // namespace

DirectShowFileReaderGraph::DirectShowFileReaderGraph(const QString& source_filepath, bool show_video,
                                                     int buffer_capacity)
    : _source_filepath(source_filepath), _bufferCapacity(buffer_capacity),
      _callback(SampleCallback::create()), _mediaSampleSignal(std::make_unique<MediaSampleSignal>())
{
  DEBUG_PRECONDITION(!source_filepath.isEmpty());
  DEBUG_PRECONDITION(!source_filepath.isNull());
  DEBUG_PRECONDITION(QFile::exists(source_filepath));
  // Possible only now, since the weak pointer needs the finished shared pointer.
  _callback->setSelfWeakPtr(_callback);

  // Refuses an unreadable file, or one without a usable video stream, before any part of the graph
  // exists.
  const AviFileInfo fi(source_filepath);
  if (!fi.isValid() || fi.numVideoStreams() <= 0) {
    Debug::logMessage(QStringLiteral("WARNING: ") + fi.errorText(), DEBUG_CODE_LOCATION);
    checkDirectShowError(E_FAIL, kUnknownFileType, source_filepath.toStdString(), DEBUG_CODE_LOCATION);
  }
  const VideoMediaType& stream = fi.videoStream(0);
  _duration = fi.duration();
  Debug::logMessage(QStringLiteral("Source file format: %1 Duration: %2(secs) Frames: %3")
                        .arg(QString::fromStdString(stream.toString()))
                        .arg(_duration)
                        .arg(fi.numFrames(0)),
                    DEBUG_CODE_LOCATION);
  // The chain delivers RGB24 whatever the codec is; only rate and size come from the file.
  _format = VideoMediaType(MEDIASUBTYPE_RGB24, stream.frameRate(), stream.size());

  // The destructor does not run for an object whose constructor throws, so a half-built graph is
  // taken down here, in the order release keeps.
  try {
    build(show_video);
  } catch (const DirectShowException& e) {
    Debug::logMessage(e.what(), DEBUG_CODE_LOCATION);
    release();
    throw;
  } catch (...) {
    release();
    throw;
  }
  DEBUG_POSTCONDITION((_frame_numbers_valid && (_current_frame == 0) && (_num_frames > 0)) || (!_frame_numbers_valid && (_current_frame == UNKNOWN_FRAMES) && (_num_frames == UNKNOWN_FRAMES)));
}

// The order matters: types and callback are set before the filters are connected, the allocator is
// configured once the chain is complete, and the time format is settled before any position is
// converted.
void DirectShowFileReaderGraph::build(bool show_video)
{
  _graph = std::make_unique<FilterGraph>(true);
  try {
    _source = std::make_shared<FileSourceFilter>(_source_filepath.toStdString(), _graph->mediaEvents());
  } catch (const ::platform::movie::MovieError& e) {
    Debug::logMessage(std::string("WARNING: ") + e.what(), DEBUG_CODE_LOCATION);
    checkDirectShowError(E_FAIL, kUnknownFileType, _source_filepath.toStdString(), DEBUG_CODE_LOCATION);
  }
  const ::platform::movie::StreamFacts& facts = _source->facts();
  // The probe and the opened source must agree on the size, because the output type set next is
  // made from the probe's size.
  if (facts.width != _format.width() || facts.height != _format.height())
    checkDirectShowError(E_FAIL, kUnknownFileType, _source_filepath.toStdString(), DEBUG_CODE_LOCATION);
  _source->setOutputType(_format.mediaType());
  DIRECTSHOW_CHECK(_graph->addFilter(_source, "Source Filter"), kUnknownFileType);

  _grabber = std::make_shared<SampleGrabber>();
  DIRECTSHOW_CHECK(_graph->addFilter(_grabber, "Sample Grabber"), "Failed to add SampleGrabber filter to graph: ");
  DIRECTSHOW_CHECK(_grabber->SetMediaType(_format.mediaType()), "Failed to set media type of SampleGrabber: ");
  DIRECTSHOW_CHECK(_grabber->SetCallback(_callback, 0), "Failed to set callback of SampleGrabber: ");
  _sampleSlot = std::make_unique<ov::pattern::signalslot::Slot<void(std::shared_ptr<MediaSample>, bool)>>(
      this, &DirectShowFileReaderGraph::handleMediaSample);
  // The connection is direct, so handleMediaSample runs on the thread that delivers the sample.
  _callback->sampleSignal.connect(*_sampleSlot, DirectConnection());
  connectFilters(_graph.get(), _source, _grabber, QString(), QString(), GUID_NULL, GUID_NULL);

  // The flag leads only to a warning; the null renderer ends the chain in both cases.
  if (show_video)
    Debug::logMessage("WARNING: No video window here: the movie plays without one.", DEBUG_CODE_LOCATION);
  const auto renderer = std::make_shared<NullRenderer>();
  DIRECTSHOW_CHECK(_graph->addFilter(renderer, "NULL Renderer"), "Failed to add NULL renderer to graph: ");
  connectFilters(_graph.get(), _grabber, renderer, QString(), QString(), GUID_NULL, GUID_NULL);

  DIRECTSHOW_CHECK(_source->configureAllocator(_bufferCapacity), "Failed to set buffers of sample grabber input pin: ");
  // Follows each successful configureAllocator, here and in setBufferCapacity, so that the
  // callback's count matches the buffers.
  _callback->initBufferCount(_grabber);

  DIRECTSHOW_CHECK(_source->GetCapabilities(_capabilities), "Failed to get seeking capabilities: ");
  if (_capabilities == 0)
    Debug::logMessage(QStringLiteral("WARNING: File has no seeking capabilities: ") + _source_filepath,
                      DEBUG_CODE_LOCATION);
  // A file without frame numbers refuses the frame format; it plays in media time.
  const HRESULT frames = _source->SetTimeFormat(TIME_FORMAT_FRAME);
  if (FAILED(frames) && frames != E_INVALIDARG)
    checkDirectShowError(frames, "Failed to set time format: ", DEBUG_CODE_LOCATION);
  // Read back because the frame format may have been refused. toFrameNumber and seekFrame convert
  // with _timeFormat, so it must be known before their first use.
  DIRECTSHOW_CHECK(_source->GetTimeFormat(_timeFormat), "Failed to to get time format: ");
  Debug::logMessage("Time format is: " + timeFormatName(_timeFormat), DEBUG_CODE_LOCATION);
  // Converting position 0 serves as the test: -1 means that this file cannot express positions as
  // frames.
  _frame_numbers_valid = toFrameNumber(0) != -1;
  if (!_frame_numbers_valid)
    Debug::logMessage("WARNING: Cannot use frame-numbers to control playback.", DEBUG_CODE_LOCATION);
  if (_frame_numbers_valid && (_capabilities & AM_SEEKING_CanGetDuration) != 0) {
    std::int64_t duration = 0;
    DIRECTSHOW_CHECK(_source->GetDuration(duration), "Failed to to get duration: ");
    // The duration comes in the current time format and is converted like a position.
    _num_frames = toFrameNumber(duration);
  }
  // Needs _num_frames, against which the frame is clamped.
  updateCurrentFrame();
  setPlaybackRate(0.0);
}

// Slots go before the graph and its filters, so no signal reaches this object during the teardown.
// Members that are already empty do no harm, which lets a failed constructor and the destructor
// share it.
void DirectShowFileReaderGraph::release()
{
  _completeSlot.reset();
  _sampleSlot.reset();
  _graph.reset();
  _source.reset();
  _grabber.reset();
}

DirectShowFileReaderGraph::~DirectShowFileReaderGraph()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  stop();
  // Without the mutex: a slot still running on another thread may wait for it.
  _completeSlot.reset();
  // Receivers are cut off before the remaining slot and the events thread are taken down, so a
  // late sample goes nowhere.
  _mediaSampleSignal->disconnectAll();
  _sampleSlot.reset();
  if (_eventsHandler && _eventsHandler->isRunning())
    _eventsHandler->stop(1000);
  _eventsHandler.reset();
  DEBUG_DESTRUCTOR_GUARD_END
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  release();
  _callback.reset();
  DEBUG_DESTRUCTOR_GUARD_END
}

bool DirectShowFileReaderGraph::isStopped() const
{
  ov::thread::Lock lock(_mutex);
  // _state holds the number of a FilterState: 0 is stopped and 2 is running, as start and stop
  // store them.
  return _state == 0;
}

bool DirectShowFileReaderGraph::isRunning() const
{
  ov::thread::Lock lock(_mutex);
  return _state == 2;
}

bool DirectShowFileReaderGraph::isAtEnd() const
{
  ov::thread::Lock lock(_mutex);
  // The complete event holds until the next start, rewind or seek, also when the file ended
  // before the frame count it stores.
  return _atEnd || _completed;
}

int DirectShowFileReaderGraph::bufferCapacity() const
{
  ov::thread::Lock lock(_mutex);
  return _bufferCapacity;
}

void DirectShowFileReaderGraph::setBufferCapacity(int capacity)
{
  ov::thread::Lock lock(_mutex);
  // isStopped locks _mutex again while it is held here, so the mutex has to allow relocking by the
  // same thread.
  DEBUG_PRECONDITION(isStopped());
  if (capacity == _bufferCapacity)
    return;
  DIRECTSHOW_CHECK(_source->configureAllocator(capacity), "Failed to set buffers of sample grabber input pin: ");
  // Stored only after the source has accepted it; when the check above throws, the old capacity
  // still stands.
  _bufferCapacity = capacity;
  _callback->initBufferCount(_grabber);
}

int DirectShowFileReaderGraph::numFrames() const
{
  ov::thread::Lock lock(_mutex);
  return _num_frames;
}

bool DirectShowFileReaderGraph::canSeekFrames() const
{
  // Needs no lock, as both values are set during construction and not changed afterwards.
  return _frame_numbers_valid && (_capabilities & AM_SEEKING_CanSeekAbsolute) != 0;
}

int DirectShowFileReaderGraph::currentFrame()
{
  ov::thread::Lock lock(_mutex);
  // Only a running graph moves by itself. Otherwise the value left by the last stop, seek or
  // rewind still holds.
  if (_state == 2)
    updateCurrentFrame();
  return _current_frame;
}

std::int64_t DirectShowFileReaderGraph::getCurrentPos() const
{
  std::int64_t position = 0;
  const HRESULT hr = _source->GetCurrentPosition(position);
  if (FAILED(hr))
    Debug::logMessage(QStringLiteral("WARNING: Failed to get graph position in file %1: %2")
                          .arg(_source_filepath, directShowErrorText(hr)),
                      DEBUG_CODE_LOCATION);
  // A failed query is logged and reads as position 0, so updateCurrentFrame goes on with the start
  // of the file.
  return hr == S_OK ? position : 0;
}

int DirectShowFileReaderGraph::toFrameNumber(std::int64_t position) const
{
  std::int64_t frame = 0;
  if (_source->ConvertTimeFormat(frame, &TIME_FORMAT_FRAME, position, &_timeFormat) != S_OK)
    return -1;
  // Keeps the low 32 bits of the frame number. A failed conversion gives -1 above, which callers
  // test for.
  return static_cast<int>(static_cast<std::uint32_t>(frame & 0xFFFFFFFF));
}

void DirectShowFileReaderGraph::updateState()
{
  FilterState state = FilterState::Stopped;
  HRESULT hr = S_OK;
  // Each call waits for a limited time; asking goes on while the graph reports a transition under
  // way. Only S_OK changes _state.
  do {
    hr = _graph->state(1000, state);
  } while (hr == VFW_S_STATE_INTERMEDIATE);
  if (FAILED(hr))
    checkDirectShowError(hr, "Graph failed to change state in file: ", _source_filepath.toStdString(),
                         DEBUG_CODE_LOCATION);
  if (hr == S_OK)
    _state = static_cast<int>(state);
}

void DirectShowFileReaderGraph::updateCurrentFrame()
{
  if (!_frame_numbers_valid)
    return;
  int frame = toFrameNumber(getCurrentPos());
  if (frame < 0)
    frame = 0;
  // With 250 frames a position at frame 300 is held at 249 and sets _atEnd, while frame 100 clears
  // it. An unconvertible position has become 0 before.
  _current_frame = std::min(frame, _num_frames - 1);
  _atEnd = _current_frame == _num_frames - 1;
}

bool DirectShowFileReaderGraph::setPlaybackRate(double rate)
{
  ov::thread::Lock lock(_mutex);
  // Without a reference clock the stream runs as fast as it is taken: rate 0 only.
  if (std::abs(rate) != 0.0)
    return false;
  _playbackRate = 0.0;
  return true;
}

void DirectShowFileReaderGraph::startEventsHandler()
{
  // Made once and kept across stops. The slot is connected before the thread starts, so an early
  // EC_COMPLETE is not missed.
  if (!_eventsHandler) {
    if (!_graph->mediaEvents())
      checkDirectShowError(E_NOINTERFACE, "Failed to get MediaEvent interface from graph: ",
                           DEBUG_CODE_LOCATION);
    _eventsHandler = std::make_unique<DirectShowEventsHandler>(0, _graph->mediaEvents());
    _completeSlot = std::make_unique<ov::pattern::signalslot::Slot<void()>>(
        this, &DirectShowFileReaderGraph::handleGraphComplete);
    _eventsHandler->completedSignal.connect(*_completeSlot, DirectConnection());
  }
  if (!_eventsHandler->isRunning())
    _eventsHandler->start();
}

void DirectShowFileReaderGraph::start()
{
  ov::thread::Lock lock(_mutex);
  if (_state == 2)
    return;
  startEventsHandler();
  _samples.cancelSeek();
  // Both flags are cleared before the graph runs: a very short movie may complete on the events
  // thread at once, and clearing them later would wipe that out.
  _atEnd = false;
  _completed = false;
  settleState(_graph->run(), "Failed to run graph for file: ", 2);
}

// S_FALSE means that the transition is still under way, so the real state is waited for. A failure
// throws with the file name, and other results count as having reached the given state.
void DirectShowFileReaderGraph::settleState(HRESULT hr, const char* failure, int reached)
{
  if (hr == S_FALSE)
    updateState();
  else if (FAILED(hr))
    checkDirectShowError(hr, failure, _source_filepath.toStdString(), DEBUG_CODE_LOCATION);
  else
    _state = reached;
}

void DirectShowFileReaderGraph::stop()
{
  ov::thread::Lock lock(_mutex);
  if (_state != 0)
    settleState(_graph->stop(), "Failed to stop graph for file: ", 0);
  // Done for a graph that was already stopped as well, so _current_frame is fresh after each
  // successful call.
  updateCurrentFrame();
  _samples.reset();
}

void DirectShowFileReaderGraph::stopDecoding()
{
  // Leaves _state alone; a caller that wants the graph stopped still has to call stop.
  ov::thread::Lock lock(_mutex);
  _source->stopDecoding();
}

void DirectShowFileReaderGraph::rewind()
{
  ov::thread::Lock lock(_mutex);
  const HRESULT hr = _source->SetPositions(0, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
  // A file that cannot go back stays where it is, at its end too.
  if (FAILED(hr))
    checkDirectShowError(hr, "Failed to seek to frame number: 0", DEBUG_CODE_LOCATION);
  // Reached only after the source has moved; on failure the end flags keep their values. _atEnd is
  // cleared by hand because updateCurrentFrame returns early for a file without frame numbers.
  _samples.reset();
  _atEnd = false;
  _completed = false;
  updateCurrentFrame();
}

int DirectShowFileReaderGraph::seekFrame(int frame)
{
  ov::thread::Lock lock(_mutex);
  if (!canSeekFrames())
    return -1;
  frame = normalisedFrame(frame, _num_frames);
  // Set before the source moves, because samples can arrive on another thread meanwhile and
  // handleMediaSample does not wait for the mutex.
  _samples.seekTo(frame, _format.framePeriod());
  try {
    std::int64_t target = 0;
    DIRECTSHOW_CHECK(_source->ConvertTimeFormat(target, &_timeFormat, frame, &TIME_FORMAT_FRAME),
                     "Failed to convert frame number to time format of graph");
    const HRESULT hr = _source->SetPositions(target, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
    if (FAILED(hr))
      checkDirectShowError(hr, ("Failed to seek to frame number: " + std::to_string(frame)).c_str(),
                           DEBUG_CODE_LOCATION);
  } catch (const DirectShowException& e) {
    Debug::logMessage(std::string("WARNING: ") + e.what(), DEBUG_CODE_LOCATION);
    // The target is withdrawn, as the source did not move there and later samples should not be
    // judged by it.
    _samples.cancelSeek();
    return -1;
  }
  _completed = false;
  // Outside the try block, so a graph that fails to settle makes the call throw instead of
  // returning -1.
  updateState();
  updateCurrentFrame();
  // The frame read back from the source, which can differ from the one asked for.
  return _current_frame;
}

void DirectShowFileReaderGraph::handleMediaSample(std::shared_ptr<MediaSample> sample, bool deep_copy_needed)
{
  // Null samples and those that _samples turns down, such as after a seek, end here.
  if (!sample || !_samples.accept(sample->sampleTime()))
    return;
  try {
    _mediaSampleSignal->send(sample, deep_copy_needed);
  } catch (const std::exception& e) {
    // A receiver's exception is logged here so that it does not travel back into the code
    // delivering samples.
    Debug::logMessage(std::string("WARNING: Exception in media-sample callback: ") + e.what(),
                      DEBUG_CODE_LOCATION);
  }
}

// For a file without frame numbers this flag is the only sign of the end, since updateCurrentFrame
// never sets _atEnd there.
void DirectShowFileReaderGraph::handleGraphComplete()
{
  // Without the mutex: start holds it while it connects to the events handler's signal.
  _completed = true;
}

} // namespace DirectShow::Private
