#pragma once
// Folder-private: where the numerics write their information-level reports
// (level 2 of the library log).

#include <string>

namespace ov::numerics::detail {

/// True when the library's logging level lets information messages pass.
bool infoReportsEnabled();

/// Writes text, from the named function, to the library log as an
/// information message; the log decides where it goes (its slots, or the
/// debugger output while none is connected).
void writeInfoReport(const std::string& text, const char* function);

} // namespace ov::numerics::detail
