#pragma once
// A cascade as the library reads it, back in the writer's form (CascadeStreamWriter.h): for
// the trainer's own evaluation of a shipped cascade, and to check that a file holds exactly
// what the writer wrote. Pure function.

#include "CascadeStreamWriter.h"

namespace ov::learning::cascade {
struct ImageClassificationCascadeData;
}

namespace posekit::landmarktrain {

/// The writer's form of read cascade data: every stage's relative threshold, features (type
/// and points) and members in record order.
/// - throws cascadestream::StreamError naming the stage and member for what the writer
///   cannot hold: a weak classifier other than a perceptron or a raw-table confidence-bin
///   member, or a feature whose weights are not its type's pattern.
cascadestream::Cascade cascadeFromData(const ov::learning::cascade::ImageClassificationCascadeData& data);

} // namespace posekit::landmarktrain
