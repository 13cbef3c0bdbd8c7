// Feeds arbitrary bytes to the configuration-file readers through a group
// that holds one parameter of each saved kind. Any input must end in loaded
// values or a load error: never a crash, an overrun or undefined arithmetic.
//
// Input: bit 0 of byte 0 picks the binary form, the rest is the file.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamFloatRange.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Mutex.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cstddef>
#include <cstdint>

namespace {

class Group : public Property::ParameterParent
{
public:
  Group()
  {
    addParameter(&enabled, true);
    addParameter(&count, true);
    addParameter(&gain, true);
    addParameter(&mode, true);
    addParameter(&camera, true);
    addParameter(&depth, true);
  }
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }
  void notifyParameterChanged(Property::ParameterBase*) override {}

  Property::ParamBool enabled{false, "Enabled"};
  Property::ParamInt count{0, -100, 100, "Count"};
  Property::ParamFloat gain{0.5f, 0.0f, 1.0f, "Gain"};
  Property::ParamEnum mode{0, {{"Off", 0}, {"On", 1}, {"Fast", 2}}, "Mode"};
  Property::ParamString camera{"cam0", "Camera"};
  Property::ParamFloatRange depth{0.8f, {0.4f, 1.5f}, {0.01f, 10.0f}, "Depth", "Min depth",
                                  "Max depth"};

private:
  ov::thread::Mutex _mutex;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const bool binary = (data[0] & 1) != 0;
  const QString path = QDir::temp().filePath(QStringLiteral("posekit-parameter-fuzz.cfg"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
      return 0;
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
  }
  Group group;
  try {
    group.load(path, binary);
  } catch (const Debug::FatalProgramError&) {
    // Every load error of the readers and the enumeration belongs to this family.
  }
  return 0;
}
