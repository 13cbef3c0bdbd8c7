/*
 * Runs a whole tuning session inside one blocking call. CallXOff provides the Qt application and
 * the event sources, then runTuning sets language and pictures, takes the guard, asks for the mode
 * and runs the matching wizard. The environment only borrows the event sources that CallXOff owns,
 * so they must outlive runTuning.
 */
#include "presenceprobe/PresenceProbe.h"

#include "presenceprobe/MessagePresenter.h"
#include "presenceprobe/ResourceManager.h"
#include "presenceprobe/StringTable.h"
#include "presenceprobe/TrackingClient.h"
#include "presenceprobe/Tuning.h"
#include "presenceprobe/XOffModeDlg.h"
#include "presenceprobe/XOffWizards.h"

#include "platform/namedsemaphore/NamedSemaphore.h"
#include "platform/systemevents/SystemEvents.h"

#include <QApplication>
#include <QPointer>
#include <QSessionManager>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace presenceprobe {

TuningEnvironment defaultTuningEnvironment()
{
  TuningEnvironment environment;
  environment.wizard = defaultWizardServices();
  return environment;
}

std::uint16_t tuningLanguage(std::uint16_t language)
{
  // Three ids share one table entry: 1028 (0x404) and 5124 (0x1404) are both looked up as 3076
  // (0xC04).
  return language == 0x404 || language == 0x1404 ? std::uint16_t{0xC04} : language;
}

TuningOutcome runTuning(std::uint16_t language, const char16_t* suffix,
                        const TuningEnvironment& environment)
{
  CResourceManager& resources = resourceManager();
  // Language and resources are set before the guard is tried, so that the message about another
  // run already appears in the requested language.
  resources.SelectLanguage(tuningLanguage(language));
  resources.SetResourceSuffix(suffix != nullptr ? QString::fromUtf16(suffix) : QString());

  // One tuning run at a time; the guard is released when this run ends.
  using platform::namedsemaphore::CreateResult;
  using platform::namedsemaphore::NamedSemaphore;
  std::unique_ptr<NamedSemaphore> guard;
  const CreateResult created = NamedSemaphore::create(environment.guardName, guard);
  if (created == CreateResult::AlreadyExists) {
    environment.wizard.messages->ShowMessage(nullptr, resources.GetString(IDS_ANOTHER_INSTANCE));
    return TuningOutcome::AnotherRunActive;
  }
  // Only an existing guard stops the run; when none can be made, the tuning goes on without one.
  if (created == CreateResult::Failed)
    std::fprintf(
        stderr,
        "Calibrix: the single-instance guard %s could not be made (%s); running without it\n",
        environment.guardName.c_str(), std::strerror(errno));

  // The end of the session closes whichever dialog runs, as Cancel: the
  // session manager asks through the application, logind's session end
  // through SIGTERM. The wizard follows the session events itself.
  using platform::systemevents::SystemEvent;
  platform::systemevents::SystemEvents* session = environment.wizard.sessionEvents;
  // The handlers below capture these pointers by reference. Each turns null when its dialog is
  // destroyed, so a handler reaches only a dialog that still exists.
  QPointer<CXOffModeDlg> modeDialog;
  QPointer<CXOffUIPages> runningWizard;
  QMetaObject::Connection commitData;
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    commitData = QObject::connect(application, &QGuiApplication::commitDataRequest, application,
                                  [&modeDialog, &runningWizard](QSessionManager&) {
                                    if (modeDialog)
                                      modeDialog->reject();
                                    if (runningWizard)
                                      runningWizard->OnSessionEnding();
                                  });
  // Cuts the handlers off on every return path, as they refer to locals of this function. It is
  // declared after those locals, so it is destroyed before them; the wizard is declared later
  // still and is gone by the time it runs.
  struct Disconnect
  {
    QMetaObject::Connection& connection;
    platform::systemevents::SystemEvents* session;
    ~Disconnect()
    {
      QObject::disconnect(connection);
      if (session != nullptr)
        session->setHandler({});
    }
  } disconnect{commitData, session};

  int mode = 0;
  {
    CXOffModeDlg dialog;
    modeDialog = &dialog;
    if (session != nullptr)
      session->setHandler([&modeDialog](SystemEvent event) {
        // The rejection is queued, so it runs from the event loop after the handler has returned,
        // and is dropped if the dialog is destroyed first.
        if (event == SystemEvent::SessionEnd && modeDialog)
          QMetaObject::invokeMethod(modeDialog.data(), &QDialog::reject, Qt::QueuedConnection);
      });
    const int result = dialog.DoModal();
    // The handler goes before the dialog it targets, and before a wizard is built with the same
    // session events.
    if (session != nullptr)
      session->setHandler({});
    if (result != QDialog::Accepted)
      return TuningOutcome::ModeCancelled;
    mode = dialog.Mode();
  }
  std::unique_ptr<CXOffUIPages> wizard;
  TuningOutcome outcome;
  switch (mode) {
  case 0:
    wizard = std::make_unique<CXOffUIBasic>(environment.wizard);
    outcome = TuningOutcome::BasicWizard;
    break;
  case 1:
    wizard = std::make_unique<CXOffUIIntermediate>(environment.wizard);
    outcome = TuningOutcome::IntermediateWizard;
    break;
  // Any mode other than 0 and 1 leads to this wizard.
  default:
    wizard = std::make_unique<CXOffUIAdvance>(environment.wizard);
    outcome = TuningOutcome::AdvancedWizard;
    break;
  }
  runningWizard = wizard.get();
  // The result is not used: the outcome tells which wizard ran, not whether the user finished it.
  wizard->DoModal();
  return outcome;
}

} // namespace presenceprobe

void CallXOff(unsigned short language, const char16_t* suffix)
{
  using namespace presenceprobe;
  // A caller without a Qt application gets one for the call.
  std::unique_ptr<QApplication> application;
  if (QCoreApplication::instance() == nullptr) {
    // QApplication keeps referring to argc and argv after its constructor, so they are static, and
    // the name is a writable array because argv takes char pointers.
    static int argc = 1;
    static char name[] = "Calibrix";
    static char* argv[] = {name, nullptr};
    application = std::make_unique<QApplication>(argc, argv);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    std::fprintf(stderr, "CallXOff: the process runs a Qt application without widgets; the tuning "
                         "dialogs cannot be shown\n");
    return;
  }
  // The system events live on this thread for the call.
  const auto log = [](const std::string& line) {
    std::fprintf(stderr, "Calibrix: %s\n", line.c_str());
  };
  // Both event sources are declared after the application, so they are destroyed before it.
  const std::unique_ptr<platform::systemevents::SystemEvents> power =
      platform::systemevents::makeLogindEvents(log);
  const std::unique_ptr<platform::systemevents::SystemEvents> session =
      platform::systemevents::makeSessionEvents(log);
  TuningEnvironment environment = defaultTuningEnvironment();
  environment.wizard.powerEvents = power.get();
  environment.wizard.sessionEvents = session.get();
  runTuning(language, suffix, environment);
}
