#pragma once
// HeadTrackerPack::proto::HeadTrackerInterface: a head tracker that tracks
// single images outside a video pipe with a head model it is given.

#include "posekit/foundation/PreciseTimeValue.h"

#include <cstdint>
#include <memory>

namespace ov::eod {
class EngineOutputData;
}
namespace ov::image {
class ImageBase;
}

namespace HeadTrackerPack {

class HeadModelInterface;

namespace proto {

class HeadTrackerInterface
{
public:
  virtual ~HeadTrackerInterface();
  virtual void setHeadModel(const std::shared_ptr<HeadModelInterface>& model) = 0;
  /// The mean tracking confidence of the current model and, in count, the frames behind it.
  virtual float headModelConfidence(std::uint32_t& count) = 0;
  /// Tracks one image at time; the results go into output_data.
  virtual void processImage(const std::shared_ptr<const ov::image::ImageBase>& image,
                            const ov::timer::PreciseTimeValue& time,
                            const std::shared_ptr<ov::eod::EngineOutputData>& output_data) = 0;
};

} // namespace proto
} // namespace HeadTrackerPack
