#pragma once
// The header of the learning layer's model files: a Qt data stream (big-endian)
// that opens with the quint32 magic 0x88888888 and the quint32 data-stream
// version to apply to the rest of it, followed by one serialised object. The
// files are only read; nothing writes the header.
//
// A setter reads the header and sets the version on the stream as it stands
// (it is compared with no list: 0 and 99 are applied too). The version decides
// how floats are read: 4 bytes up to version 11 (the shipped files), an 8-byte
// double narrowed to single from version 12.
//
// Failures throw ov::exception::LoadException (1102, "File load failed") with
// "QDataStreamStatus : " and the status name, located in the setter:
// - no complete magic: "ReadPastEnd";
// - a wrong magic: the status becomes ReadCorruptData, the version is untouched;
// - a stream ending inside the version word is not reported here: it is left
//   in ReadPastEnd with version 0, and the next checked read fails.
//
// Reentrant; the stream belongs to the caller's thread.

class QDataStream;

namespace ov::learning::cascade {

/// Reads the header of an image classification cascade file.
void setImageClassificationCascadeDataInputQDataStreamVersion(QDataStream& stream);

} // namespace ov::learning::cascade

namespace ov::learning::svm::detail {

/// Reads the header of a binary or regression SVM classifier file.
void setSVMClassifierInputQDataStreamVersion(QDataStream& stream);

} // namespace ov::learning::svm::detail
