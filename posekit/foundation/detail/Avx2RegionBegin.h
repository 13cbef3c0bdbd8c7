// No include guard: opens a region in which every function is compiled for
// AVX2 (never fused multiply-add), closed by Avx2RegionEnd.h in the same file.
// Include it after every other header, so that inline functions of those
// headers keep the baseline and may be shared with the rest of the program.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
