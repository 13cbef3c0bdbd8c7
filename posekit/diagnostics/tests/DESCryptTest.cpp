/*
 * Checks the deciphering of hex text made by Crypto++'s legacy encryptor with MAC, and the lookup
 * of embedded entries by name. The tests encipher their own input with encipher(), then pass the
 * text, its length and a phrase to decrypt(), which fills an output string. Altered or shortened
 * text and a wrong phrase must raise Crypto++ exceptions, while null arguments raise
 * Debug::FatalProgramError. The result of lookup() has the form that decrypt() takes, an address
 * and a length.
 */
#include "posekit/diagnostics/DESCrypt.h"

#include "posekit/diagnostics/ProgramError.h"

#include <crypto++/default.h>
#include <crypto++/filters.h>
#include <crypto++/hex.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace des_crypt_test {

// Builds the counterpart of decrypt(): the source pumps the whole text through the encryptor and
// the hex encoder into hex before its constructor returns. Filters made with new belong to the one
// they are attached to, so nothing is deleted here.
std::string encipher(const std::string& plain, const char* pass_phrase)
{
  std::string hex;
  CryptoPP::StringSource source(
      plain, true,
      new CryptoPP::LegacyEncryptorWithMAC(pass_phrase, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex))));
  return hex;
}

const char kPhrase[] = "model pass phrase";

TEST(DESCryptTest, RoundTripReplacesOldOutput)
{
  // The third text needs its length, 7 + 1 + 8 = 16, because a string built from the literal alone
  // would stop at the nul. The empty text and the 5000 bytes cover both ends of the size range.
  for (const std::string& plain : {std::string(), std::string("x"), std::string("a model\0with nul", 16),
                                  std::string(5000, '\x7f')}) {
    std::string hex = encipher(plain, kPhrase);
    // Starts filled, so that appending to the output, or leaving it alone for the empty text,
    // would show.
    std::string output = "old contents";
    MatrixTool::DESCrypt::decrypt(hex.data(), hex.size(), kPhrase, output);
    EXPECT_EQ(output, plain);
  }
}

TEST(DESCryptTest, NonHexCharactersAreSkipped)
{
  std::string hex = encipher("plain bytes", kPhrase);
  std::string spaced;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    spaced += hex[i];
    // Breaks the text after each 16 digits, first after index 15. The length passed on counts the
    // line ends too.
    if (i % 16 == 15) {
      spaced += "\r\n";
    }
  }
  std::string output;
  MatrixTool::DESCrypt::decrypt(spaced.data(), spaced.size(), kPhrase, output);
  EXPECT_EQ(output, "plain bytes");
}

TEST(DESCryptTest, WrongPassPhraseRaisesWithoutShowingIt)
{
  std::string hex = encipher("secret model", kPhrase);
  std::string output;
  try {
    MatrixTool::DESCrypt::decrypt(hex.data(), hex.size(), "not the phrase", output);
    FAIL() << "decrypted with a wrong pass phrase";
  } catch (const CryptoPP::KeyBadErr& error) {
    // The error text may end up in a log, so it must not repeat the phrase it was given.
    EXPECT_EQ(std::string(error.what()).find("not the phrase"), std::string::npos);
  }
}

TEST(DESCryptTest, EveryAlteredDigitRaises)
{
  const std::string plain(40, 'm');
  const std::string hex = encipher(plain, kPhrase);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    std::string altered = hex;
    // Gives a different digit in every case, 0 becoming 1 and all others 0, and it stays valid
    // hex, so it is not skipped.
    altered[i] = altered[i] == '0' ? '1' : '0';
    std::string output;
    // The key check, the MAC check or (in the last block) the padding check
    // fails; never are wrong bytes handed out.
    EXPECT_THROW(MatrixTool::DESCrypt::decrypt(altered.data(), altered.size(), kPhrase, output),
                 CryptoPP::Exception)
        << "digit " << i;
  }
}

TEST(DESCryptTest, ShortOrTruncatedTextRaisesInsteadOfReservingHugely)
{
  const std::string hex = encipher("abc", kPhrase);
  // An odd length such as 63 ends in the middle of a byte, and the last one drops exactly one byte
  // from the end.
  for (std::size_t length : {std::size_t(0), std::size_t(10), std::size_t(63), hex.size() - 2}) {
    std::string output;
    EXPECT_THROW(MatrixTool::DESCrypt::decrypt(hex.data(), length, kPhrase, output), CryptoPP::Exception)
        << "length " << length;
    // Unsigned subtraction from too short a length would wrap to a huge size; the small capacity
    // shows that none was reserved.
    EXPECT_LT(output.capacity(), 1000u);
  }
}

TEST(DESCryptTest, NullArgumentsAreFatal)
{
  std::string output;
  try {
    MatrixTool::DESCrypt::decrypt(nullptr, 0, kPhrase, output);
    FAIL();
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "Fatal Error");
    EXPECT_EQ(error.message(), "Precondition failure: input_begin != 0 && pass_phrase != 0");
    EXPECT_EQ(error.details(), "input_begin != 0 && pass_phrase != 0");
  }
  // The input is not null here, so only the missing phrase can cause the error.
  EXPECT_THROW(MatrixTool::DESCrypt::decrypt("00", 2, nullptr, output), Debug::FatalProgramError);
}

} // namespace des_crypt_test

namespace des_crypt_test {

TEST(DESCryptTest, LookupFindsTheFirstEntryOfTheName)
{
  static const char a[] = "0011";
  static const char b[] = "22334455";
  static const char c[] = "66";
  // No entry count is passed to lookup(), so the row of nulls marks the end of the table. Two rows
  // share a name on purpose.
  const MatrixTool::EmbeddedEntry table[] = {
      {4, a, "faceshapemodel.bin"}, {8, b, "headshapemodel.bin"}, {2, c, "headshapemodel.bin"},
      {0, nullptr, nullptr}};
  EXPECT_EQ(MatrixTool::DESCrypt::lookup("headshapemodel.bin", table),
            std::make_pair(static_cast<const char*>(b), std::size_t{8}));
  EXPECT_EQ(MatrixTool::DESCrypt::lookup("faceshapemodel.bin", table).first, a);
  // Names are compared whole: the name without its extension finds nothing and gives a null
  // address with length 0.
  EXPECT_EQ(MatrixTool::DESCrypt::lookup("faceshapemodel", table),
            std::make_pair(static_cast<const char*>(nullptr), std::size_t{0}));

  // The unary plus turns both lambdas into plain function pointers; without it their types would
  // differ and could not share one list.
  for (const auto& call : {+[](const MatrixTool::EmbeddedEntry* t) { (void)MatrixTool::DESCrypt::lookup(nullptr, t); },
                           +[](const MatrixTool::EmbeddedEntry*) { (void)MatrixTool::DESCrypt::lookup("x", nullptr); }}) {
    try {
      call(table);
      ADD_FAILURE() << "accepted";
    } catch (const Debug::FatalProgramError& e) {
      EXPECT_EQ(e.message(), "Precondition failure: name != 0 && embed_vec != 0");
    }
  }
  // A missing entry's null address is refused by the decipher routine.
  std::string out;
  const auto missing = MatrixTool::DESCrypt::lookup("none", table);
  EXPECT_THROW(MatrixTool::DESCrypt::decrypt(missing.first, missing.second, "p", out),
               Debug::FatalProgramError);
}

} // namespace des_crypt_test
