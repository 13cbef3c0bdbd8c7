#pragma once
// Which CUDA devices can run the GPU head tracker: isCUDASupported lists them,
// isUsableCudaDevice is its rule for one device.
//
// Thread-safe: the GPU runtime serialises its own use.

#include <string>
#include <vector>

namespace ov::engine {

/// One device that can run the GPU tracker.
struct SupportedCudaDevice
{
  /// Its index in the GPU runtime's device list.
  int index = 0;
  std::string name;
};

/// Fills devices (cleared first) with the runtime's usable devices, in list order, and
/// answers whether there is one. Without CUDA support: false. Initialises the runtime
/// for the look when it is not, and releases it again. An ov::cuda::Exception on the way
/// is logged as "WARNING: " and its message; the answer is then false.
/// - fatal "Null CUDA device pointer detected" (details "devices[i]") for a missing
///   device in the runtime's list.
bool isCUDASupported(std::vector<SupportedCudaDevice>& devices);

/// Usable: major above 1, or major 1 with minor not 0. Otherwise logs "WARNING: CUDA
/// Device instance <index> (<name>) has unsupported compute version: <major>.<minor>".
bool isUsableCudaDevice(int index, const std::string& name, int major, int minor);

} // namespace ov::engine
