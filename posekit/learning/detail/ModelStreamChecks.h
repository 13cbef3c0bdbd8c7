#pragma once
// Private to posekit/learning: the checks every model reader of the learning
// layer makes on its stream, so that each refusal has the one form model
// owners catch: LoadException (1102, "File load failed") with the details
// "QDataStreamStatus : " and the stream's status name, located at the reader
// that refused.

#include "posekit/foundation/SourceLocation.h"

#include <QtCore/QtGlobal>

#include <initializer_list>

class QDataStream;

namespace ov::learning::detail {

/// Throws the load error for the stream's present status, located at `location`.
[[noreturn]] void throwLoadFailed(const QDataStream& stream,
                                  const ov::exception::SourceLocation& location);

/// Throws the load error when the stream's status is not Ok.
void requireStreamOk(const QDataStream& stream, const ov::exception::SourceLocation& location);

/// Refuses a value that was read: sets the status to ReadCorruptData (which takes effect only
/// while the status is Ok) and throws the load error.
[[noreturn]] void refuseStreamData(QDataStream& stream,
                                   const ov::exception::SourceLocation& location);

/// Reads an object's leading version (quint32, a checked read) and refuses every version that
/// `accepted` does not name, before anything else of the object is read.
quint32 loadObjectVersion(QDataStream& stream, std::initializer_list<quint32> accepted,
                          const ov::exception::SourceLocation& location);

/// Reads the two-word model stream header (magic 0x88888888, then a data-stream version) and
/// sets that version on the stream as it stands. The version word is not checked: a stream
/// that ends inside it is left in ReadPastEnd with version 0, so the next checked read fails.
/// - throws the load error located at `location` when the magic is missing (ReadPastEnd) or
///   wrong (ReadCorruptData, the version left as it was).
void readModelStreamHeader(QDataStream& stream, const ov::exception::SourceLocation& location);

} // namespace ov::learning::detail
