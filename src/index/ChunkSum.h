// The XXH3 sum of a chunk of an index file, and whether its bytes are all
// codes of bases, in one pass: a start sums every file the search reads, at
// the speed of memory. Processors with AVX2 sum twice as fast through a
// copy of XXH3 built for them; every copy gives the same sum.
#pragma once

#include <cstddef>
#include <cstdint>

// The XXH3 sum of size bytes; with `bases`, false when a byte is not the
// code of a base (the sum is then not set).
bool chunkSum(uint8_t const * bytes, size_t size, bool bases, uint64_t & sum);

// The same through XXH3 as built for the processors of every x86-64
// machine, and as built for AVX2 (to be called only where it runs).
bool chunkSumPlain(uint8_t const * bytes, size_t size, bool bases, uint64_t & sum);
bool chunkSumAvx2(uint8_t const * bytes, size_t size, bool bases, uint64_t & sum);
