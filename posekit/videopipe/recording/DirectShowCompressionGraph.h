#pragma once
// DirectShow::Private::DirectShowCompressionGraph: recompresses one recorded
// movie into a Windows Media file. For each file the recorder calls setFiles,
// connects to progressSignal and calls start, which builds the graph
//   "Source Filter" (the movie's decoded video, and its sound) -> "WM ASF Writer"
// (the recommended Windows Media video codec at the source's size and rate;
// the profile's sound stream kept only when the source has sound), runs it to
// the end of the source and returns. abort, from another thread, ends a run
// within about a second. One object serves many files in turn.
//
// There is no reference clock: the source decodes as fast as the writer takes
// the frames.
//
// Threading: start holds the graph's recursive mutex except during each wait of
// up to 1000 ms for the end, so abort, setFiles and the destructor get in
// between two waits. Progress is sent on the thread of start with the mutex
// held; connected slots run there.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <QString>

#include <memory>

namespace ov::thread {
class Lock;
}

namespace DirectShow {
class FilterGraph;
}

namespace DirectShow::Private {

class AsfWriterFilter;
class MovieSourceFilter;

class DirectShowCompressionGraph
{
public:
  using ProgressSignal = ov::pattern::signalslot::Signal<void(double)>;

  /// The codec is the recommended one (-1 when there is none: start then fails).
  DirectShowCompressionGraph();
  /// Aborts a run; errors are logged.
  ~DirectShowCompressionGraph();
  DirectShowCompressionGraph(const DirectShowCompressionGraph&) = delete;
  DirectShowCompressionGraph& operator=(const DirectShowCompressionGraph&) = delete;

  /// The source and the destination, which becomes its folder + "/" + its base name (up to
  /// the first ".") + ".wmv"; an existing destination is deleted, a missing folder made.
  /// false, with a warning, while running or built, for a source the movie file information
  /// rejects ("Source file not valid: ") or without video ("File does not contain any video
  /// streams: "), and when the destination cannot be made ("Destination file could not be
  /// created: "). Never throws.
  bool setFiles(const QString& source, QString& destination);
  /// Runs the graph to the end of the source: true when it got there (also after an abort
  /// noticed at the end). false without files, while running, and after a failure, which is
  /// logged ("Error building or running capture graph: "), such as the time-out (negative:
  /// none) passing: "Time out is exceeded".
  bool start(int timeout_ms);
  /// Ends a running start early.
  void abort();
  ProgressSignal& progressSignal() noexcept { return *_progress; }

private:
  void createGraph();
  bool waitForCompletion(ov::thread::Lock& lock, int timeout_ms);
  void releaseGraph();

  const int _codec;
  const QString _default_extension;
  bool _files_set = false;
  bool _graph_built = false;
  bool _running = false;
  bool _source_has_audio = false;
  bool _aborted = false;
  QString _source_path;
  QString _dest_path;
  VideoMediaType _source_format;
  std::unique_ptr<FilterGraph> _graph;
  std::shared_ptr<MovieSourceFilter> _source;
  std::shared_ptr<AsfWriterFilter> _writer;
  std::unique_ptr<ProgressSignal> _progress;
  mutable ov::thread::Mutex _mutex;
};

} // namespace DirectShow::Private
