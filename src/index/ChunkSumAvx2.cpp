// Built with -mavx2 (see CMakeLists.txt), called only where AVX2 runs.
#include "index/ChunkSumBody.h"

bool chunkSumAvx2(uint8_t const * bytes, size_t size, bool bases, uint64_t & sum);

bool chunkSumAvx2(uint8_t const * bytes, size_t size, bool bases, uint64_t & sum)
{
    return chunkSumBody(bytes, size, bases, &sum) != 0;
}
