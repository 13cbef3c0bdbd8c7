#pragma once
// The 32-bit result codes of the media stages, with the values Windows gives
// them, and the one way system errors become such codes. A code with its top
// bit set is a failure; S_OK and the VFW_S_ codes are successes.

#include <cstdint>

namespace DirectShow {

using HRESULT = std::int32_t;

namespace Private {
constexpr HRESULT hresult(std::uint32_t value) noexcept { return static_cast<HRESULT>(value); }
} // namespace Private

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = Private::hresult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = Private::hresult(0x80004002u);
inline constexpr HRESULT E_POINTER = Private::hresult(0x80004003u);
inline constexpr HRESULT E_FAIL = Private::hresult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = Private::hresult(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = Private::hresult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = Private::hresult(0x80070057u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = Private::hresult(0x80040154u);
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
/// Pin connection refusals.
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = Private::hresult(0x80040204u);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = Private::hresult(0x80040207u);
/// Win32 errors as results: file not found, path not found, access denied, busy.
inline constexpr HRESULT HRESULT_FILE_NOT_FOUND = Private::hresult(0x80070002u);
inline constexpr HRESULT HRESULT_PATH_NOT_FOUND = Private::hresult(0x80070003u);
inline constexpr HRESULT HRESULT_ACCESS_DENIED = Private::hresult(0x80070005u);
inline constexpr HRESULT HRESULT_BUSY = Private::hresult(0x800700AAu);
/// Win32 "element not found" and "property set not found" as results.
inline constexpr HRESULT HRESULT_NOT_FOUND = Private::hresult(0x80070490u);
inline constexpr HRESULT HRESULT_SET_NOT_FOUND = Private::hresult(0x80070492u);
/// The code of any other errno e is kErrnoResultBase | e.
inline constexpr std::uint32_t kErrnoResultBase = 0xA0000000u;

constexpr bool SUCCEEDED(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) noexcept { return hr < 0; }

namespace Private {

/// The result of a failed system call: ENOENT 0x80070002, ENOTDIR 0x80070003, EACCES
/// 0x80070005, EBUSY 0x800700AA, ENOMEM E_OUTOFMEMORY, EINVAL E_INVALIDARG, any other errno e
/// 0xA0000000 | e. ENOENT on a path whose folder is missing also gives 0x80070003: pass
/// the path for that test.
HRESULT hresultFromErrno(int error, const char* path = nullptr);

} // namespace Private

} // namespace DirectShow
