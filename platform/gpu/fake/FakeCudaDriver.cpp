/*
 * Stands in for the CUDA driver inside the process, so that code written against the driver's
 * function table runs without a GPU. The constructor fills the table with the functions below and
 * points g_state at this object's State; each of those functions locks that state, counts its call
 * and may answer a scripted failure before doing its work. Device memory is plain host memory, and
 * a device address is the host address as a number. A kernel launch runs a registered host
 * function on the calling thread before it returns. The members at the end script failures and
 * report what is still alive.
 */
#include "platform/gpu/fake/FakeCudaDriver.h"

// Must come before the OpenGL headers: glext.h declares buffer functions such as glBindBuffer only
// when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace platform::gpu::fake {

namespace {

// Fill byte for new device, pinned and array memory. A caller that reads before it writes gets
// 0xCD bytes instead of zeros that would pass for initialised data.
constexpr unsigned char kFreshMemory = 0xCD;
constexpr std::uint32_t kFatbinaryMagic = 0xBA55ED50u;

struct Context
{
  int ordinal;
  unsigned flags;
};

struct Stream
{
  // A new stream has no work, so it starts complete. Only a launch made while complete_at_once is
  // off clears this.
  bool done = true;
};

// A module is of one of two kinds, told apart by whether image is empty: a placeholder has just a
// name, a fatbinary has just its bytes.
struct Module
{
  std::string name;                 // placeholder modules
  std::vector<unsigned char> image; // fatbinaries: the bytes, searched for entry names
  // Each global's bytes (at least one, so that it has an address) and its size.
  std::map<std::string, std::pair<std::vector<unsigned char>, std::size_t>> globals;

  // For a placeholder only the module name counts and the symbol is ignored. For a fatbinary it is
  // the other way round: the symbol's characters are searched for anywhere in the image, so a name
  // that is part of a longer one, such as "blur" in "blur_rows", matches as well.
  bool holds(const std::string& module, const std::string& symbol) const
  {
    if (image.empty())
      return module == name;
    return std::search(image.begin(), image.end(), symbol.begin(), symbol.end()) != image.end();
  }
};

// What a CUfunction handle points to. It keeps its own copy of the entry, so registering another
// function under the same name later does not change handles already given out.
struct Function
{
  HostEntry entry;
};

// Pixels stored row after row without padding, so a row takes width * element_bytes bytes. CUarray
// handles are addresses of this type, both for created arrays and for the one inside a mapped
// image.
struct Array
{
  int width = 0;
  int height = 0;
  /// Bytes per element: 4 for the RGBA bytes of a mapped image.
  int element_bytes = 4;
  std::vector<unsigned char> data;
};

/// A texture object over an array: clamped, point-sampled reads.
struct Texture
{
  // Not owned: the array must stay alive for as long as the texture is read.
  const Array* array = nullptr;
};

// A registered OpenGL buffer or image. Mapping copies the OpenGL contents into data (buffers) or
// array (images), and kernels work on that copy.
struct Resource
{
  bool buffer = true;
  unsigned gl_name = 0;
  unsigned target = 0;
  unsigned register_flags = 0;
  unsigned map_flags = 0;
  bool mapped = false;
  std::vector<unsigned char> data;
  Array array;
};

struct Failure
{
  CUresult result;
  // Otherwise the number of calls still to fail. The record is erased when this reaches 0, so 0 is
  // not stored.
  int remaining; // -1: always
};

} // namespace

struct FakeCudaDriver::State
{
  // Mutable so that the const query members can lock it. It is not recursive, so nothing that
  // holds it may call an entry point.
  mutable std::mutex mutex;
  std::vector<FakeDevice> devices;
  int driver_version = 13000;
  bool initialised = false;

  // Keyed, like calls, by the exact symbol each function passes to PK_FAKE_ENTER, version suffix
  // included.
  std::map<std::string, Failure> failures;
  std::map<std::string, int> calls;

  // One context stack per thread, the last element being current. Every handle in a stack is also
  // a key of contexts: create and push add only live ones, and destroy removes the handle from all
  // stacks. Lookups with contexts.at(current()) rely on this.
  std::map<std::thread::id, std::vector<CUcontext>> stacks;
  std::map<CUcontext, std::unique_ptr<Context>> contexts;
  // Flags of the latest context created on each device ordinal. They stay after the context is
  // destroyed, so they can still be queried then.
  std::map<int, unsigned> last_flags;
  int pushes = 0;
  int pops = 0;

  std::map<CUdeviceptr, std::size_t> allocations;
  // Pitch forced by setPitch; 0 lets cuMemAllocPitch work one out from the width.
  std::size_t pitch = 0;
  std::map<void*, unsigned> pinned;

  bool complete_at_once = true;
  std::map<CUstream, std::unique_ptr<Stream>> streams;

  std::map<std::pair<std::string, std::string>, HostEntry> entries;
  // Sizes by (module, symbol). A module takes its globals from here when it is loaded, so a global
  // has to be registered before that, while entries are looked up later, at cuModuleGetFunction.
  std::map<std::pair<std::string, std::string>, std::size_t> globals;
  std::map<CUmodule, std::unique_ptr<Module>> modules;
  // A list because handles are the addresses of its elements, and adding to a list does not move
  // the others. Elements stay until the driver goes, even after their module is unloaded.
  std::list<Function> functions;

  std::map<CUgraphicsResource, std::unique_ptr<Resource>> resources;
  // Holds only arrays made by cuArrayCreate. The array of a mapped image lives inside its
  // Resource, so it is neither counted by liveArrays() nor accepted by cuArrayDestroy.
  std::map<CUarray, std::unique_ptr<Array>> arrays;
  std::map<CUtexObject, std::unique_ptr<Texture>> textures;

  // The caller must hold the mutex. A thread that never had a context and one whose stack has been
  // emptied both give null.
  CUcontext current() const
  {
    const auto it = stacks.find(std::this_thread::get_id());
    return it == stacks.end() || it->second.empty() ? nullptr : it->second.back();
  }

  // Counts the call; a scripted failure answers instead of the entry point.
  CUresult enter(const char* entry_point)
  {
    ++calls[entry_point];
    const auto it = failures.find(entry_point);
    if (it == failures.end())
      return CUDA_SUCCESS;
    // Copied out first, because the erase below invalidates the iterator. With remaining at 2, the
    // first call leaves 1, the second reaches 0 and erases the record, and the third succeeds; -1
    // fails the > 0 test and so stays for good.
    const CUresult result = it->second.result;
    if (it->second.remaining > 0 && --it->second.remaining == 0)
      failures.erase(it);
    return result;
  }

  // Null for an ordinal outside 0 to size - 1. A CUdevice is simply the index into devices.
  const FakeDevice* device(CUdevice ordinal) const
  {
    if (ordinal < 0 || ordinal >= static_cast<int>(devices.size()))
      return nullptr;
    return &devices[static_cast<std::size_t>(ordinal)];
  }
};

namespace {

// The entry points are plain functions without an object argument, so they find their driver here.
// Set while a FakeCudaDriver exists, which is why there can be only one at a time.
FakeCudaDriver::State* g_state = nullptr;

// Every entry point starts with one of these: the state's lock, the call counted, a
// scripted failure answered, and (CONTEXT) a current context required.
#define PK_FAKE_ENTER(symbol)                                                                      \
  FakeCudaDriver::State& s = *g_state;                                                             \
  std::unique_lock<std::mutex> guard(s.mutex);                                                     \
  if (const CUresult scripted = s.enter(symbol); scripted != CUDA_SUCCESS)                         \
    return scripted;

// The context check comes last, so a call without a context is still counted and still uses up a
// scripted failure. Both macros leave s and the lock guard in scope, so the lock is held to the
// end of the enclosing block.
#define PK_FAKE_ENTER_CONTEXT(symbol)                                                              \
  PK_FAKE_ENTER(symbol)                                                                            \
  if (s.current() == nullptr)                                                                      \
    return CUDA_ERROR_INVALID_CONTEXT;

// Undoes deviceAddress(). Because the address is a real host pointer, arithmetic on it works and
// kernels running on the host can dereference it.
unsigned char* host(CUdeviceptr address)
{
  return reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address));
}

CUdeviceptr deviceAddress(const void* pointer)
{
  return static_cast<CUdeviceptr>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The driver's handle of an object is its address; the state owns the object.
template <class Handle, class Object>
Handle adopt(std::map<Handle, std::unique_ptr<Object>>& owner, std::unique_ptr<Object> object)
{
  // Taken before the move empties the pointer. The object itself stays where it is when ownership
  // passes to the map, so the handle remains its address until it is erased.
  const Handle handle = reinterpret_cast<Handle>(object.get());
  owner.emplace(handle, std::move(object));
  return handle;
}

CUresult fakeInit(unsigned flags)
{
  PK_FAKE_ENTER("cuInit")
  if (flags != 0)
    return CUDA_ERROR_INVALID_VALUE;
  // Checked by the device count, device lookup and context creation. The version, name and
  // attribute queries answer without it.
  s.initialised = true;
  return CUDA_SUCCESS;
}

CUresult fakeDriverGetVersion(int* version)
{
  PK_FAKE_ENTER("cuDriverGetVersion")
  if (version == nullptr)
    return CUDA_ERROR_INVALID_VALUE;
  *version = s.driver_version;
  return CUDA_SUCCESS;
}

CUresult fakeDeviceGetCount(int* count)
{
  PK_FAKE_ENTER("cuDeviceGetCount")
  if (!s.initialised)
    return CUDA_ERROR_NOT_INITIALIZED;
  *count = static_cast<int>(s.devices.size());
  return CUDA_SUCCESS;
}

CUresult fakeDeviceGet(CUdevice* device, int ordinal)
{
  PK_FAKE_ENTER("cuDeviceGet")
  if (!s.initialised)
    return CUDA_ERROR_NOT_INITIALIZED;
  if (s.device(ordinal) == nullptr)
    return CUDA_ERROR_INVALID_DEVICE;
  *device = ordinal;
  return CUDA_SUCCESS;
}

CUresult fakeDeviceGetName(char* name, int length, CUdevice device)
{
  PK_FAKE_ENTER("cuDeviceGetName")
  const FakeDevice* found = s.device(device);
  if (found == nullptr)
    return CUDA_ERROR_INVALID_DEVICE;
  if (name == nullptr || length <= 0)
    return CUDA_ERROR_INVALID_VALUE;
  // Leaves room for the terminator: with a length of 8, a name of 10 characters is cut to 7 and
  // name[7] becomes '\0'.
  const std::size_t n = std::min(found->name.size(), static_cast<std::size_t>(length - 1));
  std::memcpy(name, found->name.data(), n);
  name[n] = '\0';
  return CUDA_SUCCESS;
}

CUresult fakeDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device)
{
  PK_FAKE_ENTER("cuDeviceGetAttribute")
  const FakeDevice* found = s.device(device);
  if (found == nullptr)
    return CUDA_ERROR_INVALID_DEVICE;
  // A value the test put into the device's attributes wins over both its named fields and the
  // fixed limits below, so any attribute can be overridden, including ones the switch does not
  // know and would answer with 0.
  if (const auto it = found->attributes.find(attribute); it != found->attributes.end()) {
    *value = it->second;
    return CUDA_SUCCESS;
  }
  switch (attribute) {
  case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR: *value = found->major; break;
  case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR: *value = found->minor; break;
  case CU_DEVICE_ATTRIBUTE_CLOCK_RATE: *value = found->clock_rate; break;
  case CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT: *value = found->multiprocessor_count; break;
  case CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY: *value = found->can_map_host_memory; break;
  case CU_DEVICE_ATTRIBUTE_INTEGRATED: *value = found->integrated; break;
  case CU_DEVICE_ATTRIBUTE_CONCURRENT_KERNELS: *value = found->concurrent_kernels; break;
  case CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK: *value = 1024; break;
  case CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_X:
  case CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Y: *value = 1024; break;
  case CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Z: *value = 64; break;
  case CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X: *value = 2147483647; break;
  case CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Y:
  case CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Z: *value = 65535; break;
  case CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK: *value = 49152; break;
  case CU_DEVICE_ATTRIBUTE_TOTAL_CONSTANT_MEMORY: *value = 65536; break;
  case CU_DEVICE_ATTRIBUTE_WARP_SIZE: *value = 32; break;
  case CU_DEVICE_ATTRIBUTE_MAX_PITCH: *value = 2147483647; break;
  case CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_BLOCK: *value = 65536; break;
  case CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT: *value = 512; break;
  default: *value = 0; break;
  }
  return CUDA_SUCCESS;
}

CUresult fakeCtxCreate(CUcontext* context, unsigned flags, CUdevice device)
{
  PK_FAKE_ENTER("cuCtxCreate_v2")
  if (!s.initialised)
    return CUDA_ERROR_NOT_INITIALIZED;
  if (s.device(device) == nullptr)
    return CUDA_ERROR_INVALID_DEVICE;
  // The new context also becomes current on the calling thread, as with the real driver. This does
  // not count as a push, so contextPushes() and contextPops() differ if the caller pops it.
  const CUcontext handle = adopt(s.contexts, std::make_unique<Context>(Context{device, flags}));
  s.last_flags[device] = flags;
  s.stacks[std::this_thread::get_id()].push_back(handle);
  *context = handle;
  return CUDA_SUCCESS;
}

CUresult fakeCtxDestroy(CUcontext context)
{
  PK_FAKE_ENTER("cuCtxDestroy_v2")
  if (s.contexts.erase(context) == 0)
    return CUDA_ERROR_INVALID_CONTEXT;
  // Takes the handle off the stack of every thread, wherever it occurs, so that no thread is left
  // with a destroyed context as its current one. These removals are not counted as pops.
  for (auto& [thread, stack] : s.stacks)
    stack.erase(std::remove(stack.begin(), stack.end(), context), stack.end());
  return CUDA_SUCCESS;
}

CUresult fakeCtxPushCurrent(CUcontext context)
{
  PK_FAKE_ENTER("cuCtxPushCurrent_v2")
  if (s.contexts.count(context) == 0)
    return CUDA_ERROR_INVALID_CONTEXT;
  // The same context may be on a stack more than once; each push then needs its own pop.
  s.stacks[std::this_thread::get_id()].push_back(context);
  ++s.pushes;
  return CUDA_SUCCESS;
}

CUresult fakeCtxPopCurrent(CUcontext* context)
{
  PK_FAKE_ENTER("cuCtxPopCurrent_v2")
  std::vector<CUcontext>& stack = s.stacks[std::this_thread::get_id()];
  // A pop without a matching context is refused and not counted, so pops counts only those that
  // removed something.
  if (stack.empty())
    return CUDA_ERROR_INVALID_CONTEXT;
  if (context != nullptr)
    *context = stack.back();
  stack.pop_back();
  ++s.pops;
  return CUDA_SUCCESS;
}

CUresult fakeCtxGetCurrent(CUcontext* context)
{
  PK_FAKE_ENTER("cuCtxGetCurrent")
  *context = s.current();
  return CUDA_SUCCESS;
}

// Completes every stream there is, since streams do not record the context they were created in.
CUresult fakeCtxSynchronize()
{
  PK_FAKE_ENTER_CONTEXT("cuCtxSynchronize")
  for (auto& [handle, stream] : s.streams)
    stream->done = true;
  return CUDA_SUCCESS;
}

// Shared by the linear and pitched allocations. The caller must hold the lock and have checked the
// context. On failure neither *address nor the allocation table is touched.
CUresult allocate(FakeCudaDriver::State& s, CUdeviceptr* address, std::size_t bytes)
{
  if (bytes == 0)
    return CUDA_ERROR_INVALID_VALUE;
  void* memory = std::malloc(bytes);
  if (memory == nullptr)
    return CUDA_ERROR_OUT_OF_MEMORY;
  std::memset(memory, kFreshMemory, bytes);
  *address = deviceAddress(memory);
  s.allocations.emplace(*address, bytes);
  return CUDA_SUCCESS;
}

CUresult fakeMemAlloc(CUdeviceptr* address, std::size_t bytes)
{
  PK_FAKE_ENTER_CONTEXT("cuMemAlloc_v2")
  return allocate(s, address, bytes);
}

CUresult fakeMemAllocPitch(CUdeviceptr* address, std::size_t* pitch, std::size_t width,
                           std::size_t height, unsigned element_size)
{
  PK_FAKE_ENTER_CONTEXT("cuMemAllocPitch_v2")
  if (element_size != 4 && element_size != 8 && element_size != 16)
    return CUDA_ERROR_INVALID_VALUE;
  // Without a forced pitch the width is rounded up to a multiple of 256: 300 gives 555 / 256 * 256
  // = 512, while 256 stays 256. A width of 0 gives a pitch of 0, which allocate() then refuses as
  // an empty request.
  const std::size_t chosen = s.pitch != 0 ? s.pitch : (width + 255) / 256 * 256;
  // Can be true for the width only with a forced pitch, as a rounded one is at least the width.
  if (chosen < width || height == 0)
    return CUDA_ERROR_INVALID_VALUE;
  // The whole last row is included, padding and all, so code may touch pitch bytes in each row.
  const CUresult result = allocate(s, address, chosen * height);
  if (result == CUDA_SUCCESS)
    *pitch = chosen;
  return result;
}

// Takes only the exact address an allocation returned. The table entry is erased first, so freeing
// an address twice gives an error instead of reaching free() again.
CUresult fakeMemFree(CUdeviceptr address)
{
  PK_FAKE_ENTER_CONTEXT("cuMemFree_v2")
  if (s.allocations.erase(address) == 0)
    return CUDA_ERROR_INVALID_VALUE;
  std::free(host(address));
  return CUDA_SUCCESS;
}

// Writes straight to host memory, so an address inside an allocation works too. The caller has to
// keep the range within the allocation; the same goes for the copies below.
CUresult fakeMemsetD8(CUdeviceptr address, unsigned char value, std::size_t count)
{
  PK_FAKE_ENTER_CONTEXT("cuMemsetD8_v2")
  std::memset(host(address), value, count);
  return CUDA_SUCCESS;
}

CUresult fakeMemsetD2D8(CUdeviceptr address, std::size_t pitch, unsigned char value,
                        std::size_t width, std::size_t height)
{
  PK_FAKE_ENTER_CONTEXT("cuMemsetD2D8_v2")
  for (std::size_t y = 0; y < height; ++y)
    std::memset(host(address) + y * pitch, value, width);
  return CUDA_SUCCESS;
}

CUresult fakeMemcpyHtoD(CUdeviceptr destination, const void* source, std::size_t bytes)
{
  PK_FAKE_ENTER_CONTEXT("cuMemcpyHtoD_v2")
  std::memcpy(host(destination), source, bytes);
  return CUDA_SUCCESS;
}

CUresult fakeMemcpyDtoH(void* destination, CUdeviceptr source, std::size_t bytes)
{
  PK_FAKE_ENTER_CONTEXT("cuMemcpyDtoH_v2")
  std::memcpy(destination, host(source), bytes);
  return CUDA_SUCCESS;
}

CUresult fakeMemcpyDtoD(CUdeviceptr destination, CUdeviceptr source, std::size_t bytes)
{
  // memmove, so overlapping ranges within one allocation are copied correctly.
  PK_FAKE_ENTER_CONTEXT("cuMemcpyDtoD_v2")
  std::memmove(host(destination), host(source), bytes);
  return CUDA_SUCCESS;
}

// Does the work of both 2D copy entry points, which differ only in the name they are counted and
// scripted under. Host, device and array ends can be combined freely, as each is reduced to a base
// pointer and a pitch.
CUresult copy2D(const CUDA_MEMCPY2D* copy)
{
  if (copy == nullptr)
    return CUDA_ERROR_INVALID_VALUE;
  // Serves the source and the destination alike, hence the const result that is cast away for the
  // destination. An unknown memory type gives null, which is refused below.
  auto base = [](CUmemorytype type, const void* host_pointer, CUdeviceptr device,
                 CUarray array) -> const unsigned char* {
    switch (type) {
    case CU_MEMORYTYPE_HOST: return static_cast<const unsigned char*>(host_pointer);
    case CU_MEMORYTYPE_DEVICE: return host(device);
    case CU_MEMORYTYPE_ARRAY: return reinterpret_cast<Array*>(array)->data.data();
    }
    return nullptr;
  };
  // Array rows are tightly packed, so the pitch in the descriptor is ignored for an array: 10
  // elements of 4 bytes give 40.
  auto pitch = [](CUmemorytype type, std::size_t given, CUarray array) {
    return type == CU_MEMORYTYPE_ARRAY
               ? static_cast<std::size_t>(reinterpret_cast<Array*>(array)->width) *
                     static_cast<std::size_t>(reinterpret_cast<Array*>(array)->element_bytes)
               : given;
  };
  const unsigned char* source =
      base(copy->srcMemoryType, copy->srcHost, copy->srcDevice, copy->srcArray);
  unsigned char* destination = const_cast<unsigned char*>(
      base(copy->dstMemoryType, copy->dstHost, copy->dstDevice, copy->dstArray));
  if (source == nullptr || destination == nullptr)
    return CUDA_ERROR_INVALID_VALUE;
  const std::size_t source_pitch = pitch(copy->srcMemoryType, copy->srcPitch, copy->srcArray);
  const std::size_t destination_pitch =
      pitch(copy->dstMemoryType, copy->dstPitch, copy->dstArray);
  // The pitch separates rows, so it is compared with the row width only when there is more than
  // one row. A single-row copy may leave it at 0.
  if (copy->Height > 1 &&
      (source_pitch < copy->WidthInBytes || destination_pitch < copy->WidthInBytes))
    return CUDA_ERROR_INVALID_VALUE;
  // Offsets count whole rows of pitch plus bytes in x. With dstY 2, dstXInBytes 8 and a pitch of
  // 256, the row y = 1 lands at 3 * 256 + 8 = 776. A height of 0 copies nothing and succeeds.
  for (std::size_t y = 0; y < copy->Height; ++y)
    std::memmove(destination + (copy->dstY + y) * destination_pitch + copy->dstXInBytes,
                 source + (copy->srcY + y) * source_pitch + copy->srcXInBytes,
                 copy->WidthInBytes);
  return CUDA_SUCCESS;
}

CUresult fakeMemcpy2D(const CUDA_MEMCPY2D* copy)
{
  PK_FAKE_ENTER_CONTEXT("cuMemcpy2D_v2")
  return copy2D(copy);
}

CUresult fakeMemcpy2DUnaligned(const CUDA_MEMCPY2D* copy)
{
  PK_FAKE_ENTER_CONTEXT("cuMemcpy2DUnaligned_v2")
  return copy2D(copy);
}

CUresult fakeMemHostAlloc(void** pointer, std::size_t bytes, unsigned flags)
{
  PK_FAKE_ENTER_CONTEXT("cuMemHostAlloc")
  if (bytes == 0)
    return CUDA_ERROR_INVALID_VALUE;
  void* memory = std::malloc(bytes);
  if (memory == nullptr)
    return CUDA_ERROR_OUT_OF_MEMORY;
  std::memset(memory, kFreshMemory, bytes);
  // The flags are kept because cuMemHostGetFlags reports them and cuMemHostGetDevicePointer needs
  // the device-map bit.
  s.pinned.emplace(memory, flags);
  *pointer = memory;
  return CUDA_SUCCESS;
}

CUresult fakeMemFreeHost(void* pointer)
{
  PK_FAKE_ENTER_CONTEXT("cuMemFreeHost")
  if (s.pinned.erase(pointer) == 0)
    return CUDA_ERROR_INVALID_VALUE;
  std::free(pointer);
  return CUDA_SUCCESS;
}

CUresult fakeMemHostGetDevicePointer(CUdeviceptr* address, void* pointer, unsigned flags)
{
  PK_FAKE_ENTER_CONTEXT("cuMemHostGetDevicePointer_v2")
  const auto it = s.pinned.find(pointer);
  // Cannot throw: the entry check has made sure of a current context, and every context on a stack
  // is in the map.
  const Context* context = s.contexts.at(s.current()).get();
  // Mapping takes consent on both sides: the memory allocated with CU_MEMHOSTALLOC_DEVICEMAP and
  // the current context created with CU_CTX_MAP_HOST. Only the start of an allocation is found,
  // not a pointer into it. The device address handed out is the host address itself, so both sides
  // see the same bytes.
  if (flags != 0 || it == s.pinned.end() || (it->second & CU_MEMHOSTALLOC_DEVICEMAP) == 0 ||
      (context->flags & CU_CTX_MAP_HOST) == 0)
    return CUDA_ERROR_INVALID_VALUE;
  *address = deviceAddress(pointer);
  return CUDA_SUCCESS;
}

CUresult fakeMemHostGetFlags(unsigned* flags, void* pointer)
{
  PK_FAKE_ENTER_CONTEXT("cuMemHostGetFlags")
  const auto it = s.pinned.find(pointer);
  if (it == s.pinned.end())
    return CUDA_ERROR_INVALID_VALUE;
  *flags = it->second;
  return CUDA_SUCCESS;
}

// Accepts two kinds of image, a placeholder text that starts with kPlaceholderModulePrefix and a
// fatbinary known by its magic number, and refuses everything else.
CUresult fakeModuleLoadData(CUmodule* module, const void* image)
{
  PK_FAKE_ENTER_CONTEXT("cuModuleLoadData")
  if (image == nullptr)
    return CUDA_ERROR_INVALID_VALUE;
  auto made = std::make_unique<Module>();
  const char* text = static_cast<const char*>(image);
  // The array size counts the terminating '\0', which must not take part in the comparison.
  const std::size_t prefix = sizeof(kPlaceholderModulePrefix) - 1;
  std::uint32_t magic = 0;
  std::memcpy(&magic, image, sizeof magic);
  if (std::strncmp(text, kPlaceholderModulePrefix, prefix) == 0) {
    const char* name = text + prefix;
    // The name runs to the first newline, or to the end of the text if there is none, so anything
    // on later lines is ignored.
    made->name.assign(name, std::strcspn(name, "\n"));
  } else if (magic == kFatbinaryMagic) {
    // Header: magic, version (16 bits), header size (16 bits), size of the rest (64 bits).
    std::uint16_t header_size = 0;
    std::uint64_t rest = 0;
    // Magic and version take the first 6 bytes, which puts the header size at offset 6 and the
    // 64-bit size of the rest at 8. With a header of 16 and a rest of 100, 116 bytes are kept. The
    // copy lets names be searched for after the caller's image is gone.
    std::memcpy(&header_size, text + 6, sizeof header_size);
    std::memcpy(&rest, text + 8, sizeof rest);
    made->image.assign(text, text + header_size + rest);
  } else {
    return CUDA_ERROR_INVALID_IMAGE;
  }
  // Gives the module its own zero-filled copy of each registered global it holds, so two loaded
  // modules do not share values.
  for (const auto& [key, size] : s.globals)
    if (made->holds(key.first, key.second))
      made->globals[key.second] = {std::vector<unsigned char>(std::max<std::size_t>(size, 1), 0),
                                   size};
  *module = adopt(s.modules, std::move(made));
  return CUDA_SUCCESS;
}

CUresult fakeModuleUnload(CUmodule module)
{
  PK_FAKE_ENTER_CONTEXT("cuModuleUnload")
  return s.modules.erase(module) == 0 ? CUDA_ERROR_INVALID_HANDLE : CUDA_SUCCESS;
}

CUresult fakeModuleGetFunction(CUfunction* function, CUmodule module, const char* name)
{
  PK_FAKE_ENTER_CONTEXT("cuModuleGetFunction")
  const auto it = s.modules.find(module);
  if (it == s.modules.end() || name == nullptr)
    return CUDA_ERROR_INVALID_HANDLE;
  // Entries are visited in order of module name, then entry name, and the first match wins. As a
  // fatbinary matches on the entry name alone, an entry registered under two module names resolves
  // to the one whose module name sorts first.
  for (const auto& [key, entry] : s.entries) {
    if (key.second == name && it->second->holds(key.first, key.second)) {
      // Each successful lookup adds a new element, so asking twice for one function gives two
      // different handles, and both work.
      s.functions.push_back(Function{entry});
      *function = reinterpret_cast<CUfunction>(&s.functions.back());
      return CUDA_SUCCESS;
    }
  }
  return CUDA_ERROR_NOT_FOUND;
}

CUresult fakeModuleGetGlobal(CUdeviceptr* address, std::size_t* bytes, CUmodule module,
                             const char* name)
{
  PK_FAKE_ENTER_CONTEXT("cuModuleGetGlobal_v2")
  const auto it = s.modules.find(module);
  if (it == s.modules.end() || name == nullptr)
    return CUDA_ERROR_INVALID_HANDLE;
  const auto global = it->second->globals.find(name);
  if (global == it->second->globals.end())
    return CUDA_ERROR_NOT_FOUND;
  if (address != nullptr)
    *address = deviceAddress(global->second.first.data());
  // The registered size, which may be 0 although one byte is stored to give the global an address.
  if (bytes != nullptr)
    *bytes = global->second.second;
  return CUDA_SUCCESS;
}

CUresult fakeLaunchKernel(CUfunction function, unsigned grid_x, unsigned grid_y, unsigned grid_z,
                          unsigned block_x, unsigned block_y, unsigned block_z,
                          unsigned shared_bytes, CUstream stream, void** parameters, void** extra)
{
  // Declared outside the locked block so that the copy outlives the lock.
  HostEntry entry;
  {
    PK_FAKE_ENTER_CONTEXT("cuLaunchKernel")
    if (function == nullptr || extra != nullptr)
      return CUDA_ERROR_INVALID_VALUE;
    if (stream != nullptr && s.streams.count(stream) == 0)
      return CUDA_ERROR_INVALID_HANDLE;
    // The handle is used as a pointer without a lookup, so it must come from cuModuleGetFunction
    // of this driver. The copy is taken under the lock.
    entry = reinterpret_cast<Function*>(function)->entry;
    // The kernel has finished by the time the launch returns, but with complete_at_once off the
    // stream reports not ready until it is synchronised or completeStreams() is called. This lets
    // tests exercise the polling paths. A null stream has no state to mark.
    if (stream != nullptr && !s.complete_at_once)
      s.streams.at(stream)->done = false;
  }
  // The entry runs outside the driver's lock: it may call the driver itself.
  const LaunchInfo info{{grid_x, grid_y, grid_z}, {block_x, block_y, block_z}, shared_bytes,
                        stream, parameters};
  // An entry registered with an empty function launches successfully and does nothing.
  if (entry)
    entry(info);
  return CUDA_SUCCESS;
}

CUresult fakeStreamCreate(CUstream* stream, unsigned flags)
{
  PK_FAKE_ENTER_CONTEXT("cuStreamCreate")
  if (flags > 1)
    return CUDA_ERROR_INVALID_VALUE;
  *stream = adopt(s.streams, std::make_unique<Stream>());
  return CUDA_SUCCESS;
}

CUresult fakeStreamDestroy(CUstream stream)
{
  PK_FAKE_ENTER_CONTEXT("cuStreamDestroy_v2")
  return s.streams.erase(stream) == 0 ? CUDA_ERROR_INVALID_HANDLE : CUDA_SUCCESS;
}

CUresult fakeStreamQuery(CUstream stream)
{
  PK_FAKE_ENTER_CONTEXT("cuStreamQuery")
  const auto it = s.streams.find(stream);
  if (it == s.streams.end())
    return CUDA_ERROR_INVALID_HANDLE;
  return it->second->done ? CUDA_SUCCESS : CUDA_ERROR_NOT_READY;
}

CUresult fakeStreamSynchronize(CUstream stream)
{
  PK_FAKE_ENTER_CONTEXT("cuStreamSynchronize")
  const auto it = s.streams.find(stream);
  if (it == s.streams.end())
    return CUDA_ERROR_INVALID_HANDLE;
  // There is nothing to wait for, as launches run at once; marking the stream done is the whole of
  // the wait.
  it->second->done = true;
  return CUDA_SUCCESS;
}

// ---- OpenGL interop, through the calling thread's current OpenGL context

bool readBuffer(Resource& resource)
{
  GLint previous = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
  glBindBuffer(GL_ARRAY_BUFFER, resource.gl_name);
  GLint size = 0;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  // Sized on every map, so a buffer given new storage since the last one is followed. The vector
  // may reallocate, which is why a mapped pointer has to be fetched again after each map.
  resource.data.assign(static_cast<std::size_t>(std::max(size, 0)), 0);
  if (size > 0)
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, resource.data.data());
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previous));
  return glGetError() == GL_NO_ERROR;
}

// Writes back as many bytes as were read at mapping time, again keeping the caller's binding.
bool writeBuffer(const Resource& resource)
{
  GLint previous = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
  glBindBuffer(GL_ARRAY_BUFFER, resource.gl_name);
  if (!resource.data.empty())
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(resource.data.size()),
                    resource.data.data());
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previous));
  return glGetError() == GL_NO_ERROR;
}

bool readImage(Resource& resource)
{
  GLint previous = 0;
  // The 2D binding is the right one to save because registration accepts no target but
  // GL_TEXTURE_2D.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(resource.target, resource.gl_name);
  GLint width = 0;
  GLint height = 0;
  glGetTexLevelParameteriv(resource.target, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(resource.target, 0, GL_TEXTURE_HEIGHT, &height);
  resource.array.width = width;
  resource.array.height = height;
  // Level 0 is always read as four 8-bit channels, whatever format the texture has inside: 3 by 2
  // pixels take 24 bytes.
  resource.array.data.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4,
                             0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (width > 0 && height > 0)
    glGetTexImage(resource.target, 0, GL_RGBA, GL_UNSIGNED_BYTE, resource.array.data.data());
  glBindTexture(resource.target, static_cast<GLuint>(previous));
  return glGetError() == GL_NO_ERROR;
}

CUresult registerResource(FakeCudaDriver::State& s, CUgraphicsResource* resource,
                          std::unique_ptr<Resource> made)
{
  *resource = adopt(s.resources, std::move(made));
  return CUDA_SUCCESS;
}

CUresult fakeGraphicsGLRegisterBuffer(CUgraphicsResource* resource, unsigned buffer,
                                      unsigned flags)
{
  PK_FAKE_ENTER_CONTEXT("cuGraphicsGLRegisterBuffer")
  if (glIsBuffer(buffer) != GL_TRUE)
    return CUDA_ERROR_INVALID_VALUE;
  auto made = std::make_unique<Resource>();
  made->gl_name = buffer;
  made->register_flags = flags;
  return registerResource(s, resource, std::move(made));
}

CUresult fakeGraphicsGLRegisterImage(CUgraphicsResource* resource, unsigned image,
                                     unsigned target, unsigned flags)
{
  PK_FAKE_ENTER_CONTEXT("cuGraphicsGLRegisterImage")
  if (target != GL_TEXTURE_2D || glIsTexture(image) != GL_TRUE)
    return CUDA_ERROR_INVALID_VALUE;
  auto made = std::make_unique<Resource>();
  made->buffer = false;
  made->gl_name = image;
  made->target = target;
  made->register_flags = flags;
  return registerResource(s, resource, std::move(made));
}

CUresult fakeGraphicsUnregisterResource(CUgraphicsResource resource)
{
  PK_FAKE_ENTER_CONTEXT("cuGraphicsUnregisterResource")
  return s.resources.erase(resource) == 0 ? CUDA_ERROR_INVALID_HANDLE : CUDA_SUCCESS;
}

CUresult fakeGraphicsResourceSetMapFlags(CUgraphicsResource resource, unsigned flags)
{
  PK_FAKE_ENTER_CONTEXT("cuGraphicsResourceSetMapFlags_v2")
  const auto it = s.resources.find(resource);
  if (it == s.resources.end())
    return CUDA_ERROR_INVALID_HANDLE;
  // Unmapping reads these flags to decide about writing back, so they may not change while the
  // resource is mapped.
  if (it->second->mapped)
    return CUDA_ERROR_ALREADY_MAPPED;
  it->second->map_flags = flags;
  return CUDA_SUCCESS;
}

CUresult fakeGraphicsMapResources(unsigned count, CUgraphicsResource* resources, CUstream)
{
  PK_FAKE_ENTER_CONTEXT("cuGraphicsMapResources")
  for (unsigned i = 0; i < count; ++i) {
    const auto it = s.resources.find(resources[i]);
    if (it == s.resources.end())
      return CUDA_ERROR_INVALID_HANDLE;
    if (it->second->mapped)
      return CUDA_ERROR_ALREADY_MAPPED;
  }
  for (unsigned i = 0; i < count; ++i) {
    Resource& resource = *s.resources.at(resources[i]);
    if (!(resource.buffer ? readBuffer(resource) : readImage(resource)))
      return CUDA_ERROR_MAP_FAILED;
    resource.mapped = true;
  }
  return CUDA_SUCCESS;
}

CUresult fakeGraphicsUnmapResources(unsigned count, CUgraphicsResource* resources, CUstream)
{
  PK_FAKE_ENTER_CONTEXT("cuGraphicsUnmapResources")
  for (unsigned i = 0; i < count; ++i) {
    const auto it = s.resources.find(resources[i]);
    if (it == s.resources.end())
      return CUDA_ERROR_INVALID_HANDLE;
    if (!it->second->mapped)
      return CUDA_ERROR_NOT_MAPPED;
  }
  // Like mapping, this starts only after every handle has passed the checks.
  for (unsigned i = 0; i < count; ++i) {
    Resource& resource = *s.resources.at(resources[i]);
    // Bit 0 in either set of flags makes the mapping read-only: registered with 0 and mapped with
    // 1 gives 1, and map flags cannot lift a read-only registration. The buffer then keeps its
    // OpenGL contents. Images are not written back at all.
    const bool read_only = ((resource.register_flags | resource.map_flags) & 1u) != 0;
    if (resource.buffer && !read_only && !writeBuffer(resource))
      return CUDA_ERROR_UNMAP_FAILED;
    resource.mapped = false;
  }
  return CUDA_SUCCESS;
}

CUresult fakeGraphicsResourceGetMappedPointer(CUdeviceptr* address, std::size_t* bytes,
                                              CUgraphicsResource resource)
{
  PK_FAKE_ENTER_CONTEXT("cuGraphicsResourceGetMappedPointer_v2")
  const auto it = s.resources.find(resource);
  if (it == s.resources.end())
    return CUDA_ERROR_INVALID_HANDLE;
  if (!it->second->mapped)
    return CUDA_ERROR_NOT_MAPPED;
  // Buffers are reached by pointer and images by array; each of the two lookups refuses the other
  // kind with its own error.
  if (!it->second->buffer)
    return CUDA_ERROR_NOT_MAPPED_AS_POINTER;
  *address = deviceAddress(it->second->data.data());
  *bytes = it->second->data.size();
  return CUDA_SUCCESS;
}

CUresult fakeGraphicsSubResourceGetMappedArray(CUarray* array, CUgraphicsResource resource,
                                               unsigned index, unsigned level)
{
  PK_FAKE_ENTER_CONTEXT("cuGraphicsSubResourceGetMappedArray")
  const auto it = s.resources.find(resource);
  if (it == s.resources.end())
    return CUDA_ERROR_INVALID_HANDLE;
  if (!it->second->mapped)
    return CUDA_ERROR_NOT_MAPPED;
  // Only the one image copied at mapping time exists, so any other index or mipmap level is
  // refused.
  if (it->second->buffer || index != 0 || level != 0)
    return CUDA_ERROR_NOT_MAPPED_AS_ARRAY;
  *array = reinterpret_cast<CUarray>(&it->second->array);
  return CUDA_SUCCESS;
}

// Bytes in one channel. The 0 for any other format is what cuArrayCreate uses to refuse it.
int formatBytes(CUarray_format format)
{
  switch (format) {
  case CU_AD_FORMAT_UNSIGNED_INT8: return 1;
  case CU_AD_FORMAT_UNSIGNED_INT16: return 2;
  case CU_AD_FORMAT_UNSIGNED_INT32:
  case CU_AD_FORMAT_FLOAT: return 4;
  }
  return 0;
}

CUresult fakeArrayCreate(CUarray* array, const CUDA_ARRAY_DESCRIPTOR* descriptor)
{
  PK_FAKE_ENTER_CONTEXT("cuArrayCreate_v2")
  if (array == nullptr || descriptor == nullptr || descriptor->Width == 0 ||
      formatBytes(descriptor->Format) == 0 ||
      (descriptor->NumChannels != 1 && descriptor->NumChannels != 2 && descriptor->NumChannels != 4))
    return CUDA_ERROR_INVALID_VALUE;
  auto created = std::make_unique<Array>();
  created->width = static_cast<int>(descriptor->Width);
  // A height of 0 describes a one-dimensional array, which is stored as a single row.
  created->height = static_cast<int>(std::max<std::size_t>(descriptor->Height, 1));
  // Two float channels, for example, make 2 * 4 = 8 bytes per element, so an array 8 wide with
  // height 0 takes 64 bytes.
  created->element_bytes = formatBytes(descriptor->Format) * static_cast<int>(descriptor->NumChannels);
  created->data.assign(static_cast<std::size_t>(created->width) * static_cast<std::size_t>(created->height) *
                           static_cast<std::size_t>(created->element_bytes),
                       0xCD);
  *array = reinterpret_cast<CUarray>(created.get());
  // The handle was read before this move and stays the array's address.
  s.arrays[*array] = std::move(created);
  return CUDA_SUCCESS;
}

CUresult fakeArrayDestroy(CUarray array)
{
  PK_FAKE_ENTER_CONTEXT("cuArrayDestroy")
  return s.arrays.erase(array) == 1 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

CUresult fakeTexObjectCreate(CUtexObject* texture, const CUDA_RESOURCE_DESC* resource,
                             const CUDA_TEXTURE_DESC* description, const void*)
{
  PK_FAKE_ENTER_CONTEXT("cuTexObjectCreate")
  // Only what the GPU layer asks for: arrays read as integers, point-sampled and clamped.
  if (texture == nullptr || resource == nullptr || description == nullptr ||
      resource->resType != CU_RESOURCE_TYPE_ARRAY || resource->res.array.hArray == nullptr ||
      description->filterMode != CU_TR_FILTER_MODE_POINT ||
      description->addressMode[0] != CU_TR_ADDRESS_MODE_CLAMP ||
      description->addressMode[1] != CU_TR_ADDRESS_MODE_CLAMP ||
      (description->flags & CU_TRSF_READ_AS_INTEGER) == 0 ||
      (description->flags & CU_TRSF_NORMALIZED_COORDINATES) != 0)
    return CUDA_ERROR_INVALID_VALUE;
  auto created = std::make_unique<Texture>();
  // Only the address is kept, so later writes to the array show up in reads through the texture.
  created->array = reinterpret_cast<const Array*>(resource->res.array.hArray);
  *texture = static_cast<CUtexObject>(reinterpret_cast<std::uintptr_t>(created.get()));
  s.textures[*texture] = std::move(created);
  return CUDA_SUCCESS;
}

// Unlike creation, this needs no current context.
CUresult fakeTexObjectDestroy(CUtexObject texture)
{
  PK_FAKE_ENTER("cuTexObjectDestroy")
  return s.textures.erase(texture) == 1 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

#undef PK_FAKE_ENTER_CONTEXT
#undef PK_FAKE_ENTER

} // namespace

FakeCudaDriver::FakeCudaDriver(std::vector<FakeDevice> devices, int driver_version)
    : _state(std::make_unique<State>())
{
  // Thrown before g_state or the driver table is touched, and a constructor that throws runs no
  // destructor, so the driver already installed keeps working.
  if (g_state != nullptr)
    throw std::logic_error("FakeCudaDriver: another fake driver is installed");
  _state->devices = std::move(devices);
  _state->driver_version = driver_version;
  _table.cuInit = &fakeInit;
  _table.cuDriverGetVersion = &fakeDriverGetVersion;
  _table.cuDeviceGetCount = &fakeDeviceGetCount;
  _table.cuDeviceGet = &fakeDeviceGet;
  _table.cuDeviceGetName = &fakeDeviceGetName;
  _table.cuDeviceGetAttribute = &fakeDeviceGetAttribute;
  _table.cuCtxCreate = &fakeCtxCreate;
  _table.cuCtxDestroy = &fakeCtxDestroy;
  _table.cuCtxPushCurrent = &fakeCtxPushCurrent;
  _table.cuCtxPopCurrent = &fakeCtxPopCurrent;
  _table.cuCtxGetCurrent = &fakeCtxGetCurrent;
  _table.cuCtxSynchronize = &fakeCtxSynchronize;
  // The table's field names carry no version suffix, but the functions count and fail under the
  // full symbol: this one is "cuMemAlloc_v2" to calls() and failNext().
  _table.cuMemAlloc = &fakeMemAlloc;
  _table.cuMemAllocPitch = &fakeMemAllocPitch;
  _table.cuMemFree = &fakeMemFree;
  _table.cuMemsetD8 = &fakeMemsetD8;
  _table.cuMemsetD2D8 = &fakeMemsetD2D8;
  _table.cuMemcpyHtoD = &fakeMemcpyHtoD;
  _table.cuMemcpyDtoH = &fakeMemcpyDtoH;
  _table.cuMemcpyDtoD = &fakeMemcpyDtoD;
  _table.cuMemcpy2D = &fakeMemcpy2D;
  _table.cuMemcpy2DUnaligned = &fakeMemcpy2DUnaligned;
  _table.cuMemHostAlloc = &fakeMemHostAlloc;
  _table.cuMemFreeHost = &fakeMemFreeHost;
  _table.cuMemHostGetDevicePointer = &fakeMemHostGetDevicePointer;
  _table.cuMemHostGetFlags = &fakeMemHostGetFlags;
  _table.cuModuleLoadData = &fakeModuleLoadData;
  _table.cuModuleUnload = &fakeModuleUnload;
  _table.cuModuleGetFunction = &fakeModuleGetFunction;
  _table.cuModuleGetGlobal = &fakeModuleGetGlobal;
  _table.cuLaunchKernel = &fakeLaunchKernel;
  _table.cuStreamCreate = &fakeStreamCreate;
  _table.cuStreamDestroy = &fakeStreamDestroy;
  _table.cuStreamQuery = &fakeStreamQuery;
  _table.cuStreamSynchronize = &fakeStreamSynchronize;
  _table.cuGraphicsGLRegisterBuffer = &fakeGraphicsGLRegisterBuffer;
  _table.cuGraphicsGLRegisterImage = &fakeGraphicsGLRegisterImage;
  _table.cuGraphicsUnregisterResource = &fakeGraphicsUnregisterResource;
  _table.cuGraphicsResourceSetMapFlags = &fakeGraphicsResourceSetMapFlags;
  _table.cuGraphicsMapResources = &fakeGraphicsMapResources;
  _table.cuGraphicsUnmapResources = &fakeGraphicsUnmapResources;
  _table.cuGraphicsResourceGetMappedPointer = &fakeGraphicsResourceGetMappedPointer;
  _table.cuGraphicsSubResourceGetMappedArray = &fakeGraphicsSubResourceGetMappedArray;
  _table.cuArrayCreate = &fakeArrayCreate;
  _table.cuArrayDestroy = &fakeArrayDestroy;
  _table.cuTexObjectCreate = &fakeTexObjectCreate;
  _table.cuTexObjectDestroy = &fakeTexObjectDestroy;
  // Set before the table is installed, because an entry point uses g_state without checking it and
  // may be called as soon as the table is in place.
  g_state = _state.get();
  testing::installDriverTable(&_table);
}

FakeCudaDriver::~FakeCudaDriver()
{
  // The reverse of the constructor's order: the table goes first, so that no new call finds
  // g_state null. Only then is the memory released.
  testing::removeDriverTable();
  g_state = nullptr;
  // These maps hold plain addresses from malloc, so blocks the test never freed are released here.
  // Everything else is owned by State and goes with it.
  for (const auto& [address, bytes] : _state->allocations)
    std::free(host(address));
  for (const auto& [pointer, flags] : _state->pinned)
    std::free(pointer);
}

// A count of 0 cancels the script, a negative one fails every call, and a positive one fails that
// many. It replaces an earlier script for the same entry point. A name that is not the exact
// symbol matches nothing and has no effect.
void FakeCudaDriver::failNext(const std::string& entry_point, CUresult result, int count)
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  if (count == 0)
    _state->failures.erase(entry_point);
  else
    _state->failures[entry_point] = Failure{result, count < 0 ? -1 : count};
}

void FakeCudaDriver::setPitch(std::size_t pitch)
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  _state->pitch = pitch;
}

// Affects later launches only; streams already pending stay so until completed.
void FakeCudaDriver::setStreamsCompleteAtOnce(bool at_once)
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  _state->complete_at_once = at_once;
}

void FakeCudaDriver::completeStreams()
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  for (auto& [handle, stream] : _state->streams)
    stream->done = true;
}

void FakeCudaDriver::registerEntry(const std::string& module, const std::string& entry,
                                   HostEntry function)
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  _state->entries[{module, entry}] = std::move(function);
}

void FakeCudaDriver::registerGlobal(const std::string& module, const std::string& name,
                                    std::size_t size)
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  _state->globals[{module, name}] = size;
}

// Includes calls that failed, by script or by their own checks, and is 0 for a name that was never
// called.
int FakeCudaDriver::calls(const std::string& entry_point) const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  const auto it = _state->calls.find(entry_point);
  return it == _state->calls.end() ? 0 : it->second;
}

int FakeCudaDriver::contextPushes() const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  return _state->pushes;
}

int FakeCudaDriver::contextPops() const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  return _state->pops;
}

int FakeCudaDriver::liveContexts() const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  return static_cast<int>(_state->contexts.size());
}

// The answer is 0 both for a context created with no flags and for a device that never had one.
unsigned FakeCudaDriver::contextFlags(int ordinal) const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  const auto it = _state->last_flags.find(ordinal);
  return it == _state->last_flags.end() ? 0u : it->second;
}

// The answer is that of the calling thread; other threads have their own stacks.
CUcontext FakeCudaDriver::currentContext() const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  return _state->current();
}

std::size_t FakeCudaDriver::liveAllocations() const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  return _state->allocations.size();
}

std::size_t FakeCudaDriver::livePinnedAllocations() const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  return _state->pinned.size();
}

int FakeCudaDriver::liveModules() const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  return static_cast<int>(_state->modules.size());
}

int FakeCudaDriver::liveStreams() const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  return static_cast<int>(_state->streams.size());
}

int FakeCudaDriver::liveGraphicsResources() const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  return static_cast<int>(_state->resources.size());
}

// Returns a copy, so it does not follow later changes. The handle is used directly as an address,
// which makes this work for the array of a mapped image too, but it has to be a live one.
std::vector<unsigned char> FakeCudaDriver::arrayContents(CUarray array, int* width,
                                                         int* height) const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  const Array& a = *reinterpret_cast<const Array*>(array);
  if (width != nullptr)
    *width = a.width;
  if (height != nullptr)
    *height = a.height;
  return a.data;
}

int FakeCudaDriver::liveArrays() const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  return static_cast<int>(_state->arrays.size());
}

int FakeCudaDriver::liveTextureObjects() const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  return static_cast<int>(_state->textures.size());
}

// Lets host entries read through a texture object as a kernel would. It takes the driver's lock,
// which is possible because entries run outside it.
bool FakeCudaDriver::readTexel(CUtexObject texture, int x, int y, void* texel, std::size_t bytes) const
{
  const std::lock_guard<std::mutex> guard(_state->mutex);
  const auto it = _state->textures.find(texture);
  if (it == _state->textures.end())
    return false;
  const Array& a = *it->second->array;
  // The caller must ask for exactly one element; a different size is refused so that texels are
  // not cut or read across their borders.
  if (bytes != static_cast<std::size_t>(a.element_bytes))
    return false;
  // Coordinates outside the array take the nearest edge texel. In an array 4 wide and 3 high with
  // 4-byte elements, (5, -1) becomes (3, 0) and is read at byte (0 * 4 + 3) * 4 = 12.
  x = std::clamp(x, 0, a.width - 1);
  y = std::clamp(y, 0, a.height - 1);
  std::memcpy(texel, a.data.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) +
                                      static_cast<std::size_t>(x)) * bytes,
              bytes);
  return true;
}

} // namespace platform::gpu::fake
