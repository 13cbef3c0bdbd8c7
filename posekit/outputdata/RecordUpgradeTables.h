#pragma once
// The upgrade tables of the record kinds, for upgradeSubObject
// (SubObjectUpgrade.h). The head pose record has two versions (11, then 16),
// the face landmark record two (91, then 93); the face set, eye, engine state
// and timing records have one, so their tables are empty.

#include "posekit/outputdata/SubObjectUpgrade.h"

#include <span>

namespace ov::eod {

/// 11 → 16: HeadOutputData to HeadOutputDataV2.
std::span<const UpgradeStep> headUpgradeTable();
/// 91 → 93: FaceOutputData to FaceOutputDataV2.
std::span<const UpgradeStep> faceUpgradeTable();
std::span<const UpgradeStep> faceSetUpgradeTable();
std::span<const UpgradeStep> eyeUpgradeTable();
std::span<const UpgradeStep> engineStateUpgradeTable();
std::span<const UpgradeStep> timingUpgradeTable();

} // namespace ov::eod
