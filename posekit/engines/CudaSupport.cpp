/*
 * Turns the GPU runtime's device list into the devices usable for tracking. isCUDASupported asks
 * for support first, keeps the runtime up through a scope object, and puts each device through
 * isUsableCudaDevice, which logs those it turns down.
 */
#include "posekit/engines/CudaSupport.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/Runtime.h"

namespace ov::engine {

namespace {

constexpr const char* kFunction = "ov::engine::isCUDASupported";

Debug::CodeLocation here(int line)
{
  return Debug::CodeLocation(line, __FILE__, kFunction);
}

/// One runtime user for the scope, when the runtime was not up.
class RuntimeForALook
{
public:
  // Whether the runtime was up has to be read before init changes the answer; the destructor
  // releases only what this object started.
  RuntimeForALook() : _made(!ov::cuda::Runtime::isInitialised())
  {
    if (_made)
      ov::cuda::Runtime::init(false);
  }
  // A copy would release the same runtime user a second time.
  RuntimeForALook(const RuntimeForALook&) = delete;
  RuntimeForALook& operator=(const RuntimeForALook&) = delete;
  ~RuntimeForALook()
  {
    if (_made)
      ov::cuda::Runtime::release();
  }

private:
  bool _made;
};

} // namespace

bool isUsableCudaDevice(int index, const std::string& name, int major, int minor)
{
  // Version 1.0 fails and 1.1 passes; 2.0 passes on its major alone, and 0.x fails whatever its
  // minor.
  if (major > 1 || (major == 1 && minor != 0))
    return true;
  Debug::logMessage("WARNING: CUDA Device instance " + std::to_string(index) + " (" + name +
                        ") has unsupported compute version: " + std::to_string(major) + "." +
                        std::to_string(minor),
                    here(__LINE__));
  return false;
}

bool isCUDASupported(std::vector<SupportedCudaDevice>& devices)
{
  devices.clear();
  try {
    if (!ov::cuda::Runtime::isSupported())
      return false;
    // Lives until the try block is left, so the list is read with the runtime up and the release
    // comes before the catch handler runs.
    const RuntimeForALook runtime;
    const std::vector<ov::cuda::DevicePtr>& listed = ov::cuda::Runtime::devices();
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (!listed[i])
        throw Debug::FatalProgramError("Fatal Error", "Null CUDA device pointer detected", "devices[i]",
                                       here(__LINE__));
      // The position in the runtime's list, not in devices: if device 0 is turned down and device
      // 1 accepted, devices holds one entry with index 1.
      const int index = static_cast<int>(i);
      const std::string name = listed[i]->name().toStdString();
      int major = 0;
      int minor = 0;
      listed[i]->computeCapability(major, minor);
      if (isUsableCudaDevice(index, name, major, minor))
        devices.push_back({index, name});
    }
  } catch (const ov::cuda::Exception& e) {
    Debug::logMessage("WARNING: " + e.message().toStdString(), here(__LINE__));
    // Drops devices accepted before the exception, so this false comes with an empty list.
    devices.clear();
    return false;
  }
  return !devices.empty();
}

} // namespace ov::engine
