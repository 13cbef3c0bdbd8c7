#pragma once
// Qt strings of the tests' texts and paths, named q(...) where a test builds many.

#include <QString>

#include <filesystem>

namespace testing_support {

/// A Latin-1 literal as a QString.
inline QString q(const char* text) { return QString::fromLatin1(text); }
/// A path in the local 8-bit encoding, as Qt's file functions take it.
inline QString q(const std::filesystem::path& path) { return QString::fromLocal8Bit(path.c_str()); }

} // namespace testing_support
