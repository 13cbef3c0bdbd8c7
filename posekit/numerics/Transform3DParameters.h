#pragma once
// The plain record of a 3-D pose, a unit rotation quaternion and a
// translation as seven doubles, and its XML document.

#include "posekit/foundation/String.h"

namespace ov::geom {

/// rw, rx, ry, rz (the rotation quaternion, scalar first) and tx, ty, tz
/// (the translation). The default is the identity. A unit quaternion is not
/// enforced here; turning the record into a rotation applies the unit test.
class Transform3DParameters
{
public:
  Transform3DParameters() = default;
  Transform3DParameters(double rw, double rx, double ry, double rz, double tx, double ty,
                        double tz)
      : _rw(rw), _rx(rx), _ry(ry), _rz(rz), _tx(tx), _ty(ty), _tz(tz)
  {
  }

  double rw() const noexcept { return _rw; }
  double rx() const noexcept { return _rx; }
  double ry() const noexcept { return _ry; }
  double rz() const noexcept { return _rz; }
  double tx() const noexcept { return _tx; }
  double ty() const noexcept { return _ty; }
  double tz() const noexcept { return _tz; }
  void setRw(double v) noexcept { _rw = v; }
  void setRx(double v) noexcept { _rx = v; }
  void setRy(double v) noexcept { _ry = v; }
  void setRz(double v) noexcept { _rz = v; }
  void setTx(double v) noexcept { _tx = v; }
  void setTy(double v) noexcept { _ty = v; }
  void setTz(double v) noexcept { _tz = v; }

private:
  double _rw = 1.0, _rx = 0.0, _ry = 0.0, _rz = 0.0;
  double _tx = 0.0, _ty = 0.0, _tz = 0.0;
};

/// Reads the XML document in fileName into parameters.
///
/// The root `Transform3DParameters` carries schemaVersion "major.minor"
/// (major below 2) and holds tx, ty, tz, rw, rx, ry, rz in that order. In a
/// version 1.0 document an unknown element is an error; later 1.x versions
/// ignore unknown elements.
/// Throws ov::exception::LoadException (1102) on any failure and leaves
/// parameters unchanged.
void load(const ov::string::String& fileName, Transform3DParameters& parameters);

/// Writes parameters as a version 1.0 document to fileName.
/// Throws ov::exception::SaveException (1103) when the file cannot be opened
/// or written.
void save(const ov::string::String& fileName, const Transform3DParameters& parameters);

} // namespace ov::geom
