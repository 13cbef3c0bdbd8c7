/*
 * Builds and checks camera descriptions. Construction picks the starting format and fills in a
 * missing field of view from a table keyed by model name. setApproxHFOV feeds that same table, so
 * a value set on one description can reach others built later. The factory applies isValid before
 * it accepts a caller's description.
 */
#include "posekit/cameras/CameraInstanceInfo.h"

#include "posekit/cameras/detail/CameraFovTable.h"
#include "posekit/diagnostics/ProgramError.h"

namespace CameraPack {

CameraInstanceInfo::CameraInstanceInfo() = default;

CameraInstanceInfo::CameraInstanceInfo(const std::string& typeName, int instanceIndex,
                                       const ov::string::String& modelName,
                                       const std::vector<VideoFormat>& formats,
                                       const ov::string::String& lensParamsFile,
                                       const ov::string::String& extrinsicsFile, float approxHFOV)
    : _typeName(typeName), _instanceIndex(instanceIndex), _modelName(modelName),
      _possibleFormats(formats), _lensParamsFile(lensParamsFile), _extrinsicsFile(extrinsicsFile),
      _approxHFOV(approxHFOV)
{
  unsigned int index = 0;
  _preferredFormat = VideoFormat::findPreferredFormat(_possibleFormats, index, false, 20.0, 60.0, 60.0);
  _preferredFormatIndex = static_cast<int>(index);
  // The lookup has to come before the postcondition, which a negative value would fail.
  if (_approxHFOV < 0.0f)
    _approxHFOV = approxHFOVFromTable(_modelName);
  DEBUG_POSTCONDITION(approxHFOVValid());
}

void CameraInstanceInfo::setPreferredFormatIndex(int format_index)
{
  DEBUG_PRECONDITION(format_index >= 0);
  if (format_index >= static_cast<int>(_possibleFormats.size()))
    Debug::Private::raiseContractFailure("Precondition failure: ",
                                         "format_index < (int)_possible_formats.size()",
                                         DEBUG_CODE_LOCATION);
  // Index and format change together, after the checks above, so the preferred format stays equal
  // to the list entry at its index.
  _preferredFormatIndex = format_index;
  _preferredFormat = _possibleFormats[static_cast<std::size_t>(format_index)];
}

void CameraInstanceInfo::setApproxHFOV(float degrees)
{
  _approxHFOV = degrees;
  detail::recordFov(_modelName, degrees);
}

bool CameraInstanceInfo::approxHFOVValid() const noexcept
{
  // Both comparisons are false for NaN, so that counts as invalid too.
  return _approxHFOV > 0.0f && _approxHFOV < 180.0f;
}

bool CameraInstanceInfo::isValid() const
{
  if (_instanceIndex < -1 || _typeName.empty() || _modelName.isEmpty())
    return false;
  // A named lens file is enough even with a field of view of 0; whether it loads shows only when a
  // camera is made.
  if (_lensParamsFile.isEmpty())
    return approxHFOVValid();
  return true;
}

float CameraInstanceInfo::approxHFOVFromTable(const ov::string::String& modelName)
{
  return detail::tableFov(modelName);
}

} // namespace CameraPack
