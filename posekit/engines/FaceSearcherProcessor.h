#pragma once
// ov::engine::FaceSearcherProcessor: the face search engine's video processor
// ("FaceSearcherProcessor", processor thread 1). On every frame while it is
// active it measures the camera image's brightness for the gain controller,
// brings its face searcher up to date with the engine's two settings groups,
// searches the frame and adds one face-set record (a clone of each result's,
// in the searcher's order) to the frame's output.
//
// Settings: a changed model selection ("coefficient_set") builds a new
// searcher and hands it every setting; otherwise only the group marked
// changed is handed over (constraints, result options and hints; the
// version-2 algorithm settings), and the group's flag is cleared. The search
// level is read at every frame.
//
// A frame the searcher refuses (no lens parameters, not newer than the last
// searched frame) is logged as a warning, gets no face-set record and passes
// on; one not newer also clears the searcher's frame memory, so that the
// frames after it are searched again. Constraints the searcher refuses are
// logged the same way, and the search goes on with the previous ones.
//
// Threading: the pipe's process holds the processor lock around
// processVideoData; the settings setters take it. The brightness has its own
// lock, read by the gain controller's thread.

#include "posekit/cameras/GainControlMeasure.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/String.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <functional>
#include <memory>

namespace ov::facesearch {
class FaceSearcherInterface;
}

namespace ov::engine {

class FaceSearcherProxySettings;
class FaceSearcherV2ProxySettings;

class FaceSearcherProcessor : public VideoPipePack::VideoProcessor,
                              public GainControllerPack::GainControlMeasure
{
public:
  /// Makes a searcher for a model selection text ("facesearchv2_level0=cdefault;...").
  using SearcherFactory =
      std::function<std::unique_ptr<ov::facesearch::FaceSearcherInterface>(const ov::string::String&)>;

  static constexpr float kTargetBrightness = 127.5f;

  /// The version-2 face searcher made from the selection text.
  static SearcherFactory versionTwoSearchers();

  /// Brightness 128, a searcher for the empty selection, settings groups of its own
  /// (the engine hands over its groups before the pipe starts).
  explicit FaceSearcherProcessor(VideoPipePack::VideoPipeInterface& pipe,
                                 SearcherFactory make_searcher = versionTwoSearchers());
  /// Detaches from the gain controllers first.
  ~FaceSearcherProcessor() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// The group is used from the next frame on, and marked changed.
  void setFaceSearcherSettings(const std::shared_ptr<FaceSearcherProxySettings>& settings);
  void setFaceSearcherV2Settings(const std::shared_ptr<FaceSearcherV2ProxySettings>& settings);

  /// Forgets the last searched frame, so that a restarted camera's numbers are accepted.
  void stopProcessor() override;

  // -- Brightness measure (every camera index reads camera 0's).
  /// The pipe's end-point rate.
  float measureRate() const override;
  /// The target brightness.
  float secondaryValue(int camera) const override;
  float targetBrightness(int /*camera*/) const { return kTargetBrightness; }
  /// {"Active", the last measured brightness}.
  GainControllerPack::BrightnessReading brightness(int camera) const override;
  float maxBrightness(int) const override { return 255.0f; }
  float minBrightness(int) const override { return 0.0f; }

protected:
  Item processVideoData(const Item& item) override;

private:
  void updateModelSelection();
  void applySearchSettings();
  void applyAlgorithmSettings();

  ov::thread::Mutex _mutex;
  mutable ov::thread::Mutex _brightness_mutex;
  float _brightness = 128.0f;
  SearcherFactory _make_searcher;
  std::unique_ptr<ov::facesearch::FaceSearcherInterface> _face_searcher;
  std::shared_ptr<FaceSearcherProxySettings> _face_searcher_settings;
  std::shared_ptr<FaceSearcherV2ProxySettings> _face_searcher_v2_settings;
  ov::string::String _model_selection;
};

} // namespace ov::engine
