// The GPU layer's test module: one entry that fills n words with a value.
extern "C" __global__ void fill_words(unsigned* out, unsigned n, unsigned value)
{
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n)
    out[i] = value;
}

// A module global, for the tests of module globals.
__device__ unsigned test_table[16];
