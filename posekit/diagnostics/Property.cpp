#include "posekit/diagnostics/Property.h"

namespace PropertyPack {

// The one instantiation the library uses, compiled once here.
template class Property<bool>;

} // namespace PropertyPack
