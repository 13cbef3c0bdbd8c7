#pragma once
// Test helpers for the model streams of the learning layer: the stream writer
// (ModelStreamWriter.h), reading an object from all of a stream, and a catcher
// for the load error.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/learning/tests/ModelStreamWriter.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ov::learning::test {

/// Reads `object` from all of `bytes` at a stream version with its inputFromStream, expecting
/// the read to take every byte, and returns it.
template <class T> T readObject(const QByteArray& bytes, T object, int version = kVersion11)
{
  QDataStream stream(bytes);
  stream.setVersion(version);
  object.inputFromStream(stream);
  EXPECT_TRUE(stream.atEnd());
  return object;
}

/// What a failed model read threw.
struct LoadFailure
{
  std::int32_t code = 0;
  std::string message;  ///< title ": " details
  std::string function; ///< where it was raised
};

/// Runs `read`, which must throw ov::exception::LoadException.
template <class F> LoadFailure loadFailureOf(F&& read)
{
  try {
    read();
  } catch (const ov::exception::LoadException& e) {
    return {e.code(), e.message().toStdString(),
            e.trace().empty() ? std::string() : e.trace().front().function.toStdString()};
  }
  ADD_FAILURE() << "no load error";
  return {};
}

/// The message of the load error for a status name.
inline std::string loadFailedMessage(const char* status)
{
  return std::string("File load failed: QDataStreamStatus : ") + status;
}

/// Runs read(stream, mode) over every seed in `folder` of a model-stream fuzz target, as the
/// targets read a seed: byte 0 is the mode, the stream holds the rest, over a device that
/// cannot tell its size when bit 2 of the mode is set. Each read must take its seed to the last
/// byte.
template <class F> void readFuzzSeeds(const QString& folder, F&& read)
{
  const QDir seeds(folder);
  const QStringList files = seeds.entryList(QDir::Files);
  ASSERT_FALSE(files.isEmpty()) << folder.toStdString();
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    QFile file(seeds.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    ASSERT_FALSE(input.isEmpty());
    const int mode = static_cast<unsigned char>(input[0]);
    ov::test::SequentialReadDevice device(input.mid(1));
    QDataStream sequential(&device);
    QDataStream buffered(input.mid(1));
    QDataStream& stream = (mode & 4) != 0 ? sequential : buffered;
    read(stream, mode);
    EXPECT_TRUE(stream.atEnd());
  }
}

} // namespace ov::learning::test
