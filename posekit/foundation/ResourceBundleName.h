#pragma once
// Names of model resource bundles. A bundle name is "resource_<library>_<group>_<variant>",
// for example resource_facesearchv2_level1_ir; its resources appear under ":/" + that name
// while the bundle's library is registered.
//
// Reentrant.

#include "posekit/foundation/String.h"

namespace ov::io {

/// Splits a bundle name at every "_" (empty parts kept). When there are exactly four parts
/// and the first is "resource" (case-sensitive), stores the other three and returns true;
/// otherwise returns false and leaves the outputs as they were. So a library, group or
/// variant that itself contains "_" makes the name unsplittable.
bool splitResourceBundleName(const ov::string::String& bundle_name, ov::string::String& library,
                             ov::string::String& group, ov::string::String& variant);

/// "resource_%1_%2_%3" with library, group and variant.
ov::string::String resourceBundleName(const ov::string::String& library,
                                      const ov::string::String& group,
                                      const ov::string::String& variant);

/// The variant that a configuration text chooses for (library, group), else "default".
/// The text is items separated by ";", each "key=variant" with the key library + "_" + group;
/// blanks around keys and variants are ignored, empty items are dropped, items that do not
/// split into exactly two non-empty parts at "=" are skipped, and the first item whose key
/// matches (case-sensitive) decides. Its variant is lower-cased; an empty one gives "default".
/// Example: " facesearchv2_level0=IR ; facesearchv2_level1=cdefault " gives "ir" for
/// (facesearchv2, level0).
ov::string::String resourceBundleVariant(const ov::string::String& configuration,
                                         const ov::string::String& library,
                                         const ov::string::String& group);

} // namespace ov::io
