/*
 * Keeps two tables of stage makers, by class identifier and by display-name prefix, and creates
 * stages from them. Each lookup copies the maker under the lock and calls it after release,
 * because the mutex is not recursive and a maker that used the registry would otherwise deadlock.
 * An unknown key and a maker that returns null lead to the same error.
 */
#include "posekit/videopipe/media/FilterRegistry.h"

#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/StockFilters.h"

#include <QString>

#include <map>
#include <mutex>

namespace DirectShow::Private {

namespace {

struct Registry
{
  std::mutex mutex;
  // The stock classes are present from the start; registerFilterClass can replace them.
  std::map<GUID, FilterMaker> classes{
      {CLSID_SampleGrabber, [] { return std::make_shared<SampleGrabber>(); }},
      {CLSID_NullRenderer, [] { return std::make_shared<NullRenderer>(); }},
  };
  std::map<std::string, DisplayNameMaker> prefixes;
};

Registry& registry()
{
  // Built on first use, so registrations made during static initialisation in other source files
  // find it ready.
  static Registry instance;
  return instance;
}

} // namespace

void registerFilterClass(const GUID& clsid, FilterMaker maker)
{
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.classes[clsid] = std::move(maker);
}

void registerDisplayNamePrefix(const std::string& prefix, DisplayNameMaker maker)
{
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.prefixes[prefix] = std::move(maker);
}

void unregisterDisplayNamePrefix(const std::string& prefix)
{
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.prefixes.erase(prefix);
}

std::shared_ptr<Filter> createFilter(const GUID& clsid)
{
  FilterMaker maker;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.classes.find(clsid);
    if (it != r.classes.end())
      maker = it->second;
  }
  std::shared_ptr<Filter> filter = maker ? maker() : nullptr;
  if (!filter)
    checkDirectShowError(REGDB_E_CLASSNOTREG, "Failed to create BaseFilter instance: ", DEBUG_CODE_LOCATION);
  return filter;
}

std::shared_ptr<Filter> bindFilterFromDisplayName(const QString& displayName)
{
  const std::string name = displayName.toUtf8().toStdString();
  // Only the first colon splits the name: "video:a:b" gives the prefix "video" and the rest "a:b".
  // The check below refuses ":a" and "video:".
  const auto colon = name.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == name.size())
    checkDirectShowError(E_INVALIDARG, "Failed to parse display name for device: ", DEBUG_CODE_LOCATION);
  DisplayNameMaker maker;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.prefixes.find(name.substr(0, colon));
    if (it != r.prefixes.end())
      maker = it->second;
  }
  std::shared_ptr<Filter> filter = maker ? maker(name.substr(colon + 1)) : nullptr;
  if (!filter)
    checkDirectShowError(HRESULT_NOT_FOUND, "Failed to bind moniker to filter: ", DEBUG_CODE_LOCATION);
  return filter;
}

} // namespace DirectShow::Private
