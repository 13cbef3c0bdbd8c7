// No include guard: opens a region in which every function is compiled with
// the fused multiply-add instructions, so that explicit fused multiply-adds
// (std::fma, __builtin_fmaf) become single instructions instead of calls;
// closed by FmaRegionEnd.h in the same file. The build never contracts a
// product and a sum by itself (-ffp-contract=off), here neither. Include it
// after every other header, so that inline functions of those headers keep the
// baseline and may be shared with the rest of the program.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("fma")
#endif
