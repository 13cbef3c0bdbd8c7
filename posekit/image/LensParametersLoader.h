#pragma once
// Reading lens parameters from files: the lens-parameter XML document, or a
// script that describes a whole transform chain.
//
// The document: a root "LensParameters" whose attribute "schemaVersion" is
// "major.minor" (two unsigned decimal numbers, major below 2), holding the
// twelve elements "fx", "fy", "ox", "oy", "skew", "k1", "k2", "k3", "k4",
// "k5" (doubles) and "cal_image_cols", "cal_image_rows" (decimal integers),
// each once and in this order. Elements are matched by their local name;
// the namespace is not checked. Another element is refused in a version 1.0
// document and ignored under any later 1.x version.
//
// Reentrant: every call reads its own file.

#include "posekit/foundation/String.h"
#include "posekit/image/LensParameters.h"

class QIODevice;

namespace ov::image::coords {

class ImageTransformChain;

/// A script when the file name's suffix (after its last ".") is exactly
/// "m", else an XML document.
LensParameters loadLensParameters(const ov::string::String& fileName);

/// Reads the document in the file.
/// throws: LoadException (1102) "Parse error: " + the element's name for an
/// element that has no place in a version 1.0 document, and "doLoadXML() -
/// Error parsing xml file." for every other refusal (a file that cannot be
/// read, a malformed, truncated or incomplete document, a bad version, a
/// value that does not convert, an element out of order, repeated or
/// missing). Nothing partial is returned.
LensParameters doLoadXML(const ov::string::String& fileName);
/// The same for a document read from an open device, to its end.
LensParameters doLoadXML(QIODevice& device);

/// The lens of the chain that the script in the file describes (see
/// matlab/MatlabImageTransformChainInitializer.h), as
/// lensParametersFromImageTransformChain gives it.
/// throws: the failures of io::matlab::initializeFromMatlabFile unchanged;
/// a LoadException with the TransformException of the conversion as its
/// cause.
LensParameters doLoadMatlabScript(const ov::string::String& fileName);

/// The lens of a chain: fx, fy, ox, oy and skew from its K; k1, k2 and k5
/// from the powers 2, 4 and 6 of its radial polynomial where it has them;
/// k3 = k4 = 0; a calibration size of 640 x 480 (a chain holds no image
/// size). The lists of the chain are not read.
/// throws: TransformException "ImageTransformChain did not contain a
/// projection transform", "ImageTransformChain contains unexpected
/// projection transform" (not a LinearProjectionTransform) or
/// "ImageTransformChain contains unexpected distortion transform" (not a
/// GenericDistortionTransform).
LensParameters lensParametersFromImageTransformChain(const ImageTransformChain& chain);

namespace detail {
/// lensParametersFromImageTransformChain for a chain read from a script: a
/// TransformException becomes a LoadException with it as its cause.
LensParameters lensParametersFromScriptChain(const ImageTransformChain& chain);
} // namespace detail

} // namespace ov::image::coords
