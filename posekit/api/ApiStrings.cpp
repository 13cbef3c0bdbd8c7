// The ovString family: text kept by the library behind string handles.
//
// The exports take no interface lock: the registry's own lock guards create,
// destroy and validity, and each call holds an owner of the strings it uses, so
// a destroy on another thread meanwhile frees nothing under it. Changing the
// text of one string is the client's to keep to one thread at a time.
#include "posekit/api/ApiStrings.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/diagnostics/CodeLocation.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/String.h"

#include <QString>

#include <algorithm>
#include <memory>

namespace ov::miravue {

using ov::string::String;

// The owner put into string keeps the text alive for the rest of the call, so callers declare the
// shared_ptr in their own scope and work through it rather than through the handle.
ovReturnCode checkString(const ApiSite& site, ovStringHandle handle, std::shared_ptr<String>& string)
{
  // A null handle is turned away before the registry is asked.
  if (handle && stringRegistry().find(handle, string))
    return OV_API_RC_OK;
  site.warn("Invalid ovStringHandle.");
  return OV_API_RC_INVALID_ARGUMENT;
}

// Meant for handles a caller has already checked, as recordingStart does with checkString, so an
// unknown one throws instead of returning a code. The String object is kept and only its text
// replaced, so the handle and its other owners see the new text.
void assign(ovStringHandle lhs, const String& text)
{
  std::shared_ptr<String> string;
  if (!lhs || !stringRegistry().find(lhs, string))
    throw Debug::FatalProgramError("Fatal Error", "Precondition failure: stringExists(lhs)",
                                   Debug::CodeLocation(__LINE__, __FILE__, "ov::miravue::assign"));
  *string = text;
}

// The explicit String picks the overload above, so the same precondition on lhs holds here.
void assign(ovStringHandle lhs, const std::string& text) { assign(lhs, String(text)); }

void clearStringRegistry() { stringRegistry().clear(); }

namespace {

constexpr const char* kLengthWarning = "Precondition failure: buf_len >= 0";
constexpr const char* kPairingWarning =
    "Precondition failure: (!buf && (buf_len==0)) || (buf && (buf_len!=0))";

/// The length and pairing checks of the buffer functions that accept a null
/// buffer with a zero length.
ovReturnCode checkBuffer(const ApiSite& site, const void* buf, std::int32_t buf_len)
{
  // Tested before the pairing, so that a negative length gets its own warning whether or not buf
  // is null.
  if (buf_len < 0) {
    site.warn(kLengthWarning);
    return OV_API_RC_INVALID_ARGUMENT;
  }
  // True when exactly one side is empty: null with 8 and non-null with 0 are refused, null with 0
  // passes. After this check a non-null buffer has at least one element, which writeBuffer relies
  // on to place its zero.
  if ((buf == nullptr) != (buf_len == 0)) {
    site.warn(kPairingWarning);
    return OV_API_RC_INVALID_ARGUMENT;
  }
  return OV_API_RC_OK;
}

/// Copies the string's elements (converted by unit) into buf with a zero,
/// truncating to buf_len elements with the warning.
template <class Char, class Units>
void writeBuffer(const ApiSite& site, const Units& units, std::int32_t length, Char* buf, std::int32_t buf_len)
{
  // count includes the closing zero. A text of 5 in a buffer of 4 gives min(4, 6) = 4: three
  // elements are copied and the zero goes to index 3. In a buffer of 6 all five are copied and the
  // zero goes to index 5.
  const std::int32_t count = std::min(buf_len, length + 1);
  std::copy_n(units, count - 1, buf);
  buf[count - 1] = Char(0);
  // A buffer as long as the text is already too short, since the zero needs a place too. The
  // warning is all the client gets: the exports still return OV_API_RC_OK after a truncation.
  if (buf_len <= length)
    site.warn("Buffer too small to hold entire string, the string was truncated.");
}

/// The elements of buf before its first zero, at most buf_len of them.
template <class Char>
int textLength(const Char* buf, std::int32_t buf_len)
{
  // Without a zero std::find returns the end, so the whole buf_len counts as text. The buffer
  // {'a', 'b', 0, 'c'} with length 4 gives 2.
  return static_cast<int>(std::find(buf, buf + buf_len, Char(0)) - buf);
}

/// The frame of an export that writes one value of a string: the handle is
/// checked, then the out-pointer.
template <class Query>
ovReturnCode answer(const ApiSite& site, ovStringHandle string, std::int32_t* out, Query&& query)
{
  return unlockedFrame(site, [&]() -> ovReturnCode {
    std::shared_ptr<String> text;
    // This pattern relies on OV_API_RC_OK being zero: only a failure enters the branch. The query
    // runs after both checks, so a failed call leaves *out as it was.
    if (ovReturnCode rc = checkString(site, string, text))
      return rc;
    if (ovReturnCode rc = checkPointer(site, out))
      return rc;
    *out = query(*text);
    return OV_API_RC_OK;
  });
}

} // namespace

} // namespace ov::miravue

using namespace ov::miravue;
using ov::string::String;

extern "C" {

ovReturnCode ovStringCreate(ovStringHandle* string)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkNewHandle(site, stringRegistry(), string))
      return rc;
    *string = stringRegistry().add(std::make_shared<String>());
    return OV_API_RC_OK;
  });
}

ovReturnCode ovStringDestroy(ovStringHandle* string)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, string))
      return rc;
    if (ovReturnCode rc = checkHandle(site, stringRegistry(), *string))
      return rc;
    // Takes over the registry's owner, so the string is freed when this frame ends, or later if a
    // call on another thread still holds an owner.
    std::shared_ptr<String> removed;
    // Can fail although the handle was just found, because another thread may have removed it
    // between the two calls. The client's handle is then left unchanged.
    if (!stringRegistry().remove(*string, removed)) {
      site.warn("Invalid ovStringHandle pointer passed.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    *string = nullptr;
    return OV_API_RC_OK;
  });
}

// An invalid handle is an answer here and not an error, so checkString and its warning are not
// used. Only the out-pointer can make the call fail.
ovReturnCode ovStringIsValid(ovStringHandle string, int32_t* valid)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, valid))
      return rc;
    *valid = isValidStringHandle(string) ? 1 : 0;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovStringLength(ovStringHandle string, int32_t* length)
{
  return answer(OV_API_SITE, string, length, [](const String& text) { return text.length(); });
}

// Empties the text only; the handle stays registered and can be filled again.
ovReturnCode ovStringClear(ovStringHandle string)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    std::shared_ptr<String> text;
    if (ovReturnCode rc = checkString(site, string, text))
      return rc;
    *text = String();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovStringIsEmpty(ovStringHandle string, int32_t* empty)
{
  return answer(OV_API_SITE, string, empty, [](const String& text) { return text.isEmpty() ? 1 : 0; });
}

ovReturnCode ovStringIsEqual(ovStringHandle a, ovStringHandle b, int32_t* equal)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    // Both owners are held until the comparison is done. Passing one handle twice is allowed and
    // gives 1. The comparison is QString's, which is case-sensitive and counts a null text and an
    // empty one as equal.
    std::shared_ptr<String> first, second;
    if (ovReturnCode rc = checkString(site, a, first))
      return rc;
    if (ovReturnCode rc = checkString(site, b, second))
      return rc;
    if (ovReturnCode rc = checkPointer(site, equal))
      return rc;
    *equal = first->qString() == second->qString() ? 1 : 0;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovStringCopy(ovStringHandle destination, ovStringHandle source)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    std::shared_ptr<String> to, from;
    if (ovReturnCode rc = checkString(site, destination, to))
      return rc;
    if (ovReturnCode rc = checkString(site, source, from))
      return rc;
    // Comparing the owners tells whether both handles name the same String; copying it onto itself
    // is skipped and still succeeds.
    if (to != from)
      *to = *from;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovStringWriteBufferW(ovStringHandle string, ovChar16* buf, int32_t buf_len)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    // Makes a null buffer an error even with a zero length, unlike in ovStringWriteBuffer, where
    // checkBuffer lets that pair through.
    if (ovReturnCode rc = checkPointer(site, buf))
      return rc;
    if (ovReturnCode rc = checkBuffer(site, buf, buf_len))
      return rc;
    std::shared_ptr<String> text;
    if (ovReturnCode rc = checkString(site, string, text))
      return rc;
    writeBuffer(site, text->utf16(), text->length(), buf, buf_len);
    return OV_API_RC_OK;
  });
}

ovReturnCode ovStringWriteBuffer(ovStringHandle string, char* buf, int32_t buf_len)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkBuffer(site, buf, buf_len))
      return rc;
    std::shared_ptr<String> text;
    if (ovReturnCode rc = checkString(site, string, text))
      return rc;
    // A null buffer got here with a zero length, so there is nothing to write, but the handle has
    // been checked all the same.
    if (!buf)
      return OV_API_RC_OK;
    // The converted text needs a name, because writeBuffer reads through its data pointer. The
    // length passed on is that of the converted text.
    const std::string latin1 = text->toStdString();
    writeBuffer(site, latin1.data(), static_cast<std::int32_t>(latin1.size()), buf, buf_len);
    return OV_API_RC_OK;
  });
}

// Hands out the pointer from utf16() without copying into a client buffer. The length is one more
// than the text's, so 3 gives 4, the size with which ovStringWriteBufferW fits the whole text.
ovReturnCode ovStringGetBufferW(ovStringHandle string, const ovChar16** buf, int32_t* buf_len)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    std::shared_ptr<String> text;
    if (ovReturnCode rc = checkString(site, string, text))
      return rc;
    // The cast to const void* lets two pointers of different types share one list. Both are
    // checked before either is written.
    for (const void* out : {static_cast<const void*>(buf), static_cast<const void*>(buf_len)})
      if (ovReturnCode rc = checkPointer(site, out))
        return rc;
    *buf = text->utf16();
    *buf_len = text->length() + 1;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovStringReadBufferW(ovStringHandle string, const ovChar16* buf, int32_t buf_len)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkBuffer(site, buf, buf_len))
      return rc;
    std::shared_ptr<String> text;
    if (ovReturnCode rc = checkString(site, string, text))
      return rc;
    // The text ends at the first zero or at buf_len, whichever comes first. A null buffer, or one
    // that starts with a zero, empties the string.
    const int length = buf ? textLength(buf, buf_len) : 0;
    *text = length ? String(buf, length) : String();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovStringReadBuffer(ovStringHandle string, const char* buf, int32_t buf_len)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkBuffer(site, buf, buf_len))
      return rc;
    std::shared_ptr<String> text;
    if (ovReturnCode rc = checkString(site, string, text))
      return rc;
    // The length may count the closing zero, as ovTimeToString does when it passes size() + 1:
    // textLength stops at that zero, so it does not become part of the text.
    const int length = buf ? textLength(buf, buf_len) : 0;
    *text = length ? String::fromAscii(buf, length) : String();
    return OV_API_RC_OK;
  });
}

} // extern "C"
