/*
 * Runs head model builds on a worker thread: a request stores the model as input, the step fits it
 * in place and, with the save flag on, writes it to disk. Two members survive from build to build,
 * the model last saved and its file; together they decide whether a build overwrites the earlier
 * file or gets a new folder. A folder that cannot be made or a SaveException ends in a warning and
 * a raised counter, and the step still returns true.
 */
#include "posekit/headtracker/HeadModelBuilderThread.h"

#include "posekit/diagnostics/DebugStartup.h"
#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/headmodel/HeadModelV1.h"

#include <QtCore/QFileInfo>

namespace HeadTrackerPack {

namespace {

void warn(const QString& text, const Debug::CodeLocation& location)
{
  Debug::logMessage(QStringLiteral("WARNING: ") + text, location);
}

} // namespace

HeadModelBuilderThread::HeadModelBuilderThread(Thread::Priority priority)
    : RequestWorkerThread("HeadModelBuilderThread", "HeadModelBuilderThreadState", priority)
{
}

HeadModelBuilderThread::~HeadModelBuilderThread()
{
  // Called here because once the base destructor runs, this class's members are gone and its
  // work() override is no longer reached.
  shutdown();
}

void HeadModelBuilderThread::requestBuildHeadModel(
    const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head_model)
{
  DEBUG_PRECONDITION(head_model);
  // The input shares ownership, so the model stays alive while the input is stored even if the
  // requester drops its own pointer.
  request([&] { _input = std::make_unique<Input>(Input{head_model}); });
}

ov::string::String HeadModelBuilderThread::headModelFile()
{
  // The step writes the file name under this same lock, so a call made during a build waits for
  // the step to finish.
  ov::thread::Lock lock(&mutex());
  return _head_model_file;
}

bool HeadModelBuilderThread::work()
{
  RenderedHeadModelPack::HeadModelV1& model = *_input->head_model;
  if (model.numViews() == 0) {
    Debug::logMessage("Empty input", DEBUG_CODE_LOCATION);
    return false;
  }
  // The fit comes before the save so that the file holds the fitted parameters. The flag is read
  // only afterwards, so switching it during a long fit still affects this build.
  model.computeOptimalHeadModelParameters();
  if (_save.load())
    saveHeadModel();
  return true;
}

bool HeadModelBuilderThread::makeFolder(const QString& folder)
{
  if (IO::FileUtils::checkPath(folder, true))
    return true;
  warn(QStringLiteral("Cannot create : ") + folder, DEBUG_CODE_LOCATION);
  // Callers return at the first false, so one failed save raises the count by one, however many
  // levels were still to be made.
  ++_save_failures;
  return false;
}

void HeadModelBuilderThread::saveHeadModel()
{
  DEBUG_PRECONDITION(_input->head_model);
  // A model whose first save found no folder tries again.
  if (_input->head_model != _head_model || _head_model_file.isEmpty()) {
    // Both members change before any folder is made. If a later step fails, the name stays empty,
    // which sends the next build of this model through here again and keeps headModelFile() from
    // returning the previous model's file. Holding the shared pointer also stops a new model from
    // reusing the old address and passing for the same one.
    _head_model = _input->head_model;
    _head_model_file = ov::string::String();
    QString folder;
    try {
      folder = Platform::FileSystem::appDataPath(true);
    } catch (const std::exception& e) {
      // No data folder at all: nothing to name in the warning but the reason.
      warn(QStringLiteral("Cannot create : ") + QString::fromLocal8Bit(e.what()), DEBUG_CODE_LOCATION);
      ++_save_failures;
      return;
    }
    if (!makeFolder(folder))
      return;
    for (const QString& name : {Debug::productName().qString(), QStringLiteral("HeadModelV1")}) {
      folder = IO::FileUtils::joinPath(folder, name);
      if (!makeFolder(folder))
        return;
    }
    // Two models first saved within one second must not share a folder.
    const QString stamp = IO::FileUtils::timeStamp(0);
    QString model_folder = IO::FileUtils::joinPath(folder, stamp);
    // With folders S and S_2 present for stamp S, n = 2 yields S_2, which exists, and n = 3 yields
    // S_3, which is free and ends the loop.
    for (int n = 2; QFileInfo::exists(model_folder); ++n)
      model_folder = IO::FileUtils::joinPath(folder, stamp + QStringLiteral("_") + QString::number(n));
    if (!makeFolder(model_folder))
      return;
    _head_model_file = IO::FileUtils::joinPath(model_folder, QStringLiteral("headmodel.txt"));
  }
  DEBUG_CONDITION(_head_model && !_head_model_file.isEmpty());
  try {
    _head_model->save(_head_model_file);
  } catch (const ov::exception::SaveException& e) {
    warn(QStringLiteral("Cannot save head model to : ") + _head_model_file.qString() + QStringLiteral(" (") +
             e.message().qString() + QStringLiteral(")"),
         DEBUG_CODE_LOCATION);
    // The file name stays set after a failed write, so the next build of this model writes to the
    // same path again.
    ++_save_failures;
    return;
  }
  Debug::logMessage(QStringLiteral("Save head model to : ") + _head_model_file.qString(), DEBUG_CODE_LOCATION);
}

} // namespace HeadTrackerPack
