#pragma once
// Private to posekit/outputdata: the argument checks of the record classes.
//
// A failed check throws std::invalid_argument whose text is the logical source
// name of the record family (such as "eod\\serializable"), ":", the line, ": "
// and the message. Readers of the text key on the part after the last ": ".

namespace ov::eod::detail {

[[noreturn]] void throwInvalidArgument(const char* source, int line, const char* message);

} // namespace ov::eod::detail

/// Throws std::invalid_argument located at `source` and this line unless cond.
#define OV_EOD_REQUIRE(cond, source, message)                                                      \
  do {                                                                                             \
    if (!(cond)) [[unlikely]]                                                                      \
      ::ov::eod::detail::throwInvalidArgument(source, __LINE__, message);                          \
  } while (false)
