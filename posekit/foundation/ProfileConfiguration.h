#pragma once
// The profiling configuration: which profiled regions are switched on.
//
// The file is plain text in the system's 8-bit encoding, one
// "pattern = value" line per entry:
//
//   # every head tracker region off, except those of one function
//   headtracker!* = off
//   headtracker!private/rdheadtrackerv3!RdHeadTrackerV3::track!* = on
//
// A line that does not split at "=" into exactly two parts, whose pattern
// (trimmed) is empty or starts with "#", or whose value (trimmed) is empty is
// skipped. The values "off", "no" and "0" (exactly so) switch the matching
// regions off; any other value switches them on. Patterns are wildcard
// patterns over the whole region name (see detail/WildcardMatch.h: "*" also
// matches "/"); the last matching line wins, and a region that no line
// matches is on.
//
// Reentrant.

#include "posekit/foundation/String.h"

#include <optional>
#include <vector>

namespace ov::debug::profiling {

struct ConfigurationEntry
{
  ov::string::String pattern;
  bool enabled = true;
};

/// The file named by OV_PROFILE_CONFIG's value: the value itself when it is
/// set and not empty, else "ov_profile.config". A relative path is taken from
/// the current folder.
ov::string::String configurationPath(const std::optional<ov::string::String>& variableValue);

/// The entries of configuration text, in line order (lines end at "\n"; a
/// "\r" before it is trimmed with the rest of the white space).
std::vector<ConfigurationEntry> parseConfiguration(const ov::string::String& text);

/// Reads the file at path. False, with entries untouched, when path names no
/// existing, readable regular file or it cannot be opened.
bool readConfigurationFile(const ov::string::String& path, std::vector<ConfigurationEntry>& entries);

/// Whether the region named name (8-bit text read as Latin-1) is on.
bool isEnabledBy(const std::vector<ConfigurationEntry>& configuration, const char* name);

} // namespace ov::debug::profiling
