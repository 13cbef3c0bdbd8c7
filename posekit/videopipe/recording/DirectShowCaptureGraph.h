#pragma once
// DirectShow::Private::DirectShowCaptureGraph: writes images that the program
// pushes, one by one, into a movie file. The recorder makes one graph per
// camera and file. Two chains:
// - compressed: image-push source -> "WM ASF Writer" (Windows Media video in
//   ASF, the recommended codec at the format's size and rate);
// - uncompressed: image-push source -> "AVI MUX" -> "File Writer" (raw frames
//   in AVI).
// The compressed chain is built when compression is asked for and both sides
// are multiples of 8; otherwise, and when building it fails (also when there
// is no Windows Media video encoder), the uncompressed chain. A path without
// an extension gets ".wmv", for either chain; an existing file is replaced.
//
//   DirectShowCaptureGraph graph(format, 8, "rec/take.wmv", true);
//   graph.start();
//   graph.pushImage(image);
//   graph.stop(true, 10000);
//
// There is no reference clock: the push source stamps its samples itself.
//
// Threading: every public operation holds the graph's recursive mutex, but a
// push never takes it and waits for room in the source's queue outside it, so a
// stop can close the queue under a push that waits, and a push that comes
// during a stop is refused at once. The source's streaming thread takes no
// lock of the graph.

#include "posekit/cameras/VideoFormat.h"
#include "posekit/foundation/Mutex.h"

#include <QString>

#include <memory>
#include <mutex>

namespace ov::image {
class ImageBase;
}

namespace DirectShow {
class FileSinkFilter;
class FilterGraph;
}

namespace DirectShow::Private {

class DirectShowImagePushSourceFilter;
class MovieWriterStage;

class DirectShowCaptureGraph
{
public:
  /// Builds the graph for the format, its push queue holding capacity images.
  /// - throws DirectShowException as setupGraph does ("Error trying to setup capture-graph: "
  ///   logged first).
  DirectShowCaptureGraph(const CameraPack::VideoFormat& format, int capacity,
                         const QString& output_file, bool compressed);
  /// Stops a running graph without waiting for the queue; errors are logged.
  ~DirectShowCaptureGraph();
  DirectShowCaptureGraph(const DirectShowCaptureGraph&) = delete;
  DirectShowCaptureGraph& operator=(const DirectShowCaptureGraph&) = delete;

  /// Runs the graph and waits until the push source streams.
  /// - throws DirectShowException "Cannot capture to file, graph building failed.", "Failed
  ///   to run graph: ", "Timed out waiting for image-push filter to start".
  void start();
  /// Closes the source's queue (with waitForEmpty, waiting up to timeout_ms for it to drain)
  /// and stops the graph; true when the source drained and the graph stopped, and when it
  /// was not running.
  bool stop(bool waitForEmpty, int timeout_ms);
  bool isRunning() const;
  /// "Uncompressed", or the Windows Media codec's name.
  QString codecName() const;
  /// The path written, with the default extension when it had none.
  QString outputFile() const;
  /// Frames the source has delivered into the graph.
  int deliveredFrameCount() const;
  /// Hands the image to the push source, waiting up to timeout_ms for room (negative: until
  /// room or until the graph stops). false without a source, for a null image, when the
  /// graph does not stream or the wait timed out.
  bool pushImage(const std::shared_ptr<const ov::image::ImageBase>& image, int timeout_ms = -1);
  /// The output path of the writer (".wmv" added when the name has none; the folder made).
  /// - requires (fatal): "!_running", "_file_sink_filter".
  /// - throws DirectShowException "Could not get IFileSinkFilter2 interface",
  ///   "IFileSinkWriter::SetFileName failed: ", "IFileSinkWriter::SetMode failed: ".
  void setOutputFile(const QString& path);
  /// For tests: holds (or releases) the writer stage of the graphs whose output file name ends
  /// in file_suffix (all when it is empty), so that their streaming threads stall and their
  /// push queues fill.
  static void holdWritersForTesting(bool hold, const QString& file_suffix = QString());

private:
  void setupGraph(const CameraPack::VideoFormat& format, int capacity);
  void setupASFGraph(const CameraPack::VideoFormat& format, int capacity);
  void setupAVIGraph(const CameraPack::VideoFormat& format, int capacity);
  /// The push source made through the device directory and added to a new graph.
  void addPushSource(const CameraPack::VideoFormat& format, int capacity);
  void release();

  QString _output_file;
  bool _running = false;
  bool _compressed;
  QString _codec_name;
  bool _graph_built = false;
  std::unique_ptr<FilterGraph> _graph;
  std::shared_ptr<DirectShowImagePushSourceFilter> _push_source;
  std::shared_ptr<MovieWriterStage> _writer;
  FileSinkFilter* _file_sink_filter = nullptr;
  std::shared_ptr<void> _file_sink_owner;
  mutable ov::thread::Mutex _mutex;
  // Guards _push_source for pushImage, which never takes _mutex (written under both).
  mutable std::mutex _source_mutex;
};

} // namespace DirectShow::Private
