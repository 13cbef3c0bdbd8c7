#pragma once
// Private to posekit/facefeatures: the one form in which the feature model readers refuse
// what they read, LoadException "QDataStreamStatus : ReadCorruptData" located at the reader.

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/SourceLocation.h"

#include <QtCore/QDataStream>

namespace ov_ks_fsv2::kelp::detail {

/// Sets the status to ReadCorruptData (kept only while it is Ok) and throws the load failure.
[[noreturn]] inline void refuseStreamData(QDataStream& stream,
                                          const ov::exception::SourceLocation& location)
{
  stream.setStatus(QDataStream::ReadCorruptData);
  ov::io::detail::throwLoadFailed(stream, location);
}

} // namespace ov_ks_fsv2::kelp::detail
