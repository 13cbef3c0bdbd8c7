/*
 * Loads one GPU module per object, looks up its entries and globals, and launches functions on an
 * asynchronous operation. The constructor checks for CUDA, makes the stream, loads the module
 * under the device lock and joins the runtime's kernel list; the destructor undoes this in an
 * order that keeps the code loaded while the stream still runs it. The module handle is the shared
 * state: null means there is nothing to unload. Synchronous launches are an asynchronous launch on
 * the current stream followed by a wait.
 */
#include "posekit/gpu/Kernel.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/Logging.h"
#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/detail/Driver.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>

namespace ov::cuda {

using namespace ::platform::gpu;
using ov::string::String;

namespace {

// The modules hold sm_75 machine code and compute_75 PTX, which later devices
// compile when they load it.
constexpr const char* kModuleVariant = "75";

} // namespace

// The defaults describe a kernel with one fixed, non-deterministic mode, which is what a derived
// class has until it calls setDeterminismSupport.
struct Kernel::Data
{
  DevicePtr device;
  CUmodule module = nullptr;
  std::shared_ptr<AsyncOperation> stream;
  bool deterministic = false;
  bool determinism_fixed = true;
};

// Cuts at the last dot, so "a.b.cubin" becomes "a.b_75.cubin"; a name without a dot is kept whole,
// and "List" becomes "List_75.cubin".
String Kernel::moduleFileName(const String& module_name, const DevicePtr&)
{
  const QString name = module_name.qString();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const QString base = dot < 0 ? name : name.left(dot);
  return String(base + QLatin1Char('_') + QLatin1String(kModuleVariant) +
                QLatin1String(".cubin"));
}

Kernel::Kernel(const String& module_name, const DevicePtr& device, bool from_resource)
    : _data(std::make_unique<Data>())
{
  try {
    _data->device = device;
    // Asked first: without CUDA there is no driver to make a stream with.
    if (!Runtime::isSupported())
      throw Exception(String("CUDA is not supported on this machine!"), OV_SOURCE_LOCATION());
    _data->stream = std::make_shared<AsyncOperation>(device);
    {
      const Device::Lock lock(device);
      QByteArray image;
      if (from_resource) {
        QFile file(QLatin1String(":kernels/") + module_name.qString());
        if (!file.open(QIODevice::ReadOnly))
          OV_CHECKCONDITION(false);
        image = file.readAll();
      } else {
        QFile file(module_name.qString());
        if (!file.open(QIODevice::ReadOnly))
          throwUnexpectedError(__LINE__, __FILE__, CUDA_ERROR_FILE_NOT_FOUND);
        image = file.readAll();
      }
      image.append('\0'); // a PTX module is read as text
      CUmodule module = nullptr;
      OV_CUDA_CHECK(detail::driver().cuModuleLoadData(&module, image.constData()));
      // Stored after the check, so the handler below unloads a module only if the driver really
      // loaded it.
      _data->module = module;
    }
    // Comes last, so a constructor that fails leaves no dangling pointer in the list.
    Runtime::GetKernels().push_back(this);
  } catch (...) {
    if (ov::debug::log::loggingLevel() >= 2)
      ov::debug::log::log(2, String("Kernel::Kernel() encountered an error!"),
                          "ov::cuda::Kernel::Kernel");
    // The destructor does not run for an object whose constructor throws, so the module has to be
    // released here. The unload's result is dropped to let the first exception go on to the
    // caller.
    if (_data->module != nullptr) {
      const Device::Lock lock(device);
      detail::driver().cuModuleUnload(_data->module);
    }
    throw;
  }
}

Kernel::~Kernel()
{
  try {
    // Queued work may still be executing the module's code, so the stream finishes before the
    // unload. Launches made on another operation are not covered and must be complete by now.
    if (_data->stream)
      _data->stream->wait();
    // Null after forgetModule(): the driver and the kernel list are then left alone.
    if (_data->module != nullptr) {
      const Device::Lock lock(_data->device);
      std::list<Kernel*>& kernels = Runtime::GetKernels();
      OV_CUDA_CHECK(detail::driver().cuModuleUnload(_data->module));
      _data->module = nullptr;
      kernels.erase(std::remove(kernels.begin(), kernels.end(), this), kernels.end());
    }
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

const DevicePtr& Kernel::device() const noexcept
{
  return _data->device;
}

CUmodule Kernel::module() const noexcept
{
  return _data->module;
}

CUfunction Kernel::getFunction(const char* name) const
{
  const Device::Lock lock(_data->device);
  CUfunction function = nullptr;
  OV_CUDA_CHECK(detail::driver().cuModuleGetFunction(&function, _data->module, name));
  return function;
}

// Touches neither the kernel's stream nor its module: the caller picks the operation and does its
// own waiting.
void Kernel::launchAsync(CUfunction function, unsigned block_x, unsigned block_y,
                         unsigned grid_x, unsigned grid_y, AsyncOperation& operation,
                         void** parameters, unsigned shared_memory_bytes)
{
  operation.launch(function, block_x, block_y, 1, grid_x, grid_y, parameters,
                   shared_memory_bytes);
}

void Kernel::launch(CUfunction function, unsigned block_x, unsigned block_y, unsigned grid_x,
                    unsigned grid_y, void** parameters, unsigned shared_memory_bytes)
{
  launchAsync(function, block_x, block_y, grid_x, grid_y, *_data->stream, parameters,
              shared_memory_bytes);
  wait();
}

// With a stream shared through setStream, this also waits for what other kernels have put on it.
void Kernel::wait()
{
  _data->stream->wait();
}

const std::shared_ptr<AsyncOperation>& Kernel::stream() const noexcept
{
  return _data->stream;
}

// Does not wait for the stream it replaces; later calls of wait() and the destructor look at the
// new one alone.
void Kernel::setStream(const std::shared_ptr<AsyncOperation>& stream)
{
  OV_PRECONDITION(stream.get() != 0);
  _data->stream = stream;
}

// The memory belongs to the module, hence the external block: it frees nothing and its address is
// good only while the module stays loaded.
MemoryBlock Kernel::getGlobalMemoryBlock(const char* name) const
{
  const Device::Lock lock(_data->device);
  CUdeviceptr ptr = 0;
  std::size_t size = 0;
  const CUresult result = detail::driver().cuModuleGetGlobal(&ptr, &size, _data->module, name);
  // A name the module lacks leaves the address 0, which the checks below report.
  if (result != CUDA_SUCCESS && result != CUDA_ERROR_NOT_FOUND)
    throwUnexpectedError(__LINE__, __FILE__, result);
  if (result != CUDA_SUCCESS)
    ptr = 0;
  OV_CHECKCONDITION(ptr != 0);
  OV_CHECKCONDITION(size != 0);
  return MemoryBlock(ptr, size, _data->device, true);
}

bool Kernel::isDeterministic() const noexcept
{
  return _data->deterministic;
}

// With the defaults, passing false is accepted as no change and passing true throws.
void Kernel::setDeterministic(bool deterministic)
{
  if (_data->determinism_fixed && deterministic != _data->deterministic)
    throw Exception(String("This kernel does not support that determinism mode!"),
                    OV_SOURCE_LOCATION());
  _data->deterministic = deterministic;
}

void Kernel::setDeterminismSupport(bool deterministic, bool fixed) noexcept
{
  _data->deterministic = deterministic;
  _data->determinism_fixed = fixed;
}

void Kernel::forgetModule() noexcept
{
  _data->module = nullptr;
}

} // namespace ov::cuda
