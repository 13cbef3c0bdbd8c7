/*
 * Instantiates the int and float templates once, matching the header's extern declarations.
 */
#include "posekit/diagnostics/RangedParameter.h"

namespace Property {

template class RangedParameter<int>;
template class RangedParameter<float>;

} // namespace Property
