#include "index/IndexFileIo.h"
#include "index/IndexIntegrity.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <vector>

#include "index/BothWays.h"
#include "index/CheckParts.h"

using namespace seqan;
namespace fs = std::filesystem;

namespace {

// Row of the suffix array holding text position pos, when backward search of
// the text from pos finds it among a few rows.
bool foundAtItsRow(TIndex & index, uint64_t pos)
{
    String<Dna> const & text = indexText(index);
    uint64_t const n = length(text);
    uint64_t const end = std::min<uint64_t>(n, pos + 24);
    TIndexIt it(index);
    try
    {
        for (uint64_t t = end; t > pos; --t)
            if (!goDown(it, text[t - 1]))
                return false;
    }
    catch (DamagedIndexError const &)
    {
        return false;
    }
    TIndexSize const first = value(it).range.i1, last = normalisedRangeEnd(it);
    if (last - first > 8)
        return true;  // too repetitive to look at every row cheaply
    uint64_t located;
    for (TIndexSize row = first; row < last; ++row)
        if (locateRow(index, row, located) && located == pos)
            return true;
    return false;
}

// Text positions spread over the text, each found at its row by backward
// search: a cheap look at the tables working together.
bool probesFoundAtTheirRows(TIndex & index)
{
    uint64_t const n = length(indexText(index));
    unsigned const probes = 64;
    for (unsigned i = 0; i < probes; ++i)
        if (!foundAtItsRow(index, n * i / probes))
            return false;
    return true;
}

// The blocks first .. end - 1 of the check below, from the counts at the
// last row of the block before; gives the counts at their last row.
template <typename TDictionary>
bool rankBlocksAreConsistent(TDictionary const & dict, uint64_t size, unsigned letters, uint64_t firstBlock,
                             uint64_t endBlock, std::array<uint64_t, 4> & counts)
{
    typedef typename Value<TDictionary>::Type TLetter;
    uint64_t const perBlock = TDictionary::_VALUES_PER_BLOCK;
    counts.fill(0);
    if (firstBlock > 0)
        for (unsigned c = 0; c < letters; ++c)
            counts[c] = getRank(dict, firstBlock * perBlock - 1, static_cast<TLetter>(c));
    for (uint64_t first = firstBlock * perBlock; first < std::min(size, endBlock * perBlock); first += perBlock)
    {
        uint64_t const last = std::min(size, first + perBlock) - 1;
        unsigned const atFirst = ordValue(getValue(dict, first));
        for (unsigned c = 0; c < letters; ++c)
            if (getRank(dict, first, static_cast<TLetter>(c)) - (atFirst == c) != counts[c])
                return false;
        for (unsigned c = 0; c < letters; ++c)
            counts[c] = getRank(dict, last, static_cast<TLetter>(c));
    }
    return true;
}

// Blocks of a rank dictionary hold the count of each letter before them; the
// check reads the first `size` values and, block by block, compares the
// rank at a block's first row with the one at the last row of the block
// before. The blocks are checked in `parts` runs of their own, side by side;
// each run starts from the ranks at the last row before it, which the run
// before ends with, so the chain is the one a single run checks. Gives the
// count of each letter over them.
template <typename TDictionary>
bool rankDictionaryIsConsistent(TDictionary const & dict, uint64_t size, unsigned letters, unsigned parts,
                                std::array<uint64_t, 4> & counts)
{
    uint64_t const perBlock = TDictionary::_VALUES_PER_BLOCK;
    uint64_t const blocks = (size + perBlock - 1) / perBlock;
    counts.fill(0);
    if (length(dict.blocks) < blocks)
        return false;
    parts = static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(parts, blocks)));
    std::vector<std::array<uint64_t, 4> > partCounts(parts);
    if (!allPartsHold(parts, [&](unsigned p) {
            std::array<uint64_t, 4> counted;  // apart from the other parts' cache lines
            bool const consistent = rankBlocksAreConsistent(dict, size, letters, blocks * p / parts,
                                                            blocks * (p + 1) / parts, counted);
            partCounts[p] = counted;
            return consistent;
        }))
        return false;
    counts = partCounts.back();
    return true;
}

}  // namespace

bool countTextBases(uint8_t const * letters, uint64_t count, std::array<uint64_t, 4> & counts)
{
    uint64_t const lowBits = 0x0101010101010101ull;
    uint64_t const notBase = 0xFCFCFCFCFCFCFCFCull;
    uint64_t ones = 0, twos = 0, threes = 0, i = 0;
    for (; i + 8 <= count; i += 8)
    {
        uint64_t word;
        std::memcpy(&word, letters + i, sizeof word);
        if ((word & notBase) != 0)
            return false;
        uint64_t const bit0 = word & lowBits, bit1 = (word >> 1) & lowBits;
        ones += static_cast<uint64_t>(__builtin_popcountll(bit0 & ~bit1));
        twos += static_cast<uint64_t>(__builtin_popcountll(bit1 & ~bit0));
        threes += static_cast<uint64_t>(__builtin_popcountll(bit0 & bit1));
    }
    counts[0] += i - ones - twos - threes;
    counts[1] += ones;
    counts[2] += twos;
    counts[3] += threes;
    for (; i < count; ++i)
    {
        if (letters[i] > 3)
            return false;
        ++counts[letters[i]];
    }
    return true;
}

bool loadedIndexIsConsistent(TIndex & index, unsigned parts)
{
    String<Dna> const & text = indexText(index);
    uint64_t const n = length(text);
    if (n == 0 || length(indexSA(index)) != n + 1 || indexLF(index).sentinels > n)
        return false;
    parts = static_cast<unsigned>(std::min<uint64_t>(parts == 0 ? checkParts(n) : std::min(parts, MOST_PARTS), n));

    std::vector<std::array<uint64_t, 4> > partCounts(parts);
    if (!allPartsHold(parts, [&](unsigned p) {
            static_assert(sizeof(Dna) == 1, "a letter a byte");
            std::array<uint64_t, 4> letters{};  // counted apart from the other parts' cache lines
            uint64_t const first = n * p / parts, end = n * (p + 1) / parts;
            if (!countTextBases(reinterpret_cast<uint8_t const *>(begin(text, Standard())) + first, end - first, letters))
                return false;
            partCounts[p] = letters;
            return true;
        }))
        return false;
    std::array<uint64_t, 4> counts{};
    for (auto const & letters : partCounts)
        for (unsigned c = 0; c < 4; ++c)
            counts[c] += letters[c];
    // The LF table's prefix sums count the letters smaller than each letter.
    auto const & sums = indexLF(index).sums;
    if (length(sums) < 4 || sums[0] != 1)  // the sentinel sorts first
        return false;
    uint64_t smaller = sums[0];
    for (unsigned c = 0; c < 4; ++c)
    {
        if (sums[c] != smaller)
            return false;
        smaller += counts[c];
    }

    // The transform: one letter per suffix-array row, the text's letters
    // and the sentinel's stand-in, counted as the rank look-ups count them.
    TSearchLF const & lf = indexLF(index);
    std::array<uint64_t, 4> transformCounts;
    if (!rankDictionaryIsConsistent(lf.bwt, n + 1, 4, parts, transformCounts))
        return false;
    for (unsigned c = 0; c < 4; ++c)
        if (transformCounts[c] != counts[c] + (c == ordValue(lf.sentinelSubstitute)))
            return false;

    // One sampled suffix-array entry per marked row, each a text position.
    auto const & sparse = getFibre(indexSA(index), FibreSparseString());
    auto const & marks = getFibre(sparse, FibreIndicators());
    auto const & samples = getFibre(sparse, FibreValues());
    std::array<uint64_t, 4> markCounts;
    if (!rankDictionaryIsConsistent(marks, n + 1, 2, parts, markCounts) || markCounts[1] != length(samples))
        return false;
    for (auto const sample : samples)
        if (sample > n)
            return false;

    return probesFoundAtTheirRows(index);
}

namespace {

// A wavelet-tree node and every node under it: each node's bits are a rank
// dictionary over as many rows as its parent sent it (its zeros go left,
// its ones right), children stand after their parent in the node list, and
// every letter is a base. Nothing is read before it is known to be there.
template <typename TTreeIt, typename TNodes>
bool waveletNodeIsReadable(TTreeIt const & it, TNodes const & nodes, uint64_t vertexCount, uint64_t rows)
{
    uint64_t const position = getPosition(it);
    if (position >= vertexCount || position >= length(nodes) || ordValue(getCharacter(it)) > 3)
        return false;
    std::array<uint64_t, 4> bits;
    if (!rankDictionaryIsConsistent(nodes[position], rows, 2, 1, bits))
        return false;
    uint64_t const left = getLeftChildPos(it), right = getRightChildPos(it);
    if ((left != 0 && left <= position) || (right != 0 && right <= position))
        return false;
    if (left != 0)
    {
        TTreeIt child = it;
        if (left >= vertexCount || !goLeftChild(child) || !waveletNodeIsReadable(child, nodes, vertexCount, bits[0]))
            return false;
    }
    if (right != 0)
    {
        TTreeIt child = it;
        if (right >= vertexCount || !goRightChild(child) || !waveletNodeIsReadable(child, nodes, vertexCount, bits[1]))
            return false;
    }
    return true;
}

}  // namespace

bool savedLFIsReadable(TSavedLF const & saved, uint64_t rows)
{
    auto const & tree = saved.bwt.waveletTreeStructure;
    if (saved.sentinels >= rows || length(tree.treeVertices) == 0 || ordValue(tree.minCharValue) > 3)
        return false;
    typedef typename std::decay<decltype(tree)>::type TTree;
    typename Iterator<TTree const, TopDown<> >::Type root(tree, 0u);
    return waveletNodeIsReadable(root, saved.bwt.ranks, length(tree.treeVertices), rows);
}

bool savedLFAgrees(std::string const & base, TIndex const & index)
{
    if (!fs::exists(base + SEARCH_LF_SUFFIX + ".drv"))
        return true;
    TSavedLF saved;
    TSearchLF const & searched = indexLF(index);
    return open(saved, (base + ".lf").c_str(), OPEN_RDONLY) &&
           savedLFIsReadable(saved, length(indexText(index)) + 1) && saved.sums == searched.sums &&
           saved.sentinels == searched.sentinels;
}

namespace {

template <typename TDictionary>
bool hasBlocksFor(TDictionary const & dict, uint64_t size)
{
    uint64_t const perBlock = TDictionary::_VALUES_PER_BLOCK;
    return length(dict.blocks) >= (size + perBlock - 1) / perBlock;
}

}  // namespace

bool indexFitsItsText(TIndex & index)
{
    uint64_t const n = length(indexText(index));
    TSearchLF const & lf = indexLF(index);
    if (n == 0 || length(indexSA(index)) != n + 1 || lf.sentinels > n || length(lf.sums) < 4 ||
        !hasBlocksFor(lf.bwt, n + 1))
        return false;
    auto const & sparse = getFibre(indexSA(index), FibreSparseString());
    auto const & marks = getFibre(sparse, FibreIndicators());
    if (!hasBlocksFor(marks, n + 1) || getRank(marks, n) != length(getFibre(sparse, FibreValues())))
        return false;
    uint64_t smaller = 1;  // the sentinel sorts first
    for (unsigned c = 0; c < 4; ++c)
    {
        uint64_t const rows = getRank(lf.bwt, n, Dna(c));
        bool const standIn = c == ordValue(lf.sentinelSubstitute);
        if (lf.sums[c] != smaller || rows < standIn || rows > n + 1)
            return false;
        smaller += rows - standIn;
    }
    if (smaller != n + 1)
        return false;
    return probesFoundAtTheirRows(index);
}

namespace {

bool hasReverseLF(std::string const & base)
{
    return fs::exists(base + REVERSE_LF_SUFFIX + ".drv");
}

// A stretch of the text at pos, matched letter by letter to the left with
// the text's index and to the right with the backward-read text's table,
// lands on the same rows of the text's index.
bool bothWaysAgreeAt(TIndex & index, TSearchLF const & reverse, uint64_t pos)
{
    String<Dna> const & text = indexText(index);
    uint64_t const end = std::min<uint64_t>(length(text), pos + 24);
    TIndexSize const rows = rowCount(index);
    BothWays_s leftward = everyRow(rows), rightward = everyRow(rows);
    try
    {
        for (uint64_t t = end; t > pos; --t)
            if (!extendLeft(indexLF(index), rows, leftward, text[t - 1]))
                return false;
        for (uint64_t t = pos; t < end; ++t)
            if (!extendRight(reverse, rows, rightward, text[t]))
                return false;
    }
    catch (DamagedIndexError const &)
    {
        return false;
    }
    return leftward.i1 == rightward.i1 && leftward.i2 == rightward.i2;
}

}  // namespace

bool reverseLFFitsIndex(TIndex & index, TSearchLF const & reverse, bool whole)
{
    uint64_t const n = length(indexText(index));
    TSearchLF const & lf = indexLF(index);
    if (n == 0 || reverse.sentinels > n || length(reverse.sums) != length(lf.sums) || !(reverse.sums == lf.sums) ||
        reverse.sentinelSubstitute != lf.sentinelSubstitute || !hasBlocksFor(reverse.bwt, n + 1))
        return false;
    std::array<uint64_t, 4> counts{};
    if (whole && !rankDictionaryIsConsistent(reverse.bwt, n + 1, 4, checkParts(n), counts))
        return false;
    for (unsigned c = 0; c < 4; ++c)
    {
        uint64_t const letters = getRank(reverse.bwt, n, Dna(c));
        if ((whole && counts[c] != letters) || letters != getRank(lf.bwt, n, Dna(c)))
            return false;
    }
    unsigned const probes = 64;
    for (unsigned i = 0; i < probes; ++i)
        if (!bothWaysAgreeAt(index, reverse, n * i / probes))
            return false;
    return true;
}

bool reverseLFAgrees(std::string const & base, TIndex & index)
{
    if (!hasReverseLF(base))
        return true;
    TSearchLF reverse;
    MappedFiles mapped;  // gone before the table
    MappingTarget const target(&mapped);
    return open(reverse, (base + REVERSE_LF_SUFFIX).c_str(), OPEN_RDONLY) && reverseLFFitsIndex(index, reverse, true);
}

namespace {

// A marked row's SA sample is the position the walk is at; counts it.
template <typename TMarks, typename TSamples>
bool sampleIsItsPosition(TMarks const & marks, TSamples const & samples, TIndexSize row, uint64_t pos, uint64_t & marked)
{
    if (!getValue(marks, row))
        return true;
    uint64_t const rank = getRank(marks, row);
    if (rank == 0 || rank > length(samples) || samples[rank - 1] != pos)
        return false;
    ++marked;
    return true;
}

// The row of the marked row holding sample `index` (0-based): the first row
// whose rank of marks passes it.
template <typename TMarks>
TIndexSize rowOfSample(TMarks const & marks, uint64_t index, TIndexSize rows)
{
    TIndexSize low = 0, high = rows - 1;
    while (low < high)
    {
        TIndexSize const mid = low + (high - low) / 2;
        if (getRank(marks, mid) > index)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

}  // namespace

// Every row of the index in text order: from the row of the text's end, n LF
// steps back, each to the row of the position before. At each row the
// transform's letter must be the text's letter before its position, and a
// marked row's SA sample that position; the walk must end at the sentinel's
// row having met every marked row once. Moved or swapped samples, whatever
// the sums say, and rows the tables give past the last one are caught here.
// The walk is cut into pieces walked side by side, each starting at a
// marked row whose sample claims a position: the piece before must reach
// that very row at that position, so every claim a piece starts from is
// proven by the one before, the first starting at the text's end.
bool everyRowWalksToItsPosition(TIndex const & index, unsigned parts)
{
    String<Dna> const & text = indexText(index);
    TSearchLF const & lf = indexLF(index);
    auto const & sparse = getFibre(indexSA(index), FibreSparseString());
    auto const & marks = getFibre(sparse, FibreIndicators());
    auto const & samples = getFibre(sparse, FibreValues());
    uint64_t const n = length(text);
    TIndexSize const rows = rowCount(index);
    if (n == 0 || length(indexSA(index)) != rows || !hasBlocksFor(marks, rows) || !hasBlocksFor(lf.bwt, rows))
        return false;
    parts = static_cast<unsigned>(std::min<uint64_t>(parts == 0 ? checkParts(n) : std::min(parts, MOST_PARTS), n));

    // The largest sample of each of `parts` stretches of the text: the
    // pieces' starts, by falling position.
    std::vector<std::pair<uint64_t, uint64_t> > largest(parts, {0, 0});  // position, sample index
    for (uint64_t i = 0; i < length(samples); ++i)
    {
        uint64_t const pos = samples[i];
        if (pos == 0 || pos >= n)
            continue;
        auto & best = largest[static_cast<size_t>(pos * parts / n)];
        best = std::max(best, std::make_pair(pos, i));
    }
    struct Start
    {
        uint64_t pos;
        TIndexSize row;
    };
    std::vector<Start> starts = {{n, 0}};  // the empty suffix, position n, sorts first
    for (size_t b = parts; b-- > 0;)
        if (largest[b].first != 0 && largest[b].first < starts.back().pos)
            starts.push_back({largest[b].first, rowOfSample(marks, largest[b].second, rows)});

    std::vector<uint64_t> marked(starts.size(), 0);
    bool const held = allPartsHold(static_cast<unsigned>(starts.size()), [&](unsigned p) {
        TIndexSize row = starts[p].row;
        bool const last = p + 1 == starts.size();
        uint64_t const to = last ? 0 : starts[p + 1].pos;
        for (uint64_t pos = starts[p].pos; pos > to; --pos)
        {
            if (!sampleIsItsPosition(marks, samples, row, pos, marked[p]) ||
                letterBeforeRow(lf, row) != ordValue(text[pos - 1]))
                return false;
            row = lf(row);
            if (row >= rows)
                return false;
        }
        if (!last)
            return row == starts[p + 1].row;
        return isSentinel(lf, row) && sampleIsItsPosition(marks, samples, row, 0, marked[p]);
    });
    uint64_t met = 0;
    for (uint64_t const m : marked)
        met += m;
    return held && met == length(samples);
}
