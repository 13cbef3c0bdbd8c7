/*
 * Keeps a bundle's name and description as given and derives the name's parts on demand. Each part
 * accessor splits the stored name anew, so construction accepts any name and one that does not
 * split is noticed only when a part is asked for. Ordering compares the stored strings, so it
 * works for such names too.
 */
#include "posekit/foundation/ResourceBundleInfo.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/ResourceBundleName.h"

namespace ov::io {

using ov::string::String;

ResourceBundleInfo::ResourceBundleInfo(const String& bundle_name, const String& description)
    : _bundle_name(bundle_name), _description(description)
{
}

// The blank after "(" in the checks below is part of the condition text they report.

String ResourceBundleInfo::libraryName() const
{
  String library_name, resource_group, resource_variant;
  // For resource_facesearchv2_level1_ir the outputs become facesearchv2, level1 and ir.
  OV_CHECKCONDITION(
      splitResourceBundleName( _bundle_name, library_name, resource_group, resource_variant));
  return library_name;
}

String ResourceBundleInfo::groupName() const
{
  String library_name, resource_group, resource_variant;
  OV_CHECKCONDITION(
      splitResourceBundleName( _bundle_name, library_name, resource_group, resource_variant));
  return resource_group;
}

String ResourceBundleInfo::variantName() const
{
  String library_name, resource_group, resource_variant;
  OV_CHECKCONDITION(
      splitResourceBundleName( _bundle_name, library_name, resource_group, resource_variant));
  return resource_variant;
}

bool operator<(const ResourceBundleInfo& a, const ResourceBundleInfo& b)
{
  if (a._bundle_name < b._bundle_name)
    return true;
  if (b._bundle_name < a._bundle_name)
    return false;
  // Reached only when neither name is less, so the description decides between equal names.
  return a._description < b._description;
}

} // namespace ov::io
