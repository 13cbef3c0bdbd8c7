#pragma once
// Private to posekit/facefeatures: how the mouth and eyebrow searchers get their two
// models, a constrained local model and a double-precision shape model, from the level-1
// face search bundle ("resource_facesearchv2_level1_" + the variant the bundle list
// selects). The bundle's library is registered only while the models are read.

#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/facefeatures/LinearShapeTextureModel.h"
#include "posekit/foundation/String.h"

#include <memory>
#include <optional>

namespace ov_ks_fsv2::kelp::detail {

struct FeatureModels
{
  std::shared_ptr<const LinearShapeTextureModel> clm;
  std::shared_ptr<const LinearShapeModel2Dd> shape;
};

/// The two resources of the bundle the list selects for facesearchv2_level1, each read
/// through a QDataStream of version 11; nothing when either resource is missing.
/// - throws LoadException from the readers when a resource is there but unreadable.
std::optional<FeatureModels> loadFeatureModels(const ov::string::String& bundle_list,
                                               const ov::string::String& clm_resource,
                                               const ov::string::String& shape_resource);

} // namespace ov_ks_fsv2::kelp::detail
