/*
 * Keeps a process-wide list of embedded kernel resource trees and adds them to or removes them
 * from Qt's resource system. One mutex guards both the list and the registered flag. A tree added
 * while the flag is set is registered at once; an earlier one waits for registerKernelModules().
 */
#include "posekit/gpu/detail/KernelModules.h"

#include <QResource>

#include <mutex>
#include <vector>

namespace ov::cuda::detail {

namespace {

struct ModuleTrees
{
  std::mutex mutex;
  std::vector<const unsigned char*> trees;
  bool registered = false;
};

ModuleTrees& moduleTrees()
{
  static std::once_flag once;
  static ModuleTrees* made = nullptr;
  std::call_once(once, [] {
    made = new ModuleTrees; // lives to process exit
    if (const unsigned char* own = kernelModuleTree_kernels())
      made->trees.push_back(own);
  });
  return *made;
}

} // namespace

void addKernelModuleTree(const unsigned char* tree)
{
  ModuleTrees& m = moduleTrees();
  const std::lock_guard<std::mutex> guard(m.mutex);
  m.trees.push_back(tree);
  if (m.registered)
    QResource::registerResource(tree);
}

void registerKernelModules()
{
  ModuleTrees& m = moduleTrees();
  const std::lock_guard<std::mutex> guard(m.mutex);
  // Repeated calls change nothing, so a single unregisterKernelModules() undoes any number of
  // them.
  if (m.registered)
    return;
  m.registered = true;
  for (const unsigned char* tree : m.trees)
    QResource::registerResource(tree);
}

void unregisterKernelModules()
{
  ModuleTrees& m = moduleTrees();
  const std::lock_guard<std::mutex> guard(m.mutex);
  if (!m.registered)
    return;
  m.registered = false;
  for (const unsigned char* tree : m.trees)
    QResource::unregisterResource(tree);
}

} // namespace ov::cuda::detail
