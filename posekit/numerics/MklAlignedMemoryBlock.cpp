#include "posekit/numerics/MklAlignedMemoryBlock.h"

namespace mkl::detail {

void* allocateOrFail(std::size_t bytes)
{
  void* p = AlignedAllocator<16>::instance().allocate(bytes);
  // Named after the blocks' own check: the caller's accessor would be null.
  if (!p)
    ::Debug::Private::raiseContractFailure("Precondition failure: ", "this->getDataPointer()",
                                           DEBUG_CODE_LOCATION);
  return p;
}

void releaseLogged(std::size_t bytes, void* block) noexcept
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  AlignedAllocator<16>::instance().deallocate(bytes, block);
  DEBUG_DESTRUCTOR_GUARD_END
}

} // namespace mkl::detail
