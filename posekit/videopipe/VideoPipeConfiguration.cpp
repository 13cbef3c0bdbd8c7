/*
 * Keeps the pipe's threads in a map sorted by id and derives everything else from that order:
 * which thread feeds which, the order of starting and stopping, and the order in which processors
 * see an item. Adding a processor creates its thread if the id is new, relinks the whole chain and
 * then checks the result against the list of processors in order of addition. The data-maker and
 * end-point threads are also held as plain pointers, which the invariant compares with the two
 * ends of the map. Waiting is done by polling with short sleeps.
 */
#include "posekit/videopipe/VideoPipeConfiguration.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/VideoPipeEndPoint.h"
#include "posekit/videopipe/VideoPipeThread.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace VideoPipePack::Private {

namespace {

void sleepMs(int ms)
{
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

VideoPipeConfiguration::VideoPipeConfiguration(VideoDataMaker& data_maker, int data_maker_thread_id,
                                               VideoPipeEndPoint& end_point, int end_point_thread_id,
                                               int processor_fifo_capacity)
    : _dataMaker(data_maker), _endPoint(end_point), _dataMakerThreadId(data_maker_thread_id),
      _endPointThreadId(end_point_thread_id), _processorFifoCapacity(processor_fifo_capacity)
{
  DEBUG_PRECONDITION(!threadExists(data_maker_thread_id));
  // With equal ids one thread is both first and last, so both pointers refer to it and there is
  // nothing to link. It still satisfies the invariant, being both the lowest and the highest
  // entry.
  if (data_maker_thread_id == end_point_thread_id) {
    auto thread = std::make_unique<DataMakerToEndPointThread>("VPDM");
    thread->setDataMaker(&_dataMaker);
    thread->setEndPoint(&_endPoint);
    _dataMakerThread = _endPointThread = thread.get();
    _threads[end_point_thread_id] = std::move(thread);
    DEBUG_CONDITION(_threads.size() == 1);
  } else {
    auto first = std::make_unique<DataMakerToNextThread>("VPDM");
    first->setDataMaker(&_dataMaker);
    auto last = std::make_unique<EndPointThread>("VPEP");
    last->setEndPoint(&_endPoint);
    // The plain pointers are taken before the moves, which leave first and last empty. They stay
    // valid as long as the map owns the threads.
    _dataMakerThread = first.get();
    _endPointThread = last.get();
    _threads[data_maker_thread_id] = std::move(first);
    _threads[end_point_thread_id] = std::move(last);
    DEBUG_CONDITION(_threads.size() == 2);
    // Backwards ids fail the invariant below, not the end point thread's link.
    if (data_maker_thread_id < end_point_thread_id)
      reconnectThreads();
  }
  DEBUG_CONDITION(!_dataMakerThread->isRunning());
  DEBUG_CONDITION(!_endPointThread->isRunning());
  DEBUG_POSTCONDITION(classInvariant());
}

VideoPipeConfiguration::~VideoPipeConfiguration()
{
  for (auto& [id, thread] : _threads) {
    // The guard is inside the loop, so trouble with one thread does not keep the others from being
    // deleted.
    DEBUG_DESTRUCTOR_GUARD_BEGIN
    if (thread->isRunning()) {
      // Destroying a running thread is not allowed: it is left to the end of the process.
      Debug::logMessage("ERROR: Thread " + thread->name() + " still runs and is not deleted", DEBUG_CODE_LOCATION);
      (void)thread.release();
    } else {
      thread.reset();
    }
    DEBUG_DESTRUCTOR_GUARD_END
  }
}

bool VideoPipeConfiguration::threadExists(int thread_id) const
{
  return _threads.count(thread_id) != 0;
}

VideoPipeThreadInterface* VideoPipeConfiguration::createNewThread(int thread_id)
{
  DEBUG_PRECONDITION(!threadExists(thread_id));
  auto thread = std::make_unique<ProcessorThread>("VPP" + std::to_string(thread_id));
  // A negative capacity is raised to 0 first: cast directly, -1 would become 4294967295. The new
  // FIFO's own full policy is passed back unchanged.
  thread->fifo().setCapacity(std::uint32_t(std::max(_processorFifoCapacity, 0)), thread->fifo().fullPolicy());
  VideoPipeThreadInterface* result = thread.get();
  _threads[thread_id] = std::move(thread);
  DEBUG_POSTCONDITION(threadExists(thread_id));
  return result;
}

// Processors must be added front to back, on ids that do not go below the data maker's or above
// the end point's. With the end point on 3, a processor on id 5 would put a thread behind it. The
// invariant is checked only after the change, which is not undone, so later additions then fail at
// the precondition.
void VideoPipeConfiguration::addProcessor(VideoProcessor* processor, int thread_id)
{
  DEBUG_PRECONDITION(!isInPipe(processor));
  DEBUG_PRECONDITION(classInvariant());
  if (!threadExists(thread_id))
    createNewThread(thread_id);
  // A new thread may fall between two linked ones, so the links are renewed before the processor
  // goes in. The final check needs them too.
  reconnectThreads();
  _threads.at(thread_id)->addProcessor(processor);
  _processors.push_back(processor);
  DEBUG_POSTCONDITION(isInPipe(processor));
  DEBUG_POSTCONDITION(classInvariant());
}

void VideoPipeConfiguration::addEndPointProcessor(EndPointProcessor* processor)
{
  DEBUG_PRECONDITION(classInvariant());
  _endPoint.addEndPointProcessor(processor);
  DEBUG_POSTCONDITION(classInvariant());
}

// Asks the threads themselves and not _processors, so that allProcessorsInPipe compares two
// independent records.
bool VideoPipeConfiguration::isInPipe(const VideoProcessor* processor) const
{
  return std::any_of(_threads.begin(), _threads.end(),
                     [processor](const auto& entry) { return entry.second->hasProcessor(processor); });
}

// Each thread gets the one with the next higher id as its successor. With ids 0 and 3 the link is
// 0 to 3; once id 1 exists, the links are 0 to 1 and 1 to 3. The last thread is left untouched.
void VideoPipeConfiguration::reconnectThreads()
{
  for (auto it = _threads.begin(); it != _threads.end(); ++it) {
    const auto following = std::next(it);
    if (following == _threads.end())
      break;
    it->second->setNext(following->second.get());
  }
}

// Returns without waiting for the loops to run; waitTillAllThreadsStarted does that.
void VideoPipeConfiguration::startAllThreads()
{
  for (auto& entry : _threads)
    entry.second->start();
}

bool VideoPipeConfiguration::allThreadsRunning() const
{
  return std::all_of(_threads.begin(), _threads.end(),
                     [](const auto& entry) { return entry.second->loopRunning(); });
}

// Checks before it sleeps, so threads that already run cost no delay. Each unsuccessful check
// writes a log line.
bool VideoPipeConfiguration::waitTillAllThreadsStarted(int sleep_ms, int tries) const
{
  for (int i = 0; i < tries; ++i) {
    if (allThreadsRunning())
      return true;
    Debug::logMessage("Waiting for all VideoPipe threads to start", DEBUG_CODE_LOCATION);
    sleepMs(sleep_ms);
  }
  return false;
}

// Ascending ids stop a producer before its consumer, so the consumer can still take what the
// producer handed on. Reversing the order would leave items with no thread to process them.
bool VideoPipeConfiguration::stopAllThreads()
{
  bool result = true;
  for (auto& entry : _threads) {
    try {
      entry.second->stop(1000);
    } catch (const Debug::ProgramError& error) {
      Debug::logMessage("WARNING: Failed to stop thread: " + entry.second->name() + ". Error: " + error.messageText(),
                        DEBUG_CODE_LOCATION);
      result = false;
    }
  }
  return result;
}

// Looks only at the number of buffered items and changes nothing, so production has to be off for
// the count to settle at zero. The result is false when the tries run out.
bool VideoPipeConfiguration::waitTillPipeEmpty(int sleep_ms, int tries) const
{
  Debug::logMessage("Waiting for all VideoPipe threads buffers to empty", DEBUG_CODE_LOCATION);
  for (int i = 0; i < tries; ++i) {
    if (std::all_of(_threads.begin(), _threads.end(),
                    [](const auto& entry) { return entry.second->bufferedCount() == 0; }))
      return true;
    sleepMs(sleep_ms);
  }
  return false;
}

// Threads without an input FIFO fail the cast and are skipped. The policy is not remembered here,
// and createNewThread does not consult it, so call this after the last processor has been placed
// on a new id.
void VideoPipeConfiguration::setBufferPolicy(int policy)
{
  for (auto& entry : _threads)
    if (auto* buffered = dynamic_cast<BufferSourcePolicy*>(entry.second.get())) {
      buffered->setDefaultFullPolicy(policy);
      buffered->fifo().setFullPolicy(policy);
    }
}

VideoPipeThreadInterface* VideoPipeConfiguration::dataMakerThread() const
{
  if (!_dataMakerThread)
    throw Debug::FatalProgramError("Fatal Error", "NULL pointer detected", DEBUG_CODE_LOCATION);
  return _dataMakerThread;
}

VideoPipeThreadInterface* VideoPipeConfiguration::endPointThread() const
{
  if (!_endPointThread)
    throw Debug::FatalProgramError("Fatal Error", "NULL pointer detected", DEBUG_CODE_LOCATION);
  return _endPointThread;
}

std::vector<VideoPipeThreadInterface*> VideoPipeConfiguration::threads() const
{
  std::vector<VideoPipeThreadInterface*> result;
  for (const auto& entry : _threads)
    result.push_back(entry.second.get());
  return result;
}

// The cheap checks of the lists come first, and the first failure ends the evaluation. Between
// createNewThread and reconnectThreads the invariant does not hold, so it must not be checked
// there.
bool VideoPipeConfiguration::classInvariant() const
{
  return processorsUnique() && allProcessorsInPipe() && threadOrderMatches() && allThreadsLinked();
}

bool VideoPipeConfiguration::processorsUnique() const
{
  for (auto it = _processors.begin(); it != _processors.end(); ++it)
    if (std::find(std::next(it), _processors.end(), *it) != _processors.end())
      return false;
  return true;
}

bool VideoPipeConfiguration::allProcessorsInPipe() const
{
  return std::all_of(_processors.begin(), _processors.end(),
                     [this](const VideoProcessor* processor) { return isInPipe(processor); });
}

bool VideoPipeConfiguration::dataMakerInstalledFirst() const
{
  return !_threads.empty() && _threads.begin()->second.get() == _dataMakerThread;
}

bool VideoPipeConfiguration::endPointInstalledLast() const
{
  return !_threads.empty() && _threads.rbegin()->second.get() == _endPointThread;
}

// Joins the threads' lists in id order and compares them with the order of addition. A on thread
// 1, then B on 2, gives A, B on both sides. Adding C to thread 1 afterwards gives A, C, B against
// A, B, C, and the check fails.
bool VideoPipeConfiguration::threadOrderMatches() const
{
  if (!dataMakerInstalledFirst() || !endPointInstalledLast())
    return false;
  std::vector<VideoProcessor*> inOrder;
  for (const auto& entry : _threads)
    for (VideoProcessor* processor : entry.second->processors())
      inOrder.push_back(processor);
  return inOrder == _processors;
}

bool VideoPipeConfiguration::allThreadsLinked() const
{
  for (auto it = _threads.begin(); it != _threads.end(); ++it) {
    const auto following = std::next(it);
    if (following == _threads.end())
      break;
    if (it->second->next() != following->second.get())
      return false;
  }
  return true;
}

} // namespace VideoPipePack::Private
