#include "presenceprobe/PresenceProbe.h"

#include "presenceprobe/MessagePresenter.h"
#include "presenceprobe/ResourceManager.h"
#include "presenceprobe/StringTable.h"
#include "presenceprobe/TrackingClient.h"
#include "presenceprobe/Tuning.h"
#include "presenceprobe/XOffModeDlg.h"
#include "presenceprobe/XOffWizards.h"

#include "platform/namedsemaphore/NamedSemaphore.h"

#include <QApplication>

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
  return language == 0x404 || language == 0x1404 ? std::uint16_t{0xC04} : language;
}

TuningOutcome runTuning(std::uint16_t language, const char16_t* suffix,
                        const TuningEnvironment& environment)
{
  CResourceManager& resources = resourceManager();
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
  if (created == CreateResult::Failed)
    std::fprintf(
        stderr,
        "Calibrix: the single-instance guard %s could not be made (%s); running without it\n",
        environment.guardName.c_str(), std::strerror(errno));

  int mode = 0;
  {
    CXOffModeDlg modeDialog;
    if (modeDialog.DoModal() != QDialog::Accepted)
      return TuningOutcome::ModeCancelled;
    mode = modeDialog.Mode();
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
  default:
    wizard = std::make_unique<CXOffUIAdvance>(environment.wizard);
    outcome = TuningOutcome::AdvancedWizard;
    break;
  }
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
    static int argc = 1;
    static char name[] = "Calibrix";
    static char* argv[] = {name, nullptr};
    application = std::make_unique<QApplication>(argc, argv);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    std::fprintf(stderr, "CallXOff: the process runs a Qt application without widgets; the tuning "
                         "dialogs cannot be shown\n");
    return;
  }
  runTuning(language, suffix, defaultTuningEnvironment());
}
