// SeqAn types shared by every stage of the search.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <seqan/index.h>
#include <seqan/sequence.h>

#include "Errors.h"

// The FM index as saved: SeqAn's default, the Burrows-Wheeler transform in a
// wavelet tree. Every index file set is readable as this.
typedef seqan::Index<seqan::String<seqan::Dna>, seqan::FMIndex<> > TSavedIndex;
// The FM index searched: the same text and suffix array, the transform in a
// rank dictionary that counts a letter with one look-up instead of one per
// wavelet-tree level.
typedef seqan::Index<seqan::String<seqan::Dna>, seqan::FMIndex<void, seqan::FastFMIndexConfig<> > > TIndex;
typedef seqan::Fibre<TSavedIndex, seqan::FibreLF>::Type TSavedLF;
typedef seqan::Fibre<TIndex, seqan::FibreLF>::Type TSearchLF;
// The searched index's LF table is kept beside the saved files under this suffix.
char const SEARCH_LF_SUFFIX[] = ".lf4";
// The tables every step of a search reads at random: the rank blocks of the
// transform and the marks of the rows whose text position is kept.
typedef seqan::Fibre<seqan::Fibre<TSearchLF, seqan::FibreBwt>::Type, seqan::FibreRanks>::Type TSearchRankBlocks;
typedef seqan::Fibre<seqan::Fibre<seqan::Fibre<TIndex, seqan::FibreSA>::Type, seqan::FibreSparseString>::Type,
                     seqan::FibreIndicators>::Type TSearchRowMarks;
typedef seqan::Fibre<TSearchRowMarks, seqan::FibreRanks>::Type TSearchMarkBlocks;

// Memory for tables read at random. With pages of 4 KB a large table spans
// thousands of pages, more than the processor keeps translations for, and
// most reads then wait for the page tables as well. A table of a megabyte or
// more is placed from a 2 MB boundary over whole 2 MB pages and advised for
// large pages, so that the kernel can back it with them.
size_t const LARGE_PAGE_BYTES = size_t(2) << 20;

inline bool takesLargePages(size_t bytes)
{
    return bytes >= LARGE_PAGE_BYTES / 2;
}

inline void * allocateReadAtRandom(size_t bytes)
{
    if (!takesLargePages(bytes))
        return ::operator new(bytes);
    size_t const rounded = (bytes + LARGE_PAGE_BYTES - 1) & ~(LARGE_PAGE_BYTES - 1);
    void * const memory = ::operator new(rounded, std::align_val_t(LARGE_PAGE_BYTES));
#ifdef MADV_HUGEPAGE
    madvise(memory, rounded, MADV_HUGEPAGE);  // advice only: declined, nothing changes
#endif
    return memory;
}

inline void freeReadAtRandom(void * memory, size_t bytes)
{
    if (!takesLargePages(bytes))
        ::operator delete(memory);
    else
        ::operator delete(memory, std::align_val_t(LARGE_PAGE_BYTES));
}

namespace seqan {

// SeqAn allocates and frees a string's storage through these; the two tables
// above, of types of their own, get memory read at random. Both are given the
// same size for one block, so each block is freed as it was allocated.
template <typename TValue>
struct IsReadAtRandom_
    : std::integral_constant<bool, std::is_same<String<TValue>, TSearchRankBlocks>::value ||
                                       std::is_same<String<TValue>, TSearchMarkBlocks>::value>
{
};

template <typename TValue, typename TSize>
inline std::enable_if_t<IsReadAtRandom_<TValue>::value> allocate(String<TValue, Alloc<> > &, TValue *& data,
                                                                   TSize count, TagAllocateStorage const &)
{
    data = static_cast<TValue *>(allocateReadAtRandom(static_cast<size_t>(count) * sizeof(TValue)));
}

template <typename TValue, typename TSize>
inline std::enable_if_t<IsReadAtRandom_<TValue>::value> deallocate(String<TValue, Alloc<> > &, TValue * data,
                                                                     TSize count, TagAllocateStorage const)
{
    freeReadAtRandom(data, static_cast<size_t>(count) * sizeof(TValue));
}

}  // namespace seqan

// Top-down iterator over the FM index: a vertex is a suffix-array interval
// plus the represented length and the last letter gone down by.
typedef seqan::Iterator<TIndex, seqan::TopDown<seqan::Preorder> >::Type TIndexIt;
// Rooted iterator into a pattern: it knows its host string.
typedef seqan::Iterator<seqan::String<seqan::Dna>, seqan::Rooted>::Type TPatternIt;
typedef seqan::Iterator<seqan::String<seqan::Dna> const, seqan::Rooted>::Type TSegmentIt;
typedef seqan::Size<TIndex>::Type TIndexSize;

// End of the iterator's suffix-array interval; the root marks its end with
// all bits set, which stands for the whole suffix array.
inline TIndexSize normalisedRangeEnd(TIndexIt const & it)
{
    TIndexSize end = seqan::value(it).range.i2;
    if (end == seqan::MaxValue<TIndexSize>::VALUE)
        return seqan::length(seqan::indexSA(seqan::container(it)));
    return end;
}

// True for an interval of one suffix-array row (the root is not one).
inline bool isSingleRow(TIndexIt const & it)
{
    return !seqan::_isRoot(seqan::value(it)) && seqan::value(it).range.i1 + 1 == seqan::value(it).range.i2;
}

// Asks for the rank block holding a row. Inlined where it prefetches: a
// function of nothing but prefetches counts as one without effects, and the
// compiler drops the calls to it.
template <typename TRankDictionary>
__attribute__((always_inline)) inline void prefetchRankBlock(TRankDictionary const & dictionary, TIndexSize pos)
{
    TIndexSize const block = seqan::_toBlockPos(dictionary, pos);
    if (block < seqan::length(dictionary.blocks))
        __builtin_prefetch(seqan::begin(dictionary.blocks, seqan::Standard()) + block);
}

// The letter a one-row interval goes down by (its row's transform letter), or
// NO_LETTER_BEFORE for the text's first suffix, which has none.
uint8_t const NO_LETTER_BEFORE = 4;
inline uint8_t letterBeforeRow(TSearchLF const & lf, TIndexSize row)
{
    return seqan::isSentinel(lf, row) ? NO_LETTER_BEFORE : seqan::ordValue(seqan::getValue(lf.bwt, row));
}

// Rows of the index: one per suffix of the text and its end.
inline TIndexSize rowCount(TIndex const & index)
{
    return seqan::length(seqan::indexText(index)) + 1;
}

// The LF mapping of the searched index by a given letter, read as SeqAn
// reads it but with one mask and one popcount for the letter's count in the
// block's word in place of two prefix counts, each of two halves of the
// word. A block holds the counts of letters up to each letter before it and
// one word of 32 letters, two bits each, the first at the top; the text's
// first suffix stands in the transform as a substitute letter, which the
// mapping by that letter leaves out.
typedef seqan::Fibre<TSearchLF, seqan::FibreBwt>::Type TSearchBwt;
static_assert(TSearchBwt::_VALUES_PER_WORD == 32 && TSearchBwt::_WORDS_PER_BLOCK == 1 &&
                  TSearchBwt::_BITS_PER_VALUE == 2,
              "the transform's blocks are of one word of 32 letters");
uint64_t const LOW_LANE_BITS = 0x5555555555555555ULL;

// The low bit of each letter's two set where the letter is c, or is less than c.
inline uint64_t lanesOfLetter(uint64_t word, unsigned c)
{
    uint64_t const differ = word ^ (uint64_t(c) * LOW_LANE_BITS);
    return ~(differ | (differ >> 1)) & LOW_LANE_BITS;
}

inline uint64_t lanesBelowLetter(uint64_t word, unsigned c)
{
    uint64_t const low = word, high = word >> 1;
    uint64_t const below = c == 1 ? ~(low | high) : c == 2 ? ~high : c == 3 ? ~(low & high) : 0;
    return below & LOW_LANE_BITS;
}

// Rows before `pos` with c in the transform, and (in `less`) with a smaller
// letter, the substitute standing for the text's first suffix counted as
// SeqAn's rank dictionary counts it.
inline TIndexSize mappedByLetter(TSearchLF const & lf, TIndexSize pos, unsigned c, TIndexSize & less)
{
    TIndexSize mapped = seqan::getValue(lf.sums, c);
    less = 0;
    if (pos == 0)
        return mapped;
    TIndexSize const last = pos - 1;
    auto const & entry = lf.bwt.blocks[seqan::_toBlockPos(lf.bwt, last)];
    unsigned const inBlock = static_cast<unsigned>(seqan::_toPosInBlock(lf.bwt, last));
    uint64_t const word = entry.values[0].i;
    uint64_t const upTo = ~uint64_t(0) << (2 * (31 - inBlock));  // letters 0 .. inBlock of the word
    TIndexSize const lessInBlock = c == 0 ? 0 : entry.block[c - 1];
    TIndexSize const before = c == 3 ? (last - inBlock) - entry.block[2] : entry.block[c] - lessInBlock;
    mapped += before + seqan::popCount(lanesOfLetter(word, c) & upTo);
    less = lessInBlock + seqan::popCount(lanesBelowLetter(word, c) & upTo);
    if (c == seqan::ordValue(lf.sentinelSubstitute) && last >= lf.sentinels)
    {
        ++less;
        --mapped;
    }
    return mapped;
}

inline TIndexSize mappedByLetter(TSearchLF const & lf, TIndexSize pos, unsigned c)
{
    TIndexSize less;
    return mappedByLetter(lf, pos, c, less);
}

// The LF step back from a row, by its own transform letter (the text's
// first suffix by its substitute), as SeqAn's table steps.
inline TIndexSize stepBack(TSearchLF const & lf, TIndexSize row)
{
    return mappedByLetter(lf, row, seqan::ordValue(seqan::getValue(lf.bwt, row)));
}

// The LF step back from a row. The tables are not checked whole at start:
// a row they give past the last one is a damaged index, never a read.
inline TIndexSize checkedStepBack(TSearchLF const & lf, TIndexSize row, TIndexSize rows)
{
    TIndexSize const back = stepBack(lf, row);
    if (back >= rows)
        throw DamagedIndexError();
    return back;
}

namespace seqan {

// One backward-search step of the searched index, as SeqAn's own: the same
// interval, parent vertex, represented length, last letter and count of
// smaller letters. An interval of one row has at most one child, the row's
// transform letter; the step reads that letter and maps one end only, in
// place of mapping both ends with two rank queries each. Most steps of the
// search start from such an interval. Being more specialised than SeqAn's
// template, this overload is the one every goDown on TIndexIt reaches.
// The child by c of an interval of a few rows, as _getNodeByChar gives it.
// The rows' transform letters are read from the blocks the interval lies in:
// a letter none of them has costs no rank query, one that some have costs
// one, the child's end following from their count. `smaller` counts the rows
// of smaller letters, the text's first suffix among them when its substitute
// letter is no greater than c, as the rank dictionary counts it.
unsigned const FEW_ROWS = 4;
inline bool _getNodeByCharOfFewRows(TSearchLF const & lf, Pair<TIndexSize> const & from, Pair<TIndexSize> & range,
                                    TIndexSize & smaller, Dna c)
{
    unsigned const letter = ordValue(c);
    TIndexSize count = 0, less = 0;
    for (TIndexSize row = from.i1; row < from.i2; ++row)
    {
        if (isSentinel(lf, row))
        {
            less += letter >= ordValue(lf.sentinelSubstitute);
            continue;
        }
        unsigned const before = ordValue(getValue(lf.bwt, row));
        count += before == letter;
        less += before < letter;
    }
    if (count == 0)
        return false;
    TIndexSize lessAtBegin;
    range.i1 = mappedByLetter(lf, from.i1, letter, lessAtBegin);
    range.i2 = range.i1 + count;
    smaller = less;
    return true;
}

template <typename TChar>
inline bool _goDownChar(Iter<TIndex, VSTree<TopDown<Preorder> > > & it, TChar c)
{
    typedef Pair<TIndexSize> TRange;
    auto & vertex = value(it);
    TSearchLF const & lf = indexLF(container(it));
    if (isSingleRow(it))
    {
        TIndexSize const row = vertex.range.i1;
        if (letterBeforeRow(lf, row) != ordValue(Dna(c)))
            return false;
        TIndexSize const mapped = mappedByLetter(lf, row, ordValue(Dna(c)));
        if (mapped >= rowCount(container(it)))
            throw DamagedIndexError();
        _historyPush(it);
        vertex.range = TRange(mapped, mapped + 1);
        vertex.smaller = 0;
        vertex.lastChar = c;
        vertex.repLen++;
        return true;
    }
    TRange range;
    TIndexSize smaller = 0;
    // The root's end, all bits set, makes it no interval of a few rows.
    if (vertex.range.i2 - vertex.range.i1 <= FEW_ROWS)
    {
        if (!_getNodeByCharOfFewRows(lf, vertex.range, range, smaller, Dna(c)))
            return false;
    }
    else
    {
        TIndexSize lessAtBegin, lessAtEnd;
        range.i1 = mappedByLetter(lf, vertex.range.i1, ordValue(Dna(c)), lessAtBegin);
        range.i2 = mappedByLetter(lf, normalisedRangeEnd(it), ordValue(Dna(c)), lessAtEnd);
        smaller = lessAtEnd - lessAtBegin;
        if (range.i1 >= range.i2)
            return false;
    }
    if (range.i2 > rowCount(container(it)))
        throw DamagedIndexError();
    _historyPush(it);
    vertex.range = range;
    vertex.smaller = smaller;
    vertex.lastChar = c;
    vertex.repLen++;
    return true;
}

}  // namespace seqan

// Thrown where a pattern's occurrences pass the limit its caller set.
struct TooManyOccurrencesError : std::runtime_error
{
    TooManyOccurrencesError() : std::runtime_error("too many occurrences") {}
};

// Text position of a suffix-array row, as SeqAn's compressed suffix array
// finds it: LF steps back to a row with a sampled position. The index build
// samples every SAMPLING-th text position but the text's end, so an intact
// index needs at most SAMPLING steps; false (damaged) when it needs more, or
// when the position lies past the text.
inline bool locateRow(TIndex const & index, TIndexSize row, uint64_t & pos)
{
    auto const & sparse = seqan::getFibre(seqan::indexSA(index), seqan::FibreSparseString());
    auto const & marks = seqan::getFibre(sparse, seqan::FibreIndicators());
    auto const & samples = seqan::getFibre(sparse, seqan::FibreValues());
    TSearchLF const & lf = seqan::indexLF(index);
    uint64_t const textLength = seqan::length(seqan::indexText(index));
    for (unsigned steps = 0; steps <= seqan::FastFMIndexConfig<>::SAMPLING; ++steps)
    {
        if (seqan::getValue(marks, row))
        {
            uint64_t const rank = seqan::getRank(marks, row);
            if (rank == 0 || rank > seqan::length(samples))
                return false;
            pos = samples[rank - 1] + steps;
            return pos <= textLength;
        }
        row = stepBack(lf, row);
        if (row > textLength)
            return false;
    }
    return false;
}

// Bases are printed through this table (codes 0 to 3).
char const DNA_LETTERS[] = "ACGTN";

// Appends the letters of count bases from `bases` on.
inline void appendLetters(std::string & out, seqan::Dna const * bases, size_t count)
{
    size_t const at = out.size();
    out.resize(at + count);
    for (size_t i = 0; i < count; ++i)
        out[at + i] = DNA_LETTERS[seqan::ordValue(bases[i])];
}

inline std::string lettersOf(seqan::String<seqan::Dna> const & bases)
{
    std::string out;
    appendLetters(out, seqan::begin(bases, seqan::Standard()), seqan::length(bases));
    return out;
}
