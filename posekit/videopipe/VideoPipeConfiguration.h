#pragma once
// VideoPipePack::Private::VideoPipeConfiguration: builds and owns the chain of
// threads of one video pipe. Threads are keyed by ids the pipe's user
// chooses; ascending id order is the order an item passes them. The
// data-maker thread ("VPDM") and the end-point thread ("VPEP") are made at
// construction; a processor thread ("VPP" + id) the first time a processor is
// placed on a new id. Every change keeps the invariant: processors unique and
// in the pipe, the data maker first and the end point last, the threads'
// lists read in id order give the processors in the order they were added,
// and every thread but the last feeds the next one.
//
// Threading: driven by the pipe under the pipe's mutex; setBufferPolicy takes
// each FIFO's own lock.

#include <map>
#include <memory>
#include <vector>

namespace VideoPipePack {

class EndPointProcessor;
class VideoProcessor;

namespace Private {

class VideoDataMaker;
class VideoPipeEndPoint;
class VideoPipeThreadInterface;

class VideoPipeConfiguration
{
public:
  /// Equal ids make one "VPDM" thread from the data maker to the end point.
  /// - fatal "Postcondition failure: classInvariant()" when the data-maker id is above the
  ///   end-point id.
  VideoPipeConfiguration(VideoDataMaker& data_maker, int data_maker_thread_id, VideoPipeEndPoint& end_point,
                         int end_point_thread_id, int processor_fifo_capacity);
  VideoPipeConfiguration(const VideoPipeConfiguration&) = delete;
  VideoPipeConfiguration& operator=(const VideoPipeConfiguration&) = delete;
  /// Deletes the threads; a thread that still runs (its stop failed) is left alone.
  ~VideoPipeConfiguration();

  bool threadExists(int thread_id) const;
  /// A new processor thread "VPP" + id with the processor FIFO capacity, not linked.
  VideoPipeThreadInterface* createNewThread(int thread_id);
  /// - fatal "Precondition failure: !isInPipe(processor)",
  ///   "Precondition failure: classInvariant()", "Postcondition failure: classInvariant()".
  void addProcessor(VideoProcessor* processor, int thread_id);
  void addEndPointProcessor(EndPointProcessor* processor);
  bool isInPipe(const VideoProcessor* processor) const;
  void reconnectThreads();

  void startAllThreads();
  bool allThreadsRunning() const;
  bool waitTillAllThreadsStarted(int sleep_ms, int tries) const;
  /// Stops every thread in id order; a failed stop is logged and the others still stop.
  bool stopAllThreads();
  bool waitTillPipeEmpty(int sleep_ms, int tries) const;
  /// The default full policy and the FIFO's policy of every buffered thread.
  void setBufferPolicy(int policy);

  /// - fatal "NULL pointer detected" when absent.
  VideoPipeThreadInterface* dataMakerThread() const;
  VideoPipeThreadInterface* endPointThread() const;
  /// The threads in id order.
  std::vector<VideoPipeThreadInterface*> threads() const;
  const std::vector<VideoProcessor*>& processors() const noexcept { return _processors; }

  bool classInvariant() const;

private:
  bool processorsUnique() const;
  bool allProcessorsInPipe() const;
  bool threadOrderMatches() const;
  bool dataMakerInstalledFirst() const;
  bool endPointInstalledLast() const;
  bool allThreadsLinked() const;

  std::map<int, std::unique_ptr<VideoPipeThreadInterface>> _threads;
  VideoPipeThreadInterface* _dataMakerThread = nullptr;
  VideoPipeThreadInterface* _endPointThread = nullptr;
  VideoDataMaker& _dataMaker;
  VideoPipeEndPoint& _endPoint;
  std::vector<VideoProcessor*> _processors;
  const int _dataMakerThreadId;
  const int _endPointThreadId;
  const int _processorFifoCapacity;
};

} // namespace Private
} // namespace VideoPipePack
