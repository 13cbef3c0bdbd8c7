#pragma once
// Test support of the eyebrow tracking code: a synthetic eyebrow shape model in the stream form
// of "eyebrowmodel.bin".

#include "posekit/numerics/Vector.h"

#include <QtCore/QByteArray>

#include <vector>

namespace posekit::test {

/// The mean of six eyebrow control points (eyebrow 0 then eyebrow 1, each in increasing x).
const std::vector<ov::vector::dVector2>& syntheticEyebrowMean();

/// Five orthonormal bases over the mean's y coordinates: 0 raises both eyebrows, 1 arches
/// both, 2 tilts both (inner ends up), 3 raises eyebrow 0 and lowers eyebrow 1, 4 arches
/// eyebrow 0 and flattens eyebrow 1.
const std::vector<std::vector<ov::vector::dVector2>>& syntheticEyebrowBases();

/// The 792-byte model file: version 1, the shape model of the mean and bases (mode values 1.0),
/// rectangle offset (0, 0.95, −0.25), size (3.5, 2.5), side shift 0.15, plane tilt 15 degrees
/// and the bounds (−0.6, 0.6), (−0.5, 0.5), (−0.2, 0.25), (−0.2, 0.2), (−0.2, 0.2).
QByteArray syntheticEyebrowModelFile();

} // namespace posekit::test
