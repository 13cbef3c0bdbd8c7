// Feeds arbitrary bytes to the textured head model's stream reader, on a model of the
// small synthetic head. Any input must end in a model or a library error, never a crash,
// an overrun or an allocation the input cannot carry.
//
// Input: byte 0 picks the offset (0, 4 or 8); the rest is the stream.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool installed = (headmodel_test::installSyntheticHeadModel(), true);
  (void)installed;
  if (size < 1)
    return 0;
  const unsigned offsets[] = {0, 4, 8};
  const unsigned offset = offsets[data[0] % 3];
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  QDataStream stream(bytes);
  RenderedHeadModelPack::HeadModelV1 model;
  try {
    model.deserialize(stream, offset);
  } catch (const Debug::FatalProgramError&) {
  } catch (const ov::exception::InternalException&) {
  } catch (const std::exception&) {
  }
  return 0;
}
