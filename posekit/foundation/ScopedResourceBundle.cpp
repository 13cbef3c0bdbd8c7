/*
 * Ties one registerBundle call to one unregisterBundle call through object lifetime, using a
 * stored copy of the name so both calls match.
 */
#include "posekit/foundation/ScopedResourceBundle.h"

#include "posekit/foundation/ResourceBundleRegistry.h"

namespace ov::io {

ScopedResourceBundle::ScopedResourceBundle(const ov::string::String& library_file_name)
    : _library_file_name(library_file_name)
{
  ResourceBundleRegistry::instance().registerBundle(_library_file_name);
}

ScopedResourceBundle::~ScopedResourceBundle()
{
  ResourceBundleRegistry::instance().unregisterBundle(_library_file_name);
}

} // namespace ov::io
