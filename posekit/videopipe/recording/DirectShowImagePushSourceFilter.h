#pragma once
// The image-push source: a stage into which a recorder pushes its images and
// which delivers them downstream as evenly timed samples (its one output pin,
// "Capture Source Pin", does the streaming: DirectShowImagePushSourceOutputPin).
//
//   auto source = std::make_shared<DirectShowImagePushSourceFilter>("DirectShowImagePushSourceFilter");
//   source->createSource(ov::image::BGR_24U, {640, 480}, 25.0f, 4);
//   graph.addFilter(source->filter(), "DirectShowImagePushSourceFilter");
//   ... connect its pin, graph.run(), source->waitTillStarted(1000) ...
//   source->pushImage(image);
//
// DirectShowImagePushSourceFilter is the library's wrapper, which graphs make
// through the device directory (category "OV Custom Filter") or directly.
//
// Threading: as the output pin's.

#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/capture/DirectShowFilters.h"
#include "posekit/videopipe/media/Filter.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/HResult.h"

#include <QString>

#include <memory>

namespace ov::image {
class ImageBase;
}

namespace DirectShow::Private {

class DirectShowImagePushSourceOutputPin;

class DirectShowImagePushSource : public Filter
{
public:
  static constexpr GUID clsid{
      0x72D83B69, 0x89DF, 0x4DC8, {0xBF, 0x96, 0x30, 0x48, 0xA8, 0xC2, 0x36, 0xDE}};
  static constexpr const char* filterName = "DirectShowImagePushSource";
  static constexpr const char* pinName = "Capture Source Pin";

  /// The stage and its pin.
  /// - throws the pin's preconditions; DirectShowException "Failed to create output pin: "
  ///   when the pin reports a failure.
  DirectShowImagePushSource(int image_code, const ov::vector::iVector2& output_size,
                            float frame_rate_hz, int capacity);
  ~DirectShowImagePushSource() override;

  DirectShowImagePushSourceOutputPin* outputPin() const noexcept { return _outputPin.get(); }
  bool pushImage(std::shared_ptr<const ov::image::ImageBase> image, int timeout_ms = -1);
  bool stop(bool waitForEmpty, int timeout_ms);
  int framesDelivered() const;

  /// Running starts the pin's streaming; stopped ends it (the queue drained first).
  void setState(FilterState state) override;

private:
  std::unique_ptr<DirectShowImagePushSourceOutputPin> _outputPin;
};

class DirectShowImagePushSourceFilter : public DirectShowFilterBase
{
public:
  static constexpr GUID categoryClsid{
      0xE984E7C3, 0xB36A, 0x47FA, {0x91, 0xC2, 0x02, 0x71, 0x8A, 0x23, 0x09, 0x3C}};
  static constexpr const char* categoryName = "OV Custom Filter";
  static constexpr const char* filterName = "DirectShowImagePushSourceFilter";

  /// No stage until createSource.
  explicit DirectShowImagePushSourceFilter(const QString& friendlyName);
  ~DirectShowImagePushSourceFilter() override;

  /// Makes the stage (the graph then adds filter()).
  /// - throws as DirectShowImagePushSource's constructor.
  void createSource(int image_code, const ov::vector::iVector2& output_size, float frame_rate_hz,
                    int capacity);
  DirectShowImagePushSource* source() const noexcept { return _source; }

  /// false without a stage; else the stage's push.
  /// - requires (fatal): "image_ptr".
  bool pushImage(const std::shared_ptr<const ov::image::ImageBase>& image_ptr, int timeout_ms = -1);
  /// false without a stage.
  bool waitTillStarted(int timeout_ms);
  /// true without a stage.
  bool stop(bool waitForEmpty, int timeout_ms);
  /// 0 without a stage.
  int framesDelivered() const;

private:
  /// Owned through the base's stage handle.
  DirectShowImagePushSource* _source = nullptr;
};

} // namespace DirectShow::Private
