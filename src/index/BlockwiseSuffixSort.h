// Suffix sorting within a memory bound: the suffixes of a text are sorted
// block by block, each block the suffixes whose first letters fall in a range,
// so only one block's suffixes (per thread) are held at a time. Comparisons
// are bounded by a difference-cover sample whose suffixes are ranked first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class CancelFlag;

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
    // Raised, it stops the sort before the next block, with SearchCancelled.
    CancelFlag const * cancel = nullptr;
};

// The ranks among themselves of the suffixes at a difference cover of the
// text positions, which bound every comparison of the block sort.
struct CoverSample_s
{
    std::vector<uint32_t> ranks;
};

// Bytes the ranked sample holds, and the most its ranking holds at once.
uint64_t coverSampleBytes(uint64_t textLength);
uint64_t coverSampleRankingBytes(uint64_t textLength);
// Bytes one block of the given size holds, and the block sort besides.
uint64_t suffixSortBlockBytes(uint64_t blockSuffixes);
uint64_t suffixSortFixedBytes();

// Ranks the sample of text. Throws std::length_error for a text too long
// to rank its sample in 32 bits (past 6 * 10^10 letters).
void rankCoverSample(PackedText_s const & text, CoverSample_s & sample);

// Sorts every suffix of text (a suffix is smaller than the ones it begins)
// and hands the sorted suffixes to onBlock, block after block in increasing
// order, one call at a time.
void sortSuffixesInBlocks(PackedText_s const & text, CoverSample_s const & sample,
                          SuffixSortSettings_s const & settings,
                          std::function<void(SortedSuffix_s const *, size_t)> const & onBlock);
