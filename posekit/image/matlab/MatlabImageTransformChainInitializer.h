#pragma once
// A camera's whole transform chain from a script (see
// MatlabParseEventHandler.h for the language).
//
// Every variable named destination_Type_source is one transform from frame
// source to frame destination ("_" runs count as one, so "u__K_c" is
// "u_K_c"); its assignments, whole or to its parts ("p_D_u.A"), give its
// values in script order. The frames, in the chain's order:
//
//   w  world                    c  camera
//   u  undistorted image        p  the image the lens gives (the chain's l)
//   l  the image after the 2-D transforms (the chain's pixels p)
//
// So the script's p and l are the chain's l and p: a script names them as
// the calibration files always have, and only their order counts here.
//
// Transform types:
//
//   H         HomographyTransform            (identity before its values)
//   DistPoly  DistortionPolynomialTransform  (the polynomial 1)
//   D         GenericDistortionTransform     (identity homographies, polynomial 1)
//   RT        EuclideanTransform3D           (identity)
//   K         LinearProjectionTransform      (identity)
//
// Any other variable is ignored, and so is a transform that lies on none of
// the chain's four sections: the 3-D transforms from w to c, one projection
// from c to u (or to p when there is no distortion), one distortion from u
// to p, and the 2-D transforms from p to l, each section a single path.
//
//   u_K_c = [800 0 320; 0 800 240; 0 0 1];
//   p_D_u.A = [0.00125 0 -0.4; 0 0.00125 -0.3; 0 0 1];   % to normalised
//   p_D_u.poly = [1 0 -0.2];
//   p_D_u.B = [800 0 320; 0 800 240; 0 0 1];              % back to pixels
//   l_H_p = [2 0 0; 0 2 0; 0 0 1];
//
// Bound to one thread.

#include "posekit/image/matlab/MatlabTransformInitializer.h"

#include "posekit/foundation/String.h"

#include <QStringList>

#include <array>
#include <map>
#include <memory>

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov::image::coords::io::matlab {

/// The transform type names, in the order in which a variable's type is
/// compared with them.
inline constexpr std::array<const char*, 5> kTransformTypeNames{"H", "DistPoly", "D", "RT", "K"};

/// A new transform of the type's kind (see the table above), in its
/// initial state.
/// throws: LoadException "MatlabImageTransformChainInitializer -
/// constructFromStringRep() - unrecognised transform type: " + type for a
/// type that is none of kTransformTypeNames.
std::unique_ptr<CoordTransformInterface> newTransformFromTypeName(const QString& type);

/// Reads the file's script into chain, which is emptied first; the chain
/// holds what the script gave, or stays empty when initialize fails.
/// throws: as matlabreadingutils::fileContentString before the chain is
/// touched; as MatlabImageTransformChainInitializer::initialize.
void initializeFromMatlabFile(const ov::string::String& fileName, ImageTransformChain& chain);

class MatlabImageTransformChainInitializer final : public MatlabTransformInitializer
{
public:
  /// Adds the script's transforms to transform when it is an
  /// ImageTransformChain: the 2-D transforms at the pixel end in their
  /// order from p, the distortion, the projection and the 3-D transforms at
  /// the world end, keeping their order from w. A failure changes nothing.
  /// throws: LoadException, each message starting
  /// "MatlabImageTransformChainInitializer::initialize() - ":
  ///  "parsing error" (no script);
  ///  "pixel image coordinate frame found, but no local image coordinate frame",
  ///  "local image coordinate frame found, but no pixel image coordinate frame",
  ///  "undistorted image coordinate frame found, but no pixel image coordinate frame",
  ///  "projection and distortion transforms found, but projection does not
  ///  map to undistorted coordinate frame",
  ///  "world coordinate frame found, but no camera coordinate frame",
  ///  "camera coordinate frame found, but no world coordinate frame",
  ///  "A single distortion transform  was expected",
  ///  "A single projection transform  was expected";
  /// LoadException starting "MatlabImageTransformChainInitializer - ":
  ///  "extractSubChain() - more than one transform found with src
  ///  coordinate frame: " + frame, "extractSubChain() - unexepcted transform",
  ///  "constructFromStringRep() - unrecognised transform type: " + type,
  ///  "constructFromStringRep() - transform is the wrong type for its
  ///  position in the chain: " + type;
  /// the preconditions "dstExists(transform_string_list,dst)" and
  /// "srcExists(transform_string_list,src)" for a section that the frames
  /// name but cannot end (a projection to u without a distortion); and the
  /// failures of the transforms' initializers.
  void initialize(const QString& text, CoordTransformInterface& transform) override;

  /// requires: "_current_variable_name.isEmpty()".
  void variableNameSlotFunction(const QString& name);
  /// requires: "!str.isEmpty()", "!_current_variable_name.isEmpty()".
  void assignmentSlotFunction(const QString& str);

private:
  std::map<QString, QStringList> _variable_assignments;
  QString _current_variable_name;
};

} // namespace ov::image::coords::io::matlab
