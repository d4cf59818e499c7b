// The body of chunkSum, built once per instruction set: C only, so that
// nothing of it is shared with code built for another set.
#define XXH_INLINE_ALL
#include <stdint.h>
#include <string.h>
#include <xxhash.h>

// True when no byte is past the four bases' codes: the bits above the low
// two of every byte are zero.
static inline int chunkHoldsOnlyBases(uint8_t const * bytes, size_t count)
{
    uint64_t seen = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        uint64_t word;
        memcpy(&word, bytes + i, sizeof(word));
        seen |= word;
    }
    for (; i < count; ++i)
        seen |= bytes[i];
    return (seen & 0xfcfcfcfcfcfcfcfcULL) == 0;
}

// A megabyte at a time, each checked for bases while it is in the cache.
static inline int chunkSumBody(uint8_t const * bytes, size_t size, int bases, uint64_t * sum)
{
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    size_t const piece = (size_t)1 << 20;
    for (size_t at = 0; at < size; at += piece)
    {
        size_t const count = size - at < piece ? size - at : piece;
        XXH3_64bits_update(&state, bytes + at, count);
        if (bases && !chunkHoldsOnlyBases(bytes + at, count))
            return 0;
    }
    *sum = XXH3_64bits_digest(&state);
    return 1;
}
