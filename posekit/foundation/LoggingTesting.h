#pragma once
// Test support for the logging: the logging level is otherwise read once
// from the environment and never changed.

namespace ov::debug::log::testing {

/// Sets the logging level for its lifetime and restores the previous one.
/// Not for concurrent use with other changes of the level.
class ScopedLoggingLevel
{
public:
  explicit ScopedLoggingLevel(int level);
  ScopedLoggingLevel(const ScopedLoggingLevel&) = delete;
  ScopedLoggingLevel& operator=(const ScopedLoggingLevel&) = delete;
  ~ScopedLoggingLevel();

private:
  int _previous;
};

} // namespace ov::debug::log::testing
