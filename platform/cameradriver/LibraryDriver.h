#pragma once
// Private to platform/cameradriver: the driver and dialog interfaces over the
// functions of a library opened with dlopen (DriverLibraryAbi.h).

#include "platform/cameradriver/CameraDriver.h"

#include <memory>
#include <string>

namespace platform::cameradriver::detail {

/// An open library with its interface. Closing it is left to the owner, who
/// keeps it open while anything may call through the interface.
template <class Interface> struct BoundLibrary
{
  void* handle = nullptr;
  std::unique_ptr<Interface> library;
};

/// Opens the file and looks up every driver function. Null when the file does
/// not open (`refusal` left empty) or lacks a function (the library is closed
/// again and `refusal` says "<file> has no function <name>").
std::unique_ptr<BoundLibrary<Driver>> bindDriverLibrary(const std::string& path, std::string& refusal);
/// The same for the dialog library's functions.
std::unique_ptr<BoundLibrary<DialogLibrary>> bindDialogLibrary(const std::string& path, std::string& refusal);

} // namespace platform::cameradriver::detail
