#pragma once
// Texts of the system's error numbers, the stand-in for the Windows message
// table. Reentrant.

#include <string>

namespace platform::systemerror {

/// The error number left by the last failed system call of the calling thread.
int lastErrorCode();

/// The system's text for an error number, without a line end ("No such file
/// or directory"). An unknown number gives the system's "Unknown error N".
std::string errorText(int code);

} // namespace platform::systemerror
