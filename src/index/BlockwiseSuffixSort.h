// Suffix sorting within a memory bound: the suffixes of a text are sorted
// block by block, each block the suffixes whose first letters fall in a range,
// so only one block's suffixes (per thread) are held at a time. Comparisons
// are bounded by a difference-cover sample whose suffixes are ranked first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// A text of bases 0 to 3, two bits each, the first letter in the high bits of
// the first word; zero words past the end let every read run past it.
struct PackedText_s
{
    std::vector<uint64_t> words;
    uint64_t length = 0;
};

// Packs codes 0 to 3 (any other byte is read modulo 4).
void packText(PackedText_s & packed, uint8_t const * codes, uint64_t length);

// One suffix of a sorted block: its text position (key is working space).
struct SortedSuffix_s
{
    uint64_t key;
    uint64_t pos;
};

struct SuffixSortSettings_s
{
    uint64_t blockSuffixes = 1 << 20;  // suffixes held per block, per thread
    unsigned threads = 1;
    // Called with the suffixes sorted so far and the text length, from the
    // thread that hands out the blocks, in suffix order.
    std::function<void(uint64_t, uint64_t)> progress;
};

// Bytes the sort holds beside the packed text and the blocks: the cover
// sample's ranks, and its sort's working space while that runs.
uint64_t suffixSortSampleBytes(uint64_t textLength);
// Bytes one block of the given size holds.
uint64_t suffixSortBlockBytes(uint64_t blockSuffixes);

// Sorts every suffix of text (a suffix is smaller than the ones it begins)
// and hands the sorted suffixes to onBlock, block after block in increasing
// order, one call at a time. Throws std::length_error for a text too long to
// rank its sample in 32 bits (past 6 * 10^10 letters).
void sortSuffixesInBlocks(PackedText_s const & text, SuffixSortSettings_s const & settings,
                          std::function<void(SortedSuffix_s const *, size_t)> const & onBlock);
