/*
 * Turns the exception being handled into text by rethrowing it and sorting it by type. With no
 * exception in flight, the bare throw would end the program through std::terminate.
 */
#include "posekit/facetrackers/detail/ErrorText.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/InternalException.h"

#include <exception>

namespace FaceTrackerPack::detail {

std::string currentErrorText()
{
  try {
    throw;
  } catch (const Debug::FatalProgramError& error) {
    return error.message();
  } catch (const ov::exception::InternalException& error) {
    return error.message().toStdString();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

} // namespace FaceTrackerPack::detail
