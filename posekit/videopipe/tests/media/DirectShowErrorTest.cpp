/*
 * Checks how result codes and errno values become exceptions and readable text. A failing code
 * goes through checkDirectShowError, which chooses the exception type and puts the code's text in
 * the details; errno values are first turned into result codes by hresultFromErrno, so both kinds
 * end in the same text function.
 */
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/tests/media/MediaTestSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace DirectShow::Private {
namespace {

std::string text(HRESULT hr) { return directShowErrorText(hr).toStdString(); }

TEST(DirectShowErrorTest, PathNotFoundIsItsOwnError)
{
  // The order of the handlers matters: DirectShowException is caught first, so the test also fails
  // if the path error is merely derived from it.
  try {
    checkDirectShowError(HRESULT_PATH_NOT_FOUND, "Failed to save graph file: ", DEBUG_CODE_LOCATION);
    FAIL();
  } catch (const DirectShowException&) {
    FAIL() << "a path-not-found code raised DirectShowError";
  } catch (const PathNotFoundException& error) {
    EXPECT_EQ(error.title(), "IO::PathNotFound");
    EXPECT_EQ(error.message(), "Failed to save graph file: ");
    EXPECT_EQ(error.details(), "HRESULT 0x80070003 (The system cannot find the path specified.)");
  }
  const std::string details = posekit::test::expectError<DirectShowException>(
      [] { checkDirectShowError(E_FAIL, "Failed to run graph: ", DEBUG_CODE_LOCATION); },
      "Failed to run graph: ");
  EXPECT_EQ(details, "HRESULT 0x80004005 (Unspecified error.)");
}

TEST(DirectShowErrorTest, TextsOfTheTableTheSystemAndUnknownCodes)
{
  EXPECT_EQ(text(E_FAIL), "HRESULT 0x80004005 (Unspecified error.)");
  EXPECT_EQ(text(S_OK), "HRESULT 0x0 (The operation completed successfully.)");
  // Success codes are printed too, without leading zeros. Only the start of this text is compared.
  EXPECT_EQ(text(VFW_S_PARTIAL_RENDER).substr(0, 19), "HRESULT 0x40242 (So");

  // EIO is 5 and has no Win32 counterpart here, so it is put in the low bits of 0xA0000000. The
  // text function takes it out again and asks strerror.
  const HRESULT io = hresultFromErrno(EIO);
  EXPECT_EQ(static_cast<std::uint32_t>(io), 0xA0000005u);
  EXPECT_EQ(text(io), std::string("HRESULT 0xA0000005 (") + std::strerror(EIO) + ")");
  // A Win32-facility code outside our table takes the system's text of its errno.
  EXPECT_EQ(text(HRESULT_ACCESS_DENIED), std::string("HRESULT 0x80070005 (") + std::strerror(EACCES) + ")");

  // A code found neither in the table nor as an errno still gives its number.
  EXPECT_EQ(text(Private::hresult(0x87654321u)), "HRESULT 0x87654321 (unknown)");
  // Never sign-extended, upper-case digits.
  EXPECT_EQ(text(HRESULT_PATH_NOT_FOUND).substr(0, 18), "HRESULT 0x80070003");
  EXPECT_EQ(text(E_UNEXPECTED).substr(0, 18), "HRESULT 0x8000FFFF");
}

TEST(DirectShowErrorTest, ValueFormPutsTheValueFirst)
{
  const std::string details = posekit::test::expectError<DirectShowException>(
      [] { checkDirectShowError(E_FAIL, "Failed to seek to frame number: ", "120", DEBUG_CODE_LOCATION); },
      "Failed to seek to frame number: ");
  // rfind with position 0 tests for a prefix: the value, a space, then the usual code text.
  EXPECT_EQ(details.rfind("120 HRESULT 0x", 0), 0u) << details;
}

TEST(DirectShowErrorTest, SystemErrorsEnterThroughOneFunction)
{
  // An errno with a Win32 counterpart gets that code under 0x8007; ENOSPC shows the fallback, its
  // own number combined with 0xA0000000.
  struct Case
  {
    int error;
    std::uint32_t code;
  } cases[] = {{ENOENT, 0x80070002u}, {ENOTDIR, 0x80070003u}, {EACCES, 0x80070005u},
               {EBUSY, 0x800700AAu},  {ENOMEM, 0x8007000Eu},  {EINVAL, 0x80070057u},
               {ENOSPC, 0xA0000000u | ENOSPC}};
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<std::uint32_t>(hresultFromErrno(c.error)), c.code) << c.error;
  // ENOENT on a path whose folder is missing is a missing path, not a missing file.
  EXPECT_EQ(hresultFromErrno(ENOENT, "/no/such/folder/file.grf"), HRESULT_PATH_NOT_FOUND);
  // Here the folder /tmp exists and only the file is missing, so the code stays file-not-found.
  EXPECT_EQ(hresultFromErrno(ENOENT, "/tmp/no-such-file.grf"), HRESULT_FILE_NOT_FOUND);
}

} // namespace
} // namespace DirectShow::Private
