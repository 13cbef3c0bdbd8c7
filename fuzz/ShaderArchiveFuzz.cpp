// Feeds arbitrary bytes to the shader archive reader and asks for the text in
// both encodings. Any input must end in a text or none, never a crash, a read
// outside the input or an allocation above the reader's cap.
//
// Seeds: ShaderArchiveSeeds/ (archives of one 8-bit and one UTF-16 shader of
// ours, an empty entry, characters beyond Latin-1).

#include "parallaxa/ShaderResource.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  parallaxa::ShaderText text = parallaxa::readShaderArchive(data, size);
  if (text.empty())
    return 0;
  if (text.storedBytes().size() > parallaxa::kMaxShaderTextSize)
    __builtin_trap();
  const char* ansi = text.ansi();
  if (ansi == nullptr || std::strlen(ansi) > text.ansiLength())
    __builtin_trap();
  if (text.utf16() == nullptr)
    __builtin_trap();
  return 0;
}
