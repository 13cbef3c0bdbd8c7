#pragma once
// The transport to the 3D camera's vendor extension unit: sets and gets of its
// controls (selectors) on one capture node, as HRESULTs.
//
// The unit answers one of two property sets; the first probe asks the usual
// one and falls back to the other when the camera answers "element not found"
// (0x80070492). A node that answers neither has no unit and is not the camera.
//
// Not thread-safe: the camera control library holds its lock around every
// sequence of operations.

#include <cstdint>
#include <string>

namespace irlink {

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
/// The system's "element not found", what a unit answers for a property set it lacks.
inline constexpr HRESULT kElementNotFound = static_cast<HRESULT>(0x80070492u);

/// The HRESULT of a system error number: ENOENT is "element not found",
/// every other error E_FAIL.
HRESULT hresultOfErrno(int error);

class ExtensionUnit
{
public:
  enum class Mode { None, KernelStreaming };

  /// The transport to the unit of the node; no property set is chosen yet.
  explicit ExtensionUnit(std::string nodePath);

  /// Chooses the property set: the first that answers a length query of the
  /// register address control. Fails when neither answers.
  HRESULT probe();

  HRESULT getLength(std::uint8_t selector, std::uint16_t& length);
  HRESULT set(std::uint8_t selector, std::uint16_t length, const std::uint8_t* bytes);
  HRESULT get(std::uint8_t selector, std::uint16_t length, std::uint8_t* buffer);

  Mode mode() const { return _mode; }
  /// Whether the unit answered only the second property set.
  bool usesSecondSet() const { return _secondSet; }
  const std::string& nodePath() const { return _nodePath; }

  /// The chip type: 100 until a camera is found, then 102 to 108.
  int chipType = 100;

private:
  std::string _nodePath;
  Mode _mode = Mode::None;
  bool _secondSet = false;
};

} // namespace irlink
