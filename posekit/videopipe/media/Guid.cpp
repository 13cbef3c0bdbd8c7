/*
 * Turns identifiers into text, either as four characters or in braced hexadecimal form.
 */
#include "posekit/videopipe/media/Guid.h"

#include <cstdio>

namespace DirectShow {

std::string fourccText(const GUID& guid)
{
  if (!isFourccGuid(guid))
    return "None";
  std::string text(4, ' ');
  // Lowest byte first, the reverse of makeFourcc: for 0x32595559 this gives "YUY2".
  for (int i = 0; i < 4; ++i)
    text[static_cast<std::size_t>(i)] = static_cast<char>((guid.Data1 >> (8 * i)) & 0xFFu);
  return text;
}

std::string guidToString(const GUID& guid)
{
  // The text is 38 characters long, plus the terminating null.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

} // namespace DirectShow
