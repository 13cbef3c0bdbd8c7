#pragma once
// The tuning settings of one face searcher version, held by shared handle.
// A searcher hands out a clone that the caller may change and give back.

#include <memory>

namespace ov::facesearch {

class FaceSearcherAlgorithmSettings
{
public:
  FaceSearcherAlgorithmSettings() = default;
  FaceSearcherAlgorithmSettings(const FaceSearcherAlgorithmSettings&) = delete;
  FaceSearcherAlgorithmSettings& operator=(const FaceSearcherAlgorithmSettings&) = delete;
  virtual ~FaceSearcherAlgorithmSettings() = default;

  /// A new settings object with every field copied.
  virtual std::shared_ptr<FaceSearcherAlgorithmSettings> clone() const = 0;
};

} // namespace ov::facesearch
