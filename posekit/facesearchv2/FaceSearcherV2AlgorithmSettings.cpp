/*
 * Copies the version-2 settings through their plain field record and gives the library part of the
 * model bundle names.
 */
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"

namespace ov::facesearchv2 {

std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings>
FaceSearcherV2AlgorithmSettings::clone() const
{
  auto copy = std::make_shared<FaceSearcherV2AlgorithmSettings>();
  // Assigning the whole record means a field added to it is copied with no change here.
  static_cast<FaceSearcherV2SettingsFields&>(*copy) = *this;
  return copy;
}

ov::string::String faceSearcherV2LibraryName()
{
  return ov::string::String("facesearchv2");
}

} // namespace ov::facesearchv2
