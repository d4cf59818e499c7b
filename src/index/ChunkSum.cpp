/*
 * Chooses at run time which build of the shared summing body handles a chunk.
 */
#include "index/ChunkSum.h"

#include "index/ChunkSumBody.h"

bool chunkSumPlain(uint8_t const * bytes, size_t size, bool bases, uint64_t & sum)
{
    return chunkSumBody(bytes, size, bases, &sum) != 0;
}

bool chunkSum(uint8_t const * bytes, size_t size, bool bases, uint64_t & sum)
{
#if defined(__x86_64__)
    // The processor is asked once, on the first call; later calls reuse the answer.
    static bool const avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return chunkSumAvx2(bytes, size, bases, sum);
#endif
    return chunkSumPlain(bytes, size, bases, sum);
}
