#pragma once
// Deciphering of the model texts embedded in the library: hexadecimal text
// enciphered with a pass phrase (DES-EDE2 with an HMAC-SHA1 check, Crypto++'s
// legacy pass-phrase format) back to the model's plain bytes.
//
// Reentrant: each call builds and destroys its own pipeline.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace MatrixTool {

/// One entry of a table of embedded enciphered texts; a null data address ends the table.
struct EmbeddedEntry {
  std::uint32_t length;
  const char* data;
  const char* name;
};

class DESCrypt {
public:
  /// The data address and length of the first entry named name (byte-wise comparison) in
  /// the table, which ends with a null data address; (null, 0) when there is none.
  /// - requires: "name != 0 && embed_vec != 0" (Debug::FatalProgramError).
  static std::pair<const char*, std::size_t> lookup(const char* name,
                                                    const EmbeddedEntry* embed_vec);

  /// Deciphers `length` characters of hexadecimal text at `input_begin` with
  /// `pass_phrase` into `output` (cleared first). Characters that are not
  /// hexadecimal digits are skipped.
  /// - requires: input_begin and pass_phrase are not null (else
  ///   Debug::FatalProgramError).
  /// - A wrong pass phrase raises CryptoPP::KeyBadErr, damaged text
  ///   CryptoPP::MACBadErr (or, for a damaged last block, a padding error);
  ///   `output` then holds what was written before. The
  ///   pass phrase appears in no message.
  static void decrypt(const char* input_begin, std::size_t length, const char* pass_phrase,
                      std::string& output);
};

} // namespace MatrixTool
