// Feeds arbitrary bytes to the profiling configuration: the text is parsed as
// a configuration file and its patterns are matched against fixed region
// names and against its own first line. Any input must end in a verdict:
// never a crash, an overrun or a hang in the wildcard matcher.

#include "posekit/foundation/ProfileConfiguration.h"
#include "posekit/foundation/detail/WildcardMatch.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const ov::string::String text(bytes);
  const auto entries = ov::debug::profiling::parseConfiguration(text);
  ov::debug::profiling::isEnabledBy(entries, "foundation!thread/lock!Lock::lock!");
  ov::debug::profiling::isEnabledBy(entries, "");

  const auto newline = bytes.find('\n');
  const std::string first = bytes.substr(0, newline);
  const std::string rest = newline == std::string::npos ? std::string() : bytes.substr(newline + 1);
  const std::u16string pattern(first.begin(), first.end());
  const std::u16string name(rest.begin(), rest.end());
  ov::debug::profiling::detail::wildcardMatch(pattern, name);
  return 0;
}
