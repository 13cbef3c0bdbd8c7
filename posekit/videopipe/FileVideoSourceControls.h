#pragma once
// VideoSourcePack::FileVideoSourceControls: the user's remote control of file
// sources - Mode (Run, Repeat, Freeze), Frame Number, Video File Name and, as
// a proxy, the Frame Rate of the first attached source. A change acts on
// every attached source, so recorded cameras play together. It owns none of
// them.
//
// Threading: its own recursive lock guards its tree and the values of its
// three parameters (they share it), and comes before any source's lock. A
// change takes the attached sources' locks in one process-wide order (by
// address) and holds them while it acts; the sources move these controls
// only after releasing their own lock. The proxy's
// change comes from a source's Frame Rate under that source's lock: it reads
// the source list under a leaf lock of its own and never takes the tree's.

#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamQString.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"

#include <memory>
#include <mutex>
#include <vector>

namespace VideoSourcePack {

class FileVideoSource;

class FileVideoSourceControls : public Property::ParameterParent
{
public:
  enum Mode { Run = 0, Repeat = 1, Freeze = 2 };

  FileVideoSourceControls();
  ~FileVideoSourceControls() override;

  /// Appends the source, shows its file and frame range, takes its Frame Rate as the proxy
  /// when there is none, and applies the current Mode to every source.
  void attachSource(FileVideoSource* source);
  /// Removes every occurrence; the first remaining source's Frame Rate becomes the proxy.
  void detachSource(FileVideoSource* source);
  /// The change of Frame Number (outside Run: that frame next, one step in step mode), Mode,
  /// Video File Name or the proxy (its rate to every other source), to every attached
  /// source; standard exceptions are logged as warnings.
  void notifyParameterChanged(Property::ParameterBase* parameter) override;
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  Property::ParamEnum& mode() { return _mode; }
  Property::ParamInt& frameNumber() { return _frameNumber; }
  Property::ParamQString& videoFileName() { return _videoFileName; }
  Property::ParameterBase* proxy() const;
  std::vector<FileVideoSource*> sources() const;

  // Moves of the sources, never with a source's lock held.
  /// Mode Freeze with notification, Frame Number last_frame without.
  void freezeAt(int last_frame);
  /// Frame Number without notification.
  void showFrameNumber(int frame_number);
  /// Video File Name and the range of Frame Number (0 .. frames - 1), without notification.
  void showReader(const QString& file_name, int frames);

private:
  void setProxy(Property::ParameterBase* proxy);
  /// The proxy's rate to every other source, under the sources' locks alone.
  void forwardProxyRate();
  /// The attached sources' locks, taken in address order.
  static std::vector<std::unique_ptr<ov::thread::Lock>> lockSources(const std::vector<FileVideoSource*>& sources);

  Property::ParamInt _frameNumber;
  Property::ParamEnum _mode;
  Property::ParamQString _videoFileName;
  // Written under both locks, read under either.
  std::vector<FileVideoSource*> _sources;
  Property::ParameterBase* _proxy = nullptr;
  mutable ov::thread::Mutex _mutex;
  mutable std::mutex _list_mutex;
};

} // namespace VideoSourcePack
