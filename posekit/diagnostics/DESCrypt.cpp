#include "posekit/diagnostics/DESCrypt.h"

#include "posekit/diagnostics/ProgramError.h"

#include <crypto++/default.h>
#include <crypto++/filters.h>
#include <crypto++/hex.h>

#include <cstring>

namespace MatrixTool {

std::pair<const char*, std::size_t> DESCrypt::lookup(const char* name, const EmbeddedEntry* embed_vec)
{
  DEBUG_PRECONDITION(name != 0 && embed_vec != 0);
  for (const EmbeddedEntry* e = embed_vec; e->data != nullptr; ++e)
    if (e->name != nullptr && std::strcmp(e->name, name) == 0)
      return {e->data, e->length};
  return {nullptr, 0};
}

void DESCrypt::decrypt(const char* input_begin, std::size_t length, const char* pass_phrase,
                       std::string& output)
{
  DEBUG_PRECONDITION(input_begin != 0 && pass_phrase != 0);

  output.clear();
  // Two hexadecimal digits per byte; the salt, key check and MAC take the
  // first 64 digits' worth. A text shorter than that is not a valid one, but
  // must not make the reservation wrap around.
  if (length > 64) {
    output.reserve((length - 64) / 2);
  }

  // The filters own their attachments: the decoder frees the decryptor, which
  // frees the sink. The decoder wipes its buffer when destroyed.
  CryptoPP::HexDecoder decoder(new CryptoPP::LegacyDecryptorWithMAC(
      pass_phrase, new CryptoPP::StringSink(output), true));
  decoder.Put(reinterpret_cast<const CryptoPP::byte*>(input_begin), length, true);
  decoder.MessageEnd();
}

} // namespace MatrixTool
