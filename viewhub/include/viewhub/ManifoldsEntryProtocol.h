#pragma once
// The tracking server's interface on the D-Bus session bus, shared by the
// server (ViewHub) and its client (the stereo display library).
//
// One object serves every client of the user's session: the well-known name
// kServiceName, the object kObjectPath, the interface kInterfaceName. The
// methods are named and ordered as kMethods lists them.
//
// Wire form:
// - a request carries the method's plain arguments only; the values a method
//   writes travel in its reply;
// - every reply begins with the method's HRESULT as an int32, followed by
//   the values it writes, in their order;
// - long and int are int32, unsigned long and unsigned int uint32, float a
//   D-Bus double (a double holds every float exactly; both sides convert
//   back to float);
// - VXCameraInfo answers the six floats of the head (x, y, z in millimetres,
//   the rotations about x, y and z in radians) and nothing else: the record's
//   size field and its five data records stay with the client;
// - the bus checks every message's signature against the method's: a request
//   of an unknown method or another signature gets the bus's own error reply
//   and never reaches a method.
//
// kMethods lists the methods with the signatures of their requests and
// replies.
//
// VXAddPID registers the calling process as the bus reports it; its argument
// is only compared with that.
//
// Users are counted per client connection: a connection's VXCloseCamera ends
// one of its own VXInitCamera starts and nothing else, and its starts end when
// it leaves the bus. VXGetUserNum answers their sum.
//
// Setters refuse values that are not finite or lie outside the float range
// with kE_INVALIDARG and keep the value they had (VXSetWindowsPos likewise
// for its rectangle).
//
// Activation: the session service file kServiceFileName names the server
// program; the bus starts it at the first call to the name. The server owns
// the name alone (a second server exits), ends after a teardown or on SIGTERM
// or SIGINT (taking a run down first), and ends by itself 5 s after the last
// connection that called it left the bus while no tracking run exists (or
// 5 s after it started, when none called).
//
// Header only, no dependencies: plain constants.

#include <array>
#include <cstdint>
#include <string_view>

namespace viewhub::protocol {

inline constexpr std::string_view kServiceName = "ViewHub.VXManifoldsEntry";
inline constexpr std::string_view kObjectPath = "/VXManifoldsEntry";
inline constexpr std::string_view kInterfaceName = "ViewHub.IVXManifoldsEntry";
/// The session service file, in a "dbus-1/services" folder of the bus.
inline constexpr std::string_view kServiceFileName = "ViewHub.VXManifoldsEntry.service";

/// One method: its name and the D-Bus signatures of its request and of the
/// values its reply carries after the HRESULT.
struct MethodForm
{
  std::string_view name;
  std::string_view request;
  std::string_view reply;
};

/// The methods in slot order; a method's index is its slot number.
inline constexpr std::array<MethodForm, 34> kMethods = {{
    {"VXInitCamera", "", ""},
    {"VXInitComIC", "", ""},
    {"VXGetTrackState", "", "i"},
    {"VXGetCameraFPS", "", "u"},
    {"VXRestTracking", "", ""},
    {"VXCameraInfo", "", "dddddd"},
    {"VXSetWindowsPos", "ddddi", ""},
    {"VXCloseCamera", "", ""},
    {"VXClosedIC", "", ""},
    {"VXSetAngle", "d", ""},
    {"VXSetFocus", "d", ""},
    {"VXSetNear", "d", ""},
    {"VXSetFar", "d", ""},
    {"VXSetFlat", "i", ""},
    {"VXSetXoffAddcom", "d", ""},
    {"VXSetFixedPointcom", "i", ""},
    {"VXSetEcoStatecom", "i", ""},
    {"VXSetShowTrackWindowcom", "i", ""},
    {"VXGetICStatecom", "", "i"},
    {"VXGetShowTrackWindowcom", "", "i"},
    {"VXGetICVersioncom", "", "i"},
    {"VXGetEcoStatecom", "", "i"},
    {"VXGetFixedPointcom", "", "i"},
    {"VXGetAngle", "", "d"},
    {"VXGetFocus", "", "d"},
    {"VXGetNear", "", "d"},
    {"VXGetFar", "", "d"},
    {"VXGetFlat", "", "i"},
    {"VXGetUserNum", "", "i"},
    {"VXGetAlive", "", "i"},
    {"VXGetXoffAddcom", "", "d"},
    {"VXGetAutoStereo", "", "i"},
    {"VXSetAutoStereo", "i", ""},
    {"VXAddPID", "u", ""},
}};

/// The method of that name; null for none.
constexpr const MethodForm* methodForm(std::string_view name)
{
  for (const MethodForm& m : kMethods)
    if (m.name == name)
      return &m;
  return nullptr;
}

/// What VXGetAlive writes: a server that answers anything else is not this one.
inline constexpr std::int32_t kAliveValue = 0x56584842;

/// The HRESULTs the two sides use.
inline constexpr std::int32_t kS_OK = 0;
inline constexpr std::int32_t kE_NOTIMPL = std::int32_t(0x80004001u);
inline constexpr std::int32_t kE_FAIL = std::int32_t(0x80004005u);
/// A setter's value that is not finite or lies outside the float range.
inline constexpr std::int32_t kE_INVALIDARG = std::int32_t(0x80070057u);
/// VXAddPID with the client list full of processes of their own.
inline constexpr std::int32_t kE_OUTOFMEMORY = std::int32_t(0x8007000Eu);
/// A call that failed in transport: no reply, a reply of another form, a
/// time-out or a bus that went away.
inline constexpr std::int32_t kServerUnavailable = std::int32_t(0x800706BAu);

/// The server's registration identifiers as the Windows server published
/// them, for reference: the bus names above replace them.
inline constexpr std::string_view kAppId = "{5AB1CDA6-35C5-421A-8700-C63B89CC1CE1}";
inline constexpr std::string_view kClassId = "{D5E47E97-6EA6-4A9D-8A28-3E4B22967795}";
inline constexpr std::string_view kInterfaceId = "{C9C9C243-BA1D-483B-B7C4-32611E429D93}";
inline constexpr std::string_view kTypeLibraryId = "{37FBC333-68E3-4804-AD31-57CD61FAAA0E}";
inline constexpr std::string_view kVersionIndependentProgId = "ViewHub.VXManifoldsEntry";
inline constexpr std::string_view kProgId = "ViewHub.VXManifoldsEntry.1";

} // namespace viewhub::protocol
