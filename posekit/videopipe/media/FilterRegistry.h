#pragma once
// Where stages come from: makers registered by class identifier (the stock
// stages register theirs) and by display-name prefix (a capture device kind
// registers its own, such as the one for video device nodes).
//
// Thread-safe: the registries are process-wide and locked.

#include "posekit/videopipe/media/Guid.h"

#include <functional>
#include <memory>
#include <string>

class QString;

namespace DirectShow {
class Filter;
}

namespace DirectShow::Private {

using FilterMaker = std::function<std::shared_ptr<Filter>()>;
/// Makes the stage of the display name's part after "prefix:"; null when it cannot.
using DisplayNameMaker = std::function<std::shared_ptr<Filter>(const std::string& rest)>;

/// Registers (or replaces) the maker of a class.
void registerFilterClass(const GUID& clsid, FilterMaker maker);
/// Registers (or replaces) the maker of display names "prefix:...".
void registerDisplayNamePrefix(const std::string& prefix, DisplayNameMaker maker);
/// Forgets the maker of the prefix.
void unregisterDisplayNamePrefix(const std::string& prefix);

/// A new stage of the class.
/// - throws DirectShowException "Failed to create BaseFilter instance: "
///   (REGDB_E_CLASSNOTREG) for a class without a maker.
std::shared_ptr<Filter> createFilter(const GUID& clsid);

/// The stage of a display name "prefix:rest".
/// - throws DirectShowException "Failed to parse display name for device: " (E_INVALIDARG)
///   for a name without a prefix or a rest, "Failed to bind moniker to filter: "
///   (0x80070490) when no maker takes it.
std::shared_ptr<Filter> bindFilterFromDisplayName(const QString& displayName);

} // namespace DirectShow::Private
