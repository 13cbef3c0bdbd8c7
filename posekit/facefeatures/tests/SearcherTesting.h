#pragma once
// What the mouth and eyebrow searcher tests share beyond their models: the test bundle
// folder, a log of warnings and reading a model from its stream.

#include "SearcherTestModels.h"

#include "posekit/foundation/Logging.h"
#include "posekit/foundation/ResourceBundleRegistry.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ov_ks_fsv2::kelp::test {

/// Collects the warnings logged while it lives: (logging function, message).
class WarningLog
{
public:
  WarningLog() { ov::debug::log::connectToLogSignal(_slot); }
  ~WarningLog() { ov::debug::log::logSignal().disconnect(_slot); }
  WarningLog(const WarningLog&) = delete;
  WarningLog& operator=(const WarningLog&) = delete;
  std::vector<std::pair<std::string, std::string>> entries;

private:
  void onLog(const ov::debug::log::Context& context, const ov::string::String& message)
  {
    if (context.level == 1)
      entries.emplace_back(context.function, message.toStdString());
  }
  ov::debug::log::LogSlot _slot{this, &WarningLog::onLog};
};

/// Points the bundle registry at the test bundles while it lives.
class TestBundles
{
public:
  TestBundles()
  {
    ov::io::setResourceBundleFolder(ov::string::String(PK_FACEFEATURES_TEST_BUNDLE_DIR));
  }
  TestBundles(const TestBundles&) = delete;
  TestBundles& operator=(const TestBundles&) = delete;
  ~TestBundles() { ov::io::setResourceBundleFolder(ov::string::String()); }
};

/// A model read from its stream.
template <class Model> std::shared_ptr<Model> readModel(const QByteArray& bytes)
{
  QDataStream in(bytes);
  in.setVersion(QDataStream::Qt_4_5);
  auto model = std::make_shared<Model>();
  load(in, *model);
  return model;
}

} // namespace ov_ks_fsv2::kelp::test
