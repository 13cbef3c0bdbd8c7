#pragma once
// The CUDA driver, bound on demand.
//
// The library "libcuda.so.1" is opened with dlopen the first time cudaDriver()
// is asked, and every entry point of CudaDriverApi is looked up with dlsym.
// A missing library or a missing entry point leaves the driver unavailable
// (cudaDriver() answers null); nothing of the driver is linked, so a process
// starts and runs on machines without it. The declarations below are our own:
// the few driver types, enumerators and records this layer passes, laid out
// as the driver's ABI has them, so that no CUDA toolkit is needed to build.
//
// A build without device code (POSEKIT_CUDA off) never opens the driver: it
// has no module the driver could run.
//
// Thread-safe. The table, once bound, stays valid until process exit (or, for
// a table installed by a test, until it is removed).

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::gpu {

// ---- driver types ------------------------------------------------------------------------

/// Result codes of the driver (the ones this layer names; any other value may arrive).
enum CUresult : int {
  CUDA_SUCCESS = 0,
  CUDA_ERROR_INVALID_VALUE = 1,
  CUDA_ERROR_OUT_OF_MEMORY = 2,
  CUDA_ERROR_NOT_INITIALIZED = 3,
  CUDA_ERROR_DEINITIALIZED = 4,
  CUDA_ERROR_NO_DEVICE = 100,
  CUDA_ERROR_INVALID_DEVICE = 101,
  CUDA_ERROR_INVALID_IMAGE = 200,
  CUDA_ERROR_INVALID_CONTEXT = 201,
  CUDA_ERROR_CONTEXT_ALREADY_CURRENT = 202,
  CUDA_ERROR_MAP_FAILED = 205,
  CUDA_ERROR_UNMAP_FAILED = 206,
  CUDA_ERROR_ARRAY_IS_MAPPED = 207,
  CUDA_ERROR_ALREADY_MAPPED = 208,
  CUDA_ERROR_NO_BINARY_FOR_GPU = 209,
  CUDA_ERROR_ALREADY_ACQUIRED = 210,
  CUDA_ERROR_NOT_MAPPED = 211,
  CUDA_ERROR_NOT_MAPPED_AS_ARRAY = 212,
  CUDA_ERROR_NOT_MAPPED_AS_POINTER = 213,
  CUDA_ERROR_INVALID_SOURCE = 300,
  CUDA_ERROR_FILE_NOT_FOUND = 301,
  CUDA_ERROR_INVALID_HANDLE = 400,
  CUDA_ERROR_NOT_FOUND = 500,
  CUDA_ERROR_NOT_READY = 600,
  CUDA_ERROR_LAUNCH_FAILED = 700,
  CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES = 701,
  CUDA_ERROR_LAUNCH_TIMEOUT = 702,
  CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING = 703,
  CUDA_ERROR_UNKNOWN = 999,
};

using CUdevice = int;
/// A device address: 64 bits in a 64-bit process.
using CUdeviceptr = std::uint64_t;
struct CUctx_st;
using CUcontext = CUctx_st*;
struct CUmod_st;
using CUmodule = CUmod_st*;
struct CUfunc_st;
using CUfunction = CUfunc_st*;
struct CUstream_st;
using CUstream = CUstream_st*;
struct CUarray_st;
using CUarray = CUarray_st*;
struct CUgraphicsResource_st;
using CUgraphicsResource = CUgraphicsResource_st*;

/// Device attributes read by this layer.
enum CUdevice_attribute : int {
  CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK = 1,
  CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_X = 2,
  CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Y = 3,
  CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Z = 4,
  CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X = 5,
  CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Y = 6,
  CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Z = 7,
  CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK = 8,
  CU_DEVICE_ATTRIBUTE_TOTAL_CONSTANT_MEMORY = 9,
  CU_DEVICE_ATTRIBUTE_WARP_SIZE = 10,
  CU_DEVICE_ATTRIBUTE_MAX_PITCH = 11,
  CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_BLOCK = 12,
  CU_DEVICE_ATTRIBUTE_CLOCK_RATE = 13,
  CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT = 14,
  CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT = 16,
  CU_DEVICE_ATTRIBUTE_INTEGRATED = 18,
  CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY = 19,
  CU_DEVICE_ATTRIBUTE_CONCURRENT_KERNELS = 31,
  CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR = 75,
  CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR = 76,
};

/// Context creation flags.
inline constexpr unsigned CU_CTX_SCHED_YIELD = 0x02;
inline constexpr unsigned CU_CTX_MAP_HOST = 0x08;
inline constexpr unsigned CU_CTX_LMEM_RESIZE_TO_MAX = 0x10;

/// Page-locked host allocation flags (cuMemHostAlloc, cuMemHostGetFlags).
inline constexpr unsigned CU_MEMHOSTALLOC_PORTABLE = 0x01;
inline constexpr unsigned CU_MEMHOSTALLOC_DEVICEMAP = 0x02;
inline constexpr unsigned CU_MEMHOSTALLOC_WRITECOMBINED = 0x04;

/// Graphics interop flags: registration and mapping.
inline constexpr unsigned CU_GRAPHICS_REGISTER_FLAGS_NONE = 0x00;
inline constexpr unsigned CU_GRAPHICS_REGISTER_FLAGS_READ_ONLY = 0x01;
inline constexpr unsigned CU_GRAPHICS_MAP_RESOURCE_FLAGS_NONE = 0x00;
inline constexpr unsigned CU_GRAPHICS_MAP_RESOURCE_FLAGS_READ_ONLY = 0x01;

/// OpenGL's GL_TEXTURE_2D, the one image target this layer registers.
inline constexpr unsigned kGlTexture2D = 0x0DE1;

enum CUmemorytype : int {
  CU_MEMORYTYPE_HOST = 1,
  CU_MEMORYTYPE_DEVICE = 2,
  CU_MEMORYTYPE_ARRAY = 3,
};

/// A 2D copy (the driver's CUDA_MEMCPY2D, version 2 layout).
struct CUDA_MEMCPY2D
{
  std::size_t srcXInBytes = 0;
  std::size_t srcY = 0;
  CUmemorytype srcMemoryType = CU_MEMORYTYPE_HOST;
  const void* srcHost = nullptr;
  CUdeviceptr srcDevice = 0;
  CUarray srcArray = nullptr;
  std::size_t srcPitch = 0;

  std::size_t dstXInBytes = 0;
  std::size_t dstY = 0;
  CUmemorytype dstMemoryType = CU_MEMORYTYPE_HOST;
  void* dstHost = nullptr;
  CUdeviceptr dstDevice = 0;
  CUarray dstArray = nullptr;
  std::size_t dstPitch = 0;

  std::size_t WidthInBytes = 0;
  std::size_t Height = 0;
};

/// Element formats of CUDA arrays and texture resources.
enum CUarray_format : int {
  CU_AD_FORMAT_UNSIGNED_INT8 = 0x01,
  CU_AD_FORMAT_UNSIGNED_INT16 = 0x02,
  CU_AD_FORMAT_UNSIGNED_INT32 = 0x03,
  CU_AD_FORMAT_FLOAT = 0x20,
};

/// A 2D array's shape (the driver's CUDA_ARRAY_DESCRIPTOR, version 2 layout).
struct CUDA_ARRAY_DESCRIPTOR
{
  std::size_t Width = 0;
  std::size_t Height = 0;
  CUarray_format Format = CU_AD_FORMAT_UNSIGNED_INT8;
  unsigned NumChannels = 1;
};

/// A texture object: a 64-bit handle.
using CUtexObject = std::uint64_t;

enum CUresourcetype : int {
  CU_RESOURCE_TYPE_ARRAY = 0,
  CU_RESOURCE_TYPE_PITCH2D = 3,
};

enum CUaddress_mode : int {
  CU_TR_ADDRESS_MODE_WRAP = 0,
  CU_TR_ADDRESS_MODE_CLAMP = 1,
};

enum CUfilter_mode : int {
  CU_TR_FILTER_MODE_POINT = 0,
  CU_TR_FILTER_MODE_LINEAR = 1,
};

/// Texture flags: texels read as integers (not normalised to [0, 1]); coordinates
/// normalised to [0, 1).
inline constexpr unsigned CU_TRSF_READ_AS_INTEGER = 0x01;
inline constexpr unsigned CU_TRSF_NORMALIZED_COORDINATES = 0x02;

/// What a texture object reads (the driver's CUDA_RESOURCE_DESC).
struct CUDA_RESOURCE_DESC
{
  CUresourcetype resType = CU_RESOURCE_TYPE_ARRAY;
  union Resource {
    struct
    {
      CUarray hArray;
    } array;
    struct
    {
      CUdeviceptr devPtr;
      CUarray_format format;
      unsigned numChannels;
      std::size_t width;
      std::size_t height;
      std::size_t pitchInBytes;
    } pitch2D;
    int reserved[32];
  } res{};
  unsigned flags = 0;
};

/// How a texture object reads (the driver's CUDA_TEXTURE_DESC).
struct CUDA_TEXTURE_DESC
{
  CUaddress_mode addressMode[3] = {CU_TR_ADDRESS_MODE_WRAP, CU_TR_ADDRESS_MODE_WRAP,
                                   CU_TR_ADDRESS_MODE_WRAP};
  CUfilter_mode filterMode = CU_TR_FILTER_MODE_POINT;
  unsigned flags = 0;
  unsigned maxAnisotropy = 0;
  CUfilter_mode mipmapFilterMode = CU_TR_FILTER_MODE_POINT;
  float mipmapLevelBias = 0.0f;
  float minMipmapLevelClamp = 0.0f;
  float maxMipmapLevelClamp = 0.0f;
  float borderColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int reserved[12] = {};
};

static_assert(sizeof(CUDA_ARRAY_DESCRIPTOR) == 24 && sizeof(CUDA_RESOURCE_DESC) == 144 &&
                  sizeof(CUDA_TEXTURE_DESC) == 104,
              "the driver's record layouts");

// ---- the entry points ------------------------------------------------------------------

// X(member, exported symbol, pointer type): one line per entry point this layer uses,
// under the driver's versioned symbol where it exports one.
#define PK_CUDA_DRIVER_ENTRY_POINTS(X)                                                             \
  X(cuInit, "cuInit", CUresult (*)(unsigned))                                                      \
  X(cuDriverGetVersion, "cuDriverGetVersion", CUresult (*)(int*))                                  \
  X(cuDeviceGetCount, "cuDeviceGetCount", CUresult (*)(int*))                                      \
  X(cuDeviceGet, "cuDeviceGet", CUresult (*)(CUdevice*, int))                                      \
  X(cuDeviceGetName, "cuDeviceGetName", CUresult (*)(char*, int, CUdevice))                        \
  X(cuDeviceGetAttribute, "cuDeviceGetAttribute",                                                  \
    CUresult (*)(int*, CUdevice_attribute, CUdevice))                                              \
  X(cuCtxCreate, "cuCtxCreate_v2", CUresult (*)(CUcontext*, unsigned, CUdevice))                   \
  X(cuCtxDestroy, "cuCtxDestroy_v2", CUresult (*)(CUcontext))                                      \
  X(cuCtxPushCurrent, "cuCtxPushCurrent_v2", CUresult (*)(CUcontext))                              \
  X(cuCtxPopCurrent, "cuCtxPopCurrent_v2", CUresult (*)(CUcontext*))                               \
  X(cuCtxGetCurrent, "cuCtxGetCurrent", CUresult (*)(CUcontext*))                                  \
  X(cuCtxSynchronize, "cuCtxSynchronize", CUresult (*)())                                          \
  X(cuMemAlloc, "cuMemAlloc_v2", CUresult (*)(CUdeviceptr*, std::size_t))                          \
  X(cuMemAllocPitch, "cuMemAllocPitch_v2",                                                         \
    CUresult (*)(CUdeviceptr*, std::size_t*, std::size_t, std::size_t, unsigned))                  \
  X(cuMemFree, "cuMemFree_v2", CUresult (*)(CUdeviceptr))                                          \
  X(cuMemsetD8, "cuMemsetD8_v2", CUresult (*)(CUdeviceptr, unsigned char, std::size_t))            \
  X(cuMemsetD2D8, "cuMemsetD2D8_v2",                                                               \
    CUresult (*)(CUdeviceptr, std::size_t, unsigned char, std::size_t, std::size_t))               \
  X(cuMemcpyHtoD, "cuMemcpyHtoD_v2", CUresult (*)(CUdeviceptr, const void*, std::size_t))          \
  X(cuMemcpyDtoH, "cuMemcpyDtoH_v2", CUresult (*)(void*, CUdeviceptr, std::size_t))                \
  X(cuMemcpyDtoD, "cuMemcpyDtoD_v2", CUresult (*)(CUdeviceptr, CUdeviceptr, std::size_t))          \
  X(cuMemcpy2D, "cuMemcpy2D_v2", CUresult (*)(const CUDA_MEMCPY2D*))                               \
  X(cuMemcpy2DUnaligned, "cuMemcpy2DUnaligned_v2", CUresult (*)(const CUDA_MEMCPY2D*))             \
  X(cuMemHostAlloc, "cuMemHostAlloc", CUresult (*)(void**, std::size_t, unsigned))                 \
  X(cuMemFreeHost, "cuMemFreeHost", CUresult (*)(void*))                                           \
  X(cuMemHostGetDevicePointer, "cuMemHostGetDevicePointer_v2",                                     \
    CUresult (*)(CUdeviceptr*, void*, unsigned))                                                   \
  X(cuMemHostGetFlags, "cuMemHostGetFlags", CUresult (*)(unsigned*, void*))                        \
  X(cuModuleLoadData, "cuModuleLoadData", CUresult (*)(CUmodule*, const void*))                    \
  X(cuModuleUnload, "cuModuleUnload", CUresult (*)(CUmodule))                                      \
  X(cuModuleGetFunction, "cuModuleGetFunction", CUresult (*)(CUfunction*, CUmodule, const char*))  \
  X(cuModuleGetGlobal, "cuModuleGetGlobal_v2",                                                     \
    CUresult (*)(CUdeviceptr*, std::size_t*, CUmodule, const char*))                               \
  X(cuLaunchKernel, "cuLaunchKernel",                                                              \
    CUresult (*)(CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, \
                 CUstream, void**, void**))                                                        \
  X(cuStreamCreate, "cuStreamCreate", CUresult (*)(CUstream*, unsigned))                           \
  X(cuStreamDestroy, "cuStreamDestroy_v2", CUresult (*)(CUstream))                                 \
  X(cuStreamQuery, "cuStreamQuery", CUresult (*)(CUstream))                                        \
  X(cuStreamSynchronize, "cuStreamSynchronize", CUresult (*)(CUstream))                            \
  X(cuGraphicsGLRegisterBuffer, "cuGraphicsGLRegisterBuffer",                                      \
    CUresult (*)(CUgraphicsResource*, unsigned, unsigned))                                         \
  X(cuGraphicsGLRegisterImage, "cuGraphicsGLRegisterImage",                                        \
    CUresult (*)(CUgraphicsResource*, unsigned, unsigned, unsigned))                               \
  X(cuGraphicsUnregisterResource, "cuGraphicsUnregisterResource",                                  \
    CUresult (*)(CUgraphicsResource))                                                              \
  X(cuGraphicsResourceSetMapFlags, "cuGraphicsResourceSetMapFlags_v2",                             \
    CUresult (*)(CUgraphicsResource, unsigned))                                                    \
  X(cuGraphicsMapResources, "cuGraphicsMapResources",                                              \
    CUresult (*)(unsigned, CUgraphicsResource*, CUstream))                                         \
  X(cuGraphicsUnmapResources, "cuGraphicsUnmapResources",                                          \
    CUresult (*)(unsigned, CUgraphicsResource*, CUstream))                                         \
  X(cuGraphicsResourceGetMappedPointer, "cuGraphicsResourceGetMappedPointer_v2",                   \
    CUresult (*)(CUdeviceptr*, std::size_t*, CUgraphicsResource))                                  \
  X(cuGraphicsSubResourceGetMappedArray, "cuGraphicsSubResourceGetMappedArray",                    \
    CUresult (*)(CUarray*, CUgraphicsResource, unsigned, unsigned))                                \
  X(cuArrayCreate, "cuArrayCreate_v2", CUresult (*)(CUarray*, const CUDA_ARRAY_DESCRIPTOR*))       \
  X(cuArrayDestroy, "cuArrayDestroy", CUresult (*)(CUarray))                                       \
  X(cuTexObjectCreate, "cuTexObjectCreate",                                                        \
    CUresult (*)(CUtexObject*, const CUDA_RESOURCE_DESC*, const CUDA_TEXTURE_DESC*, const void*))  \
  X(cuTexObjectDestroy, "cuTexObjectDestroy", CUresult (*)(CUtexObject))

namespace detail {
template <class T> using EntryPoint = T;
}

/// The driver's entry points this layer calls, every one non-null in a bound table.
struct CudaDriverApi
{
#define PK_CUDA_DRIVER_MEMBER(member, symbol, ...) detail::EntryPoint<__VA_ARGS__> member = nullptr;
  PK_CUDA_DRIVER_ENTRY_POINTS(PK_CUDA_DRIVER_MEMBER)
#undef PK_CUDA_DRIVER_MEMBER
};

/// The bound driver, or null when it is not available (no library, a missing
/// entry point, a build without device code, or a test's missing driver).
/// The first call binds; later calls return the same answer.
const CudaDriverApi* cudaDriver() noexcept;

/// Changes whenever a test installs or removes a driver table or binds a library
/// by path, so that state derived from the driver (the support probe) knows to
/// start over. Never changes otherwise.
unsigned cudaDriverGeneration() noexcept;

/// Test seams. The library itself never calls them.
namespace testing {

/// Makes cudaDriver() answer `table` (null: no driver) until removeDriverTable().
/// The table must outlive its installation.
void installDriverTable(const CudaDriverApi* table) noexcept;

/// Returns to the process's own binding.
void removeDriverTable() noexcept;

/// Binds the library at `path` as the driver is bound and installs it as by
/// installDriverTable (remove it with removeDriverTable()). When the library or
/// an entry point is missing, returns false with the reason in `why` and
/// installs "no driver" in its place.
bool bindDriverLibrary(const std::string& path, std::string* why = nullptr);

} // namespace testing

} // namespace platform::gpu
