// A settings-dialog library for tests: every function of the dialog list
// (DriverLibraryAbi.h), exported over one FakeDialogLibrary of the library's
// own, which a test reaches through pkTestDialogLibrary (see
// fake/FakeCameraDriver.h, fakeDialogsOfLibrary).

#include "platform/cameradriver/DriverLibraryAbi.h"
#include "platform/cameradriver/fake/FakeCameraDriver.h"

#include <type_traits>

namespace cd = platform::cameradriver;

namespace {

cd::FakeDialogLibrary& fake()
{
  static cd::FakeDialogLibrary dialogs;
  return dialogs;
}

} // namespace

#define PK_EXPORT extern "C" __attribute__((visibility("default")))

PK_EXPORT cd::FakeDialogLibrary* pkTestDialogLibrary()
{
  return &fake();
}

PK_EXPORT cd::Result pgrcamguiCreateContext(cd::DialogContext* dialog)
{
  return fake().createContext(dialog);
}

PK_EXPORT cd::Result pgrcamguiDestroyContext(cd::DialogContext dialog)
{
  return fake().destroyContext(dialog);
}

PK_EXPORT cd::Result pgrcamguiInitializeSettingsDialog(cd::DialogContext dialog, cd::Context camera)
{
  return fake().initializeSettingsDialog(dialog, camera);
}

PK_EXPORT cd::Result pgrcamguiGetSettingsWindowState(cd::DialogContext dialog, bool* shown)
{
  return fake().getSettingsWindowState(dialog, shown);
}

PK_EXPORT cd::Result pgrcamguiToggleSettingsWindowState(cd::DialogContext dialog, std::uintptr_t parentWindow)
{
  return fake().toggleSettingsWindowState(dialog, parentWindow);
}

#define PK_CAMERA_CHECK_TYPE(member, symbol, result, parameters)                                                     \
  static_assert(std::is_same_v<decltype(&symbol), cd::abi::DialogFunctions::member>, #symbol);
PK_CAMERA_DIALOG_FUNCTIONS(PK_CAMERA_CHECK_TYPE)
