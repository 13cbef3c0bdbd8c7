#pragma once
// Test access to the members of a strong classifier, for member lists that no
// stream can hold (mixed or unknown types).

#include "posekit/learning/StrongClassifier.h"

#include <vector>

namespace ov::learning::classifier {

struct StrongClassifierTestAccess
{
  static std::vector<StrongClassifier::WeakClassifierEntry>& members(StrongClassifier& c)
  {
    return c._weak_classifiers;
  }
};

} // namespace ov::learning::classifier
