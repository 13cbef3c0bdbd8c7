#pragma once
// Folder-private: where the numerics write their information-level reports
// (level 2 of the library log).

#include <string>

namespace ov::numerics::detail {

/// True when the logging level (OV_LOGGING_LEVEL, 0 to 3, default 2) lets
/// information messages pass.
bool infoReportsEnabled();

/// Writes text, from the named function, as an information message.
void writeInfoReport(const std::string& text, const char* function);

} // namespace ov::numerics::detail
