#include "search/EveryEnd.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "DegenerateLetters.h"
#include "extend/MyersBlock.h"
#include "search/Places.h"
#include "search/StretchDistance.h"
#include "search/StretchHits.h"
#include "SearchCancel.h"

using namespace seqan;

namespace {

// The codes of 8 letters from `at` (a masked one read as A), two bits each,
// the first lowest.
uint32_t eightLetters(uint8_t const * at)
{
    uint64_t x;
    std::memcpy(&x, at, 8);
    x &= 0x0303030303030303;
    x = (x | x >> 6) & 0x000F000F000F000F;
    x = (x | x >> 12) & 0x000000FF000000FF;
    return static_cast<uint32_t>((x | x >> 24) & 0xFFFF);
}

// The rows of `letters` as bits, forward, and read last to first: one pass.
void fillRowBits(RowBits_s & forward, RowBits_s & backward, String<Dna> const & letters)
{
    size_t const rows = length(letters);
    size_t const blocks = (rows + 63) / 64;
    for (RowBits_s * bits : {&forward, &backward})
    {
        bits->rows = rows;
        bits->blocks = blocks;
        bits->equal.assign(5 * blocks, 0);
        bits->lastRow = uint64_t(1) << ((rows - 1) % 64);
    }
    static_assert(sizeof(Dna) == 1, "a Dna letter is its code");
    uint8_t const * const codes = reinterpret_cast<uint8_t const *>(begin(letters, Standard()));
    uint64_t * const ahead = forward.equal.data();
    uint64_t * const back = backward.equal.data();
    for (size_t i = 0; i < rows; ++i)
    {
        size_t const row = rows - 1 - i;
        ahead[codes[i] * blocks + i / 64] |= uint64_t(1) << (i % 64);
        back[codes[i] * blocks + row / 64] |= uint64_t(1) << (row % 64);
    }
    for (size_t a = 0; rows >= 64 && a + 8 <= 64; ++a)
        forward.eights[a] = static_cast<uint16_t>(eightLetters(codes + a));
    forward.eightsMade = rows >= 64;
    backward.eightsMade = false;
}

// The same for rows of letter sets (bit c of a set for the code c): a row
// matches every letter of its set. A set's rows are no letters to look up.
void fillSetRowBits(RowBits_s & forward, RowBits_s & backward, std::vector<uint8_t> const & sets)
{
    size_t const rows = sets.size();
    size_t const blocks = (rows + 63) / 64;
    for (RowBits_s * bits : {&forward, &backward})
    {
        bits->rows = rows;
        bits->blocks = blocks;
        bits->equal.assign(5 * blocks, 0);
        bits->lastRow = uint64_t(1) << ((rows - 1) % 64);
        bits->eightsMade = false;
    }
    for (size_t i = 0; i < rows; ++i)
    {
        size_t const row = rows - 1 - i;
        for (unsigned code = 0; code < 4; ++code)
            if ((sets[i] >> code) & 1)
            {
                forward.equal[code * blocks + i / 64] |= uint64_t(1) << (i % 64);
                backward.equal[code * blocks + row / 64] |= uint64_t(1) << (row % 64);
            }
    }
}

// The thread's words, free while no strand's readings hold them.
PassWords_s * freeThreadWords()
{
    thread_local PassWords_s words;
    return words.inUse ? nullptr : &words;
}

// Myers' bit-vector edit distance (Hyyrö's form) for a pattern of at most
// 64 Blocks letters, most of those searched: the column of the pattern
// against a text letter by letter, held as its vertical differences in two
// words a block, the distance at the pattern's last row kept as it goes. A
// plain value the passes keep in registers, its first row fixed by its type:
// Top 0, all 0 (the pattern may start anywhere), or Top 1, 0, 1, 2, ... (it
// starts at the text's first letter). Every block is computed (no cut-off),
// so the distance is exact whatever the limit.
template <size_t Blocks, int Top>
struct SmallColumn
{
    SmallColumn(RowBits_s const & bits, ColumnWords_s &)
        : equal(bits.equal.data()), lastRow(bits.lastRow), rowCount(bits.rows)
    {
    }

    size_t rows() const { return rowCount; }
    void see(uint8_t const *, size_t) {}
    size_t skip(uint8_t const *, size_t j, size_t) { return j; }
    void reset(size_t = SIZE_MAX)
    {
        for (size_t b = 0; b < Blocks; ++b)
            plus[b] = ~uint64_t(0), minus[b] = 0;
        bottom = rowCount;
    }
    // The next text letter's code; returns the distance of the whole
    // pattern ending there.
    size_t step(uint8_t letter)
    {
        uint64_t const * const rows = equal + letter * Blocks;
        int carry = Top;
        for (size_t b = 0; b + 1 < Blocks; ++b)
            carry = advanceBlock(plus[b], minus[b], rows[b], carry, uint64_t(1) << 63);
        bottom += advanceBlock(plus[Blocks - 1], minus[Blocks - 1], rows[Blocks - 1], carry, lastRow);
        return bottom;
    }

    uint64_t const * equal;
    uint64_t lastRow;
    size_t rowCount;
    uint64_t plus[Blocks] = {}, minus[Blocks] = {};
    size_t bottom = 0;
};

// A bit for each code of 8 letters some piece holds (see jumpWhileFar), a
// thread's, with the codes set and the row each begins at, to clear them
// for the next pieces.
struct EightLetterTable_s
{
    uint64_t bits[(1 << 16) / 64] = {};
    std::vector<std::pair<uint32_t, uint32_t> > set;  // code, row
};

EightLetterTable_s & threadEightLetterTable()
{
    thread_local EightLetterTable_s table;
    return table;
}

// The column of a pattern of two blocks (65 to 128 rows), its start free,
// against a window, with the second block left out where it holds no cell
// within the limit k. It is, at a letter t, when row 64 (the first block's
// last) is past k at every letter from t - (m - 64) - k to t: a path to a
// row i past 64 leaves row 64 for the last time at some letter t' <= t, and
// then costs at least |(t - t') - (i - 64)| more, over k for t' earlier than
// that. From there, while row 64 stays past k, so does every cell of the
// second block (each comes from cells past k: of the letter before, or the
// row above). At the first letter where row 64 is within k again, the
// second block is taken up from the letter before as if each of its cells
// were one more than the one above (the cut-off's restart, see BitColumn):
// no cell less than its true value, and every cell within k exact, as a
// path to it leaves that letter's column from the first block.
// Before the first letter, every row i of the second block is i, past k.
// Where the second block is left out, the distance of the whole pattern is
// past k: step() gives SIZE_MAX.
struct TwoBlockColumn
{
    TwoBlockColumn(RowBits_s const & bits, ColumnWords_s &)
        : equal(bits.equal.data()), lastRow(bits.lastRow), rowCount(bits.rows), eights(bits.eights),
          eightsMade(bits.eightsMade)
    {
    }

    size_t rows() const { return rowCount; }
    void see(uint8_t const * text, size_t n) { scanText = text, scanEnd = n; }
    void reset(size_t k)
    {
        plus0 = plus1 = ~uint64_t(0), minus0 = minus1 = 0;
        limit = k;
        firstBottom = 64;
        bottom = rowCount;
        asleep = k < 64;
        waking = false;
        farLetters = 0;
        farNeeded = rowCount - 64 + k + 1;
        // The first block's rows cut into k + 1 pieces of 8 to 16 letters,
        // and every 8 letters of each (see jumpWhileFar); none for rows of
        // letter sets, whose pieces are no one word of letters.
        pieceLength = eightsMade && k < 8 ? std::min<size_t>(64 / (k + 1), 16) : 0;
        stride = pieceLength - 7;
        table = &threadEightLetterTable();
        for (auto const & entry : table->set)
            table->bits[entry.first / 64] = 0;
        table->set.clear();
        for (size_t from = 0; pieceLength > 0 && from < (k + 1) * pieceLength; from += pieceLength)
            for (size_t at = from; at + 8 <= from + pieceLength; ++at)
            {
                uint32_t const code = eights[at];
                table->bits[code / 64] |= uint64_t(1) << (code % 64);
                table->set.emplace_back(code, static_cast<uint32_t>(at));
            }
        replanAt = 0;
        planned = false, jumpTo = SIZE_MAX;
    }
    // Steps text[j, to) while the second block stays left out (the first
    // block alone, nothing within k); returns the first letter it did not
    // step in full: `to`, or one whose first block it stepped and that takes
    // the second block up, which step() then finishes.
    size_t skip(uint8_t const * text, size_t j, size_t to)
    {
        if (!asleep)
            return j;
        if (!jumpWhileFar(j, to))
            return to;
        uint64_t plus = plus0, minus = minus0;
        size_t firstRow = firstBottom;
        for (; j < to; ++j)
        {
            int const carry = advanceBlock(plus, minus, equal[size_t(text[j]) * 2], 0, uint64_t(1) << 63);
            firstRow += carry;
            if (firstRow <= limit)
            {
                waking = true, wakingCarry = carry;
                break;
            }
        }
        plus0 = plus, minus0 = minus, firstBottom = firstRow;
        return j;
    }
    size_t step(uint8_t letter)
    {
        uint64_t const * const rows = equal + size_t(letter) * 2;
        int carry;
        if (waking)
            carry = wakingCarry, waking = false;
        else
            carry = advanceBlock(plus0, minus0, rows[0], 0, uint64_t(1) << 63), firstBottom += carry;
        size_t const before = firstBottom - carry;
        bool const far = firstBottom > limit;
        if (asleep)
        {
            if (far)
                return SIZE_MAX;
            plus1 = ~uint64_t(0), minus1 = 0;
            bottom = before + (rowCount - 64);
            asleep = false;
        }
        bottom += advanceBlock(plus1, minus1, rows[1], carry, lastRow);
        farLetters = far ? farLetters + 1 : 0;
        asleep = farLetters >= farNeeded;
        planned = false;
        return bottom;
    }

    // While the second block is left out, at letter j: letters the first
    // block need not be stepped over. Where row 64 is within k at a letter
    // t, the first 64 rows are within k of a stretch ending there, and so
    // one of their k + 1 pieces is in it without an edit, and with it its 8
    // letters from a multiple of the stride (piece - 7 places to start
    // them), rows a to a + 7 at i to i + 7: then t is from
    // i + 64 - a - k to i + 64 - a + k (rows a + 8 to 64 take 56 - a
    // letters, give or take an edit each). With W the least such first
    // letter past j, no other reaching j, row 64 is past k up to W (so the
    // second block stays left out), and a stretch within k of the first 64
    // rows, or of the whole pattern, through a letter from W on (one
    // through j would pass a cell of the second block, or row 64, past k)
    // starts at W - 64 or later: at i - a - k or later for its own piece's
    // 8 letters (rows 1 to a take at most a + k letters), and its W is no
    // less than the least. So the first block may start afresh there, as if
    // the window began there: every cell within k from W on is the same.
    // Moves j there, or returns false while that lies past `to`.
    bool jumpWhileFar(size_t & j, size_t to)
    {
        if (pieceLength == 0)
            return true;
        if (!planned || (jumpTo == SIZE_MAX && j >= replanAt))
            plan(j);
        if (jumpTo == SIZE_MAX || j >= jumpTo)
            return true;
        if (jumpTo >= to)
            return false;
        j = jumpTo, jumpTo = SIZE_MAX;
        plus0 = ~uint64_t(0), minus0 = 0, firstBottom = 64;
        return true;
    }

    // Where to start afresh from letter j (jumpTo), and when to look again
    // (replanAt): the 8 letters from each multiple of the stride that can
    // reach past j, up to where none can come before the least found.
    void plan(size_t j)
    {
        int64_t const k = static_cast<int64_t>(limit), at = static_cast<int64_t>(j);
        int64_t least = INT64_MAX, reaching = INT64_MAX;  // the least W past j; the least last letter of one reaching j
        size_t const from = j + 1 > 64 + limit ? j + 1 - 64 - limit : 0;
        for (size_t i = (from + stride - 1) / stride * stride; i + 8 <= scanEnd; i += stride)
        {
            if (least != INT64_MAX && static_cast<int64_t>(i) + 8 - k > least)
                break;
            uint32_t const code = eightLetters(scanText + i);
            if ((table->bits[code / 64] >> (code % 64) & 1) == 0)
                continue;
            for (auto const & entry : table->set)
            {
                if (entry.first != code)
                    continue;
                int64_t const first = static_cast<int64_t>(i) + 64 - static_cast<int64_t>(entry.second) - k;
                int64_t const last = first + 2 * k;
                if (last <= at)
                    continue;
                if (first <= at)
                    reaching = std::min(reaching, last);
                else
                    least = std::min(least, first);
            }
        }
        planned = true;
        jumpTo = SIZE_MAX;
        if (reaching != INT64_MAX)
        {
            replanAt = static_cast<size_t>(reaching);
            return;
        }
        if (least == INT64_MAX)
        {
            jumpTo = scanEnd;  // none within k up to the window's end
            replanAt = SIZE_MAX;
            return;
        }
        int64_t const start = std::max<int64_t>(least - 64, 0);
        if (start > at)
            jumpTo = static_cast<size_t>(start);
        replanAt = static_cast<size_t>(least);
    }

    uint64_t const * equal;
    uint64_t lastRow;
    size_t rowCount;
    uint64_t plus0 = 0, minus0 = 0, plus1 = 0, minus1 = 0;
    size_t limit = 0, firstBottom = 0, bottom = 0, farLetters = 0, farNeeded = 0;
    bool asleep = false, waking = false;
    int wakingCarry = 0;
    uint16_t const * eights;
    bool eightsMade;
    uint8_t const * scanText = nullptr;
    size_t scanEnd = 0, pieceLength = 0, stride = 1;
    size_t jumpTo = SIZE_MAX, replanAt = 0;
    EightLetterTable_s * table = nullptr;
    bool planned = false;
};

// The same in blocks of 64 rows, each block stepped by advanceBlock, as the
// right extension and the stretch distance step theirs; with a limit,
// Ukkonen's cut-off leaves out the blocks that hold no cell within it.
class BitColumn
{
public:
    // The first row's cells: all 0 (the pattern may start anywhere) or 0, 1,
    // 2, ... (it starts at the text's first letter).
    BitColumn(RowBits_s const & bits, ColumnWords_s & words, bool freeStart)
        : bits_(bits), words_(words), free_(freeStart)
    {
    }

    size_t rows() const { return bits_.rows; }
    void see(uint8_t const *, size_t) {}
    size_t skip(uint8_t const *, size_t j, size_t) { return j; }
    // The column before the text's first letter. With a limit (free start
    // only), distances past it are not told apart: step() gives SIZE_MAX.
    void reset(size_t limit = SIZE_MAX)
    {
        size_t const blocks = bits_.blocks;
        limit_ = free_ ? limit : SIZE_MAX;
        active_ = limit_ == SIZE_MAX ? blocks : std::min(blocks, limit_ / 64 + 1);
        words_.plus.assign(blocks, ~uint64_t(0));
        words_.minus.assign(blocks, 0);
        words_.bottom.resize(blocks);
        for (size_t b = 0; b < blocks; ++b)
            words_.bottom[b] = rowsThrough(b);
    }
    // The next text letter's code; returns the distance of the whole pattern
    // ending there.
    size_t step(uint8_t letter)
    {
        size_t const blocks = bits_.blocks;
        int carry = free_ ? 0 : 1;  // the horizontal difference entering each block's first row
        uint64_t const * const equal = &bits_.equal[letter * blocks];
        uint64_t * const plus = words_.plus.data();
        uint64_t * const minus = words_.minus.data();
        size_t * const bottom = words_.bottom.data();
        for (size_t b = 0; b < active_; ++b)
        {
            uint64_t const bottomRow = b + 1 == blocks ? bits_.lastRow : uint64_t(1) << 63;
            carry = advanceBlock(plus[b], minus[b], equal[b], carry, bottomRow);
            bottom[b] += carry;
        }
        if (limit_ != SIZE_MAX)
            cutOff();
        return active_ == blocks ? bottom[blocks - 1] : SIZE_MAX;
    }

private:
    size_t rowsThrough(size_t b) const { return std::min(64 * (b + 1), bits_.rows); }

    // Ukkonen's cut-off a block at a time: a block whose last cell is 64 or
    // more past the limit holds none within it (a cell is at most one more
    // than the one above), and a block below the last computed one can hold
    // a cell within the limit in the next column only if that last one's
    // bottom cell is within it now (a cell is no less than the one up and
    // left of it). A block taken up again starts from the column it would
    // have if every cell were one more than the one above: no cell less than
    // its true value, and, where that is within the limit, exact, as the
    // cells that make such a value lie in the blocks computed.
    void cutOff()
    {
        std::vector<size_t> & bottom = words_.bottom;
        while (active_ > 1 && bottom[active_ - 1] >= limit_ + 64)
            --active_;
        if (active_ < bits_.blocks && bottom[active_ - 1] <= limit_)
        {
            words_.plus[active_] = ~uint64_t(0);
            words_.minus[active_] = 0;
            bottom[active_] = bottom[active_ - 1] + rowsThrough(active_) - rowsThrough(active_ - 1);
            ++active_;
        }
    }

    RowBits_s const & bits_;
    ColumnWords_s & words_;
    bool const free_;
    size_t active_ = 0;  // the blocks computed, from the first
    size_t limit_ = SIZE_MAX;
};

// The letter codes of [lo, hi) of a record into `letters`: A, C, G, T as
// 0 to 3, masked letters as 4; on a circular record the positions go around
// the circle.
void recordCodes(std::vector<uint8_t> & letters, TIndex const & index, RecordTable_s const & records, uint32_t r,
                 int64_t lo, int64_t hi)
{
    SequenceRecord_s const & record = records.records[r];
    int64_t const length = static_cast<int64_t>(record.length);
    Dna const * const text = begin(indexText(index), Standard());
    letters.clear();
    for (int64_t p = lo; p < hi && length > 0;)
    {
        int64_t const at = ((p % length) + length) % length;
        int64_t const to = std::min(length, at + (hi - p));
        uint64_t const from = record.start + at, till = record.start + to;
        size_t const into = letters.size();
        letters.resize(into + (till - from));
        static_assert(sizeof(Dna) == 1, "a Dna letter is its code");
        std::memcpy(letters.data() + into, text + from, till - from);
        auto const runs = maskedRunsWithin(records, from, till);
        for (size_t m = runs.first; m < runs.second; ++m)
        {
            MaskedRun_s const & run = records.masked[m];
            uint64_t const first = std::max(run.start, from), last = std::min(run.start + run.length, till);
            std::fill(letters.begin() + into + (first - from), letters.begin() + into + (last - from), uint8_t(4));
        }
        p += to - at;
    }
}

// Letters between two polls of the cancel flag in a pass.
size_t const LETTERS_BETWEEN_POLLS = 64;

// Every end in the window where the searched sequence ends within k edits,
// with the leftmost start of its smallest distance. The distances at every
// end come from one pass of the pattern, its start free; each start from a
// pass of the reversed pattern back from its end, over at most m + k
// letters, the pattern's end held at that end. An end is taken only where
// every stretch ending there lies in the window (its reach, m + k letters,
// behind it), unless the window starts where the record does.
//
// Without exactStarts, a start is left to be worked out where it counts (see
// keepPlacesOfEnds): the stretch of an end d edits away starts from m + d to
// m - d letters before it.
template <typename Forward, typename Back>
void endsWithin(std::vector<EndStretch_s> & ends, Forward forward, Back back, std::vector<uint8_t> const & letters,
                int64_t offset, bool fromRecordStart, uint16_t k, uint32_t reading, bool exactStarts)
{
    size_t const m = forward.rows();
    size_t const n = letters.size();
    uint8_t const * const text = letters.data();
    size_t const firstTaken = fromRecordStart ? 1 : m + k;
    forward.see(text, n);
    forward.reset(k);
    CancelPoll poll;
    uint32_t const pollSteps = static_cast<uint32_t>(std::min<size_t>(m * LETTERS_BETWEEN_POLLS, UINT32_MAX));
    for (size_t from = 0; from < n; from += LETTERS_BETWEEN_POLLS)
    {
        poll.step(pollSteps);
        size_t const to = std::min(n, from + LETTERS_BETWEEN_POLLS);
        for (size_t j = forward.skip(text, from, to) + 1; j <= to; j = forward.skip(text, j, to) + 1)
        {
            size_t const distance = forward.step(text[j - 1]);
            if (distance > k || j < firstTaken)
                continue;
            // A stretch d edits from the pattern holds at most m + d letters; of
            // none, it is the m letters before the end.
            size_t longest = m;
            if (distance > 0 && !exactStarts)
            {
                size_t const most = std::min(j, m + distance);
                EndStretch_s row{offset + static_cast<int64_t>(j - most), offset + static_cast<int64_t>(j),
                                 static_cast<uint16_t>(distance), reading, false,
                                 offset + static_cast<int64_t>(j - (m - distance))};
                ends.push_back(row);
                continue;
            }
            if (distance > 0)
            {
                back.reset();
                size_t best = m;  // the empty stretch: m edits
                longest = 0;
                size_t const most = std::min(j, m + distance);
                for (size_t t = 1; t <= most; ++t)
                {
                    size_t const d = back.step(text[j - t]);
                    if (d <= best)
                        best = d, longest = t;
                }
            }
            int64_t const begin = offset + static_cast<int64_t>(j - longest);
            ends.push_back(EndStretch_s{begin, offset + static_cast<int64_t>(j), static_cast<uint16_t>(distance),
                                        reading, true, begin});
        }
    }
}

// The longest stretch ending at the end of `letters` with the smallest
// distance to the reading (the pass back from that end, the reading
// reversed): its length.
template <typename Column>
size_t longestBestBack(Column back, std::vector<uint8_t> const & letters)
{
    back.reset();
    size_t best = back.rows(), longest = 0;
    size_t const n = letters.size();
    for (size_t t = 1; t <= n; ++t)
    {
        size_t const d = back.step(letters[n - t]);
        if (d <= best)
            best = d, longest = t;
    }
    return longest;
}

// The same for a reading of two blocks (65 to 128 rows) whose smallest
// distance back from the end is known to be `distance`: the second block is
// left out while it cannot matter. After t letters a row i is at least i - t
// (the empty text against i letters, one letter taken per step), so every
// row of the second block (65 on) is past `distance` for the first
// 64 - distance letters. Then it is taken up as if each of its cells were
// one more than the one above (the cut-off's restart, see BitColumn): no
// cell less than its true value, and every cell within `distance` exact, as
// a path to it crosses that column in the first block (a path through a
// second-block cell there costs more). The stretch of `distance` is at
// least m - distance > 64 - distance letters long, so its end lies past the
// restart, and the longest one is the same.
size_t longestBestBackTwo(RowBits_s const & bits, std::vector<uint8_t> const & letters, size_t distance)
{
    size_t const n = letters.size();
    size_t const alone = distance < 64 ? std::min(n, 64 - distance) : 0;
    uint64_t plus0 = ~uint64_t(0), minus0 = 0;
    size_t firstBlockBottom = 64;  // row 64 after no letter
    for (size_t t = 1; t <= alone; ++t)
        firstBlockBottom += advanceBlock(plus0, minus0, bits.equal[letters[n - t] * 2], 1, uint64_t(1) << 63);
    uint64_t plus1 = ~uint64_t(0), minus1 = 0;
    size_t bottom = firstBlockBottom + (bits.rows - 64);
    size_t best = bits.rows, longest = 0;
    for (size_t t = alone + 1; t <= n; ++t)
    {
        uint64_t const * const rows = &bits.equal[letters[n - t] * 2];
        int const carry = advanceBlock(plus0, minus0, rows[0], 1, uint64_t(1) << 63);
        bottom += advanceBlock(plus1, minus1, rows[1], carry, bits.lastRow);
        if (bottom <= best)
            best = bottom, longest = t;
    }
    return longest;
}

// Each end of ends[from, ...) once, with the smallest distance of any reading, then the leftmost start; sorted by end.
void bestOfEachEnd(std::vector<EndStretch_s> & ends, size_t from)
{
    std::sort(ends.begin() + from, ends.end(), [](EndStretch_s const & a, EndStretch_s const & b) {
        return std::tie(a.end, a.distance, a.begin, a.reading) < std::tie(b.end, b.distance, b.begin, b.reading);
    });
    ends.erase(std::unique(ends.begin() + from, ends.end(),
                           [](EndStretch_s const & a, EndStretch_s const & b) { return a.end == b.end; }),
               ends.end());
}

// The window around some stretches of a record, and how it may grow.
struct EndWindow_s
{
    int64_t lo;
    int64_t hi;
    bool whole = false;  // a circular record all around: it grows no more
};

void clipWindow(EndWindow_s & window, SequenceRecord_s const & record, int64_t reach)
{
    int64_t const length = static_cast<int64_t>(record.length);
    if (!record.circular)
    {
        window.lo = std::max<int64_t>(window.lo, 0);
        window.hi = std::min(window.hi, length);
    }
    else if (window.hi - window.lo >= length + 2 * reach)
    {
        window = EndWindow_s{-reach, length + reach, true};
    }
}

// A reading as searched, in the letters a hit is checked with.
Dna5String const & alignedReading(StrandReadings_s & on, uint32_t reading)
{
    if (!on.words.alignedMade[reading])
    {
        on.words.aligned[reading] = on.searched()[reading];
        on.words.alignedMade[reading] = true;
    }
    return on.words.aligned[reading];
}

// A reading's number in appendReadings' order, from its bases at the
// degenerate letters (forward strand): each letter in turn keeps the
// number for its set's first base, and puts the others after every reading
// so far, number x with the set's d-th base (d from 1) at
// readings + x * (bases - 1) + d - 1.
// `baseAt(p)`: the bit of the reading's base at p.
template <typename BaseAt>
uint64_t readingNumber(PassWords_s const & words, BaseAt baseAt)
{
    uint64_t number = 0, readings = 1;
    for (size_t const p : words.degenerate)
    {
        unsigned const set = words.forwardSets[p];
        unsigned const bases = static_cast<unsigned>(__builtin_popcount(set));
        unsigned const d = static_cast<unsigned>(__builtin_popcount(set & (baseAt(p) - 1u)));
        number = d == 0 ? number : readings + number * (bases - 1) + d - 1;
        readings *= bases;
    }
    return number;
}

// Whether some reading of the trial sets lies within `distance` of the text.
bool someTrialWithin(PassWords_s & words, bool minus, Dna5String const & text, uint16_t distance)
{
    words.trialSearched = words.trialSets;
    if (minus)
        reverseComplementSets(words.trialSearched);
    uint16_t d = 0;
    return distanceWithin(d, words.trialSearched, text, distance);
}

// Narrows the trial sets of the first `count` degenerate letters to the
// bases of the first reading (in appendReadings' order) within `distance`,
// given that one is. By that order, a reading whose last of those letters
// is its set's first base comes before every other, the others by the
// number of their earlier letters, then by that base: the first base is
// taken where some reading has it, else the earliest of the other readings'
// earlier letters, then the first base of theirs that holds.
void narrowToFirstReading(PassWords_s & words, bool minus, Dna5String const & text, uint16_t distance, size_t count)
{
    if (count == 0)
        return;
    uint8_t & set = words.trialSets[words.degenerate[count - 1]];
    uint8_t const all = set, first = static_cast<uint8_t>(all & -all);
    set = first;
    if (someTrialWithin(words, minus, text, distance))
        return narrowToFirstReading(words, minus, text, distance, count - 1);
    set = static_cast<uint8_t>(all & ~first);
    narrowToFirstReading(words, minus, text, distance, count - 1);
    for (uint8_t rest = static_cast<uint8_t>(all & ~first); rest != 0; rest = static_cast<uint8_t>(rest & (rest - 1)))
    {
        set = static_cast<uint8_t>(rest & -rest);
        if (someTrialWithin(words, minus, text, distance))
            return;
    }
}

// The first reading, in their order, of the smallest distance to the
// stretch's letters, and that distance; false when none is within k. The
// sets' distance, `smallest`, is the least any reading can have: the
// readings in appendReadings' order are narrowed to it letter by letter,
// others are tried one by one, the first reading of it ending the search.
bool firstBestReading(uint16_t & distance, uint32_t & reading, StrandReadings_s & on, Dna5String const & text,
                      uint16_t smallest, uint16_t k)
{
    PassWords_s & words = on.words;
    words.trialSets = words.forwardSets;
    // The narrowing takes the sets' distance as proven; the reading it ends
    // on is checked, and the one-by-one search stays for any other outcome.
    if (words.readingOrder)
    {
        narrowToFirstReading(words, on.minus, text, smallest, words.degenerate.size());
        uint64_t const number = readingNumber(words, [&](size_t p) { return unsigned(words.trialSets[p]); });
        uint16_t d = 0;
        if (number < on.readings.size() &&
            distanceWithin(d, alignedReading(on, static_cast<uint32_t>(number)), text, smallest))
        {
            distance = d, reading = static_cast<uint32_t>(number);
            return true;
        }
    }
    bool found = false;
    uint16_t limit = k;
    for (uint32_t r = 0; r < on.readings.size(); ++r)
    {
        uint16_t d = 0;
        if (!distanceWithin(d, alignedReading(on, r), text, limit))
            continue;
        distance = d, reading = r, found = true;
        if (d <= smallest || d == 0)
            break;
        limit = static_cast<uint16_t>(d - 1);
    }
    return found;
}

}  // namespace

void findStart(EndStretch_s & row, StrandReadings_s & on, TIndex const & index, RecordTable_s const & records,
               uint32_t r)
{
    RowBits_s const & bits = on.words.backward[row.reading];
    int64_t lo = row.end - static_cast<int64_t>(bits.rows) - row.distance;
    if (!records.records[r].circular)
        lo = std::max<int64_t>(lo, 0);
    recordCodes(on.words.startLetters, index, records, r, lo, row.end);
    ColumnWords_s & words = on.words.backWords;
    std::vector<uint8_t> const & letters = on.words.startLetters;
    size_t const longest = bits.blocks == 1   ? longestBestBack(SmallColumn<1, 1>(bits, words), letters)
                           : bits.blocks == 2 ? longestBestBackTwo(bits, letters, row.distance)
                                              : longestBestBack(BitColumn(bits, words, false), letters);
    row.begin = row.latest = row.end - static_cast<int64_t>(longest);
    row.exact = true;
}

void endsInWindow(std::vector<EndStretch_s> & ends, StrandReadings_s & on, TIndex const & index,
                  RecordTable_s const & records, uint32_t r, int64_t lo, int64_t hi, uint16_t k, bool exactStarts)
{
    SequenceRecord_s const & record = records.records[r];
    recordCodes(on.words.windowLetters, index, records, r, lo, hi);
    size_t const from = ends.size();
    size_t const readings = on.words.forward.size();  // the passes
    bool const fromRecordStart = !record.circular && lo == 0;
    for (size_t i = 0; i < readings; ++i)
    {
        uint32_t const reading = static_cast<uint32_t>(i);
        // Several passes are merged end by end, by their starts.
        bool const exact = exactStarts || readings > 1;
        RowBits_s const & forward = on.words.forward[i];
        RowBits_s const & backward = on.words.backward[i];
        ColumnWords_s & forwardWords = on.words.forwardWords;
        ColumnWords_s & backWords = on.words.backWords;
        std::vector<uint8_t> const & letters = on.words.windowLetters;
        // Patterns of one or two words: every block stepped in registers;
        // longer ones: blocks in memory, with the cut-off.
        if (forward.blocks == 1)
            endsWithin(ends, SmallColumn<1, 0>(forward, forwardWords), SmallColumn<1, 1>(backward, backWords), letters,
                       lo, fromRecordStart, k, reading, exact);
        else if (forward.blocks == 2)
            endsWithin(ends, TwoBlockColumn(forward, forwardWords), SmallColumn<2, 1>(backward, backWords), letters,
                       lo, fromRecordStart, k, reading, exact);
        else
            endsWithin(ends, BitColumn(forward, forwardWords, true), BitColumn(backward, backWords, false), letters,
                       lo, fromRecordStart, k, reading, exact);
    }
    // One reading's pass gives each end once, in order.
    if (readings > 1)
        bestOfEachEnd(ends, from);
}

StrandReadings_s::StrandReadings_s(std::vector<String<Dna> > const & readings, char strand)
    : readings(readings), minus(strand == '-'), own(freeThreadWords() ? nullptr : new PassWords_s),
      words(own ? *own : *freeThreadWords())
{
    words.inUse = true;
    size_t const n = readings.size();
    if (minus)
    {
        words.reversed.resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            // The complement of code c is 3 - c.
            size_t const m = length(readings[i]);
            resize(words.reversed[i], m);
            uint8_t const * const from = reinterpret_cast<uint8_t const *>(begin(readings[i], Standard()));
            uint8_t * const into = reinterpret_cast<uint8_t *>(begin(words.reversed[i], Standard()));
            for (size_t j = 0; j < m; ++j)
                into[j] = static_cast<uint8_t>(3 - from[m - 1 - j]);
        }
    }
    // Every combination of letter sets: the distance of the sets at an end
    // is the smallest of any reading's, and the leftmost start of the sets'
    // smallest distance is the leftmost of the readings that have it, as
    // bestOfEachEnd chooses among the passes of each reading.
    oneSetPass = n > 1 && readingsAreLetterSets(words.forwardSets, readings);
    if (oneSetPass)
    {
        words.sets = words.forwardSets;
        if (minus)
            reverseComplementSets(words.sets);
        words.degenerate.clear();
        for (size_t p = 0; p < words.forwardSets.size(); ++p)
            if (__builtin_popcount(words.forwardSets[p]) > 1)
                words.degenerate.push_back(p);
        words.readingOrder = true;
        for (size_t i = 0; i < n && words.readingOrder; ++i)
        {
            uint8_t const * const codes = reinterpret_cast<uint8_t const *>(begin(readings[i], Standard()));
            words.readingOrder = readingNumber(words, [&](size_t p) { return 1u << codes[p]; }) == i;
        }
    }
    size_t const passes = oneSetPass ? 1 : n;
    words.forward.resize(passes);
    words.backward.resize(passes);
    if (oneSetPass)
        fillSetRowBits(words.forward[0], words.backward[0], words.sets);
    else
        for (size_t i = 0; i < n; ++i)
            fillRowBits(words.forward[i], words.backward[i], searched()[i]);
    words.aligned.resize(n);
    words.alignedMade.assign(n, false);
}

StrandReadings_s::~StrandReadings_s()
{
    words.inUse = false;
}

bool hitOfEnd(Hit_s & hit, EndStretch_s const & end, StrandReadings_s & on, char strand,
              TIndex const & index, RecordTable_s const & records, uint32_t r, uint16_t k)
{
    int64_t const length = static_cast<int64_t>(records.records[r].length);
    int64_t begin = end.begin, stop = end.end;
    if (stop - begin > length)
        return false;
    int64_t const turns = begin >= 0 ? begin / length : -((-begin + length - 1) / length);
    begin -= turns * length;
    stop -= turns * length;
    Dna5String const text = recordWindow(index, records, r, begin, stop);
    if (on.oneSetPass)
    {
        if (!firstBestReading(hit.distance, hit.reading, on, text, end.distance, k))
            return false;
    }
    else
    {
        if (!distanceWithin(hit.distance, alignedReading(on, end.reading), text, k))
            return false;
        hit.reading = end.reading;
    }
    hit.record = r;
    hit.start = static_cast<uint64_t>(begin);
    hit.end = static_cast<uint64_t>(stop);
    hit.strand = strand;
    hit.stretch = stretchLetters(text, strand);
    return true;
}

namespace {

// Every end of the stretches that overlap, one after another, the best
// stretches of the seeds' ends: the window grows until those stretches lie
// inside it with their reach.
//
// Rows without their start (exactStarts false) are joined by the earliest
// start they may have: a row that might overlap the others joins them, so
// that the stretches they truly overlap are all inside.
void endsNearSeeds(std::vector<EndStretch_s> & kept, StrandReadings_s & on, std::vector<int64_t> const & seedEnds,
                   EndWindow_s window, TIndex const & index, RecordTable_s const & records, uint32_t r, uint16_t k,
                   bool exactStarts)
{
    SequenceRecord_s const & record = records.records[r];
    int64_t const reach = static_cast<int64_t>(on.words.forward.front().rows) + k;
    std::vector<EndStretch_s> & ends = on.words.windowEnds;
    size_t const before = kept.size();
    while (true)
    {
        clipWindow(window, record, reach);
        ends.clear();
        endsInWindow(ends, on, index, records, r, window.lo, window.hi, k, exactStarts);
        std::sort(ends.begin(), ends.end(),
                  [](EndStretch_s const & a, EndStretch_s const & b) { return a.begin < b.begin; });
        bool const openLeft = !window.whole && (record.circular || window.lo > 0);
        bool const openRight = !window.whole && (record.circular || window.hi < static_cast<int64_t>(record.length));
        bool grow = false;
        for (size_t first = 0, last; first < ends.size(); first = last)
        {
            int64_t end = ends[first].end;
            bool seeded = false;
            for (last = first; last < ends.size() && (last == first || ends[last].begin < end); ++last)
            {
                end = std::max(end, ends[last].end);
                seeded = seeded || std::binary_search(seedEnds.begin(), seedEnds.end(), ends[last].end);
            }
            if (!seeded)
                continue;
            grow = grow || (openLeft && ends[first].begin < window.lo + reach) || (openRight && end + reach > window.hi);
            kept.insert(kept.end(), ends.begin() + first, ends.begin() + last);
        }
        if (!grow)
            return;
        kept.resize(before);
        int64_t const width = window.hi - window.lo;
        window.lo -= width;
        window.hi += width;
    }
}

// Whether a hit the search found alone (the only one of its window) is the
// one place of the rows endsNearSeeds took for it, `cluster`, as
// keepPlacesOfEnds would choose: then it is taken as it is, without the
// choice. It is when
//   (a) every row of the cluster lies inside the record, from its earliest
//       start to its end;
//   (b) the row at the hit's end has the hit's distance d, and its leftmost
//       start of that distance is the hit's start;
//   (c) every other row has more than d edits and shares a letter with the
//       hit wherever it starts: [latest, end) meets the hit.
// Why: a row of the record outside the cluster shares no letter with one in
// it, in any turn of a circular record. Such a row that met a cluster row
// would end inside the window with its reach behind it (the window holds the
// cluster with the reach on both sides, as endsNearSeeds grows it), so it is
// a row of the window (a row is the text's and its end's alone) and would
// have joined the cluster; one turn away, it would start before the record
// or past its end, against (a). So the choice among the cluster's rows is
// made as if they were alone: by (b) and (c), the hit's row comes first, in
// a distance of its own, is kept with the hit's start, and drops every other
// row. takeEnds would then emit the search's own hit for that place.
bool searchHitIsThePlace(Hit_s const & hit, EndStretch_s const * cluster, size_t rows, StrandReadings_s & on,
                         TIndex const & index, RecordTable_s const & records, uint32_t r)
{
    int64_t const length = static_cast<int64_t>(records.records[r].length);
    int64_t const start = static_cast<int64_t>(hit.start), end = static_cast<int64_t>(hit.end);
    EndStretch_s const * own = nullptr;
    for (size_t i = 0; i < rows; ++i)
    {
        EndStretch_s const & row = cluster[i];
        if (row.begin < 0 || row.end > length)
            return false;
        if (row.end == end)
            own = &row;
        else if (row.distance <= hit.distance || row.latest >= end || row.end <= start)
            return false;
    }
    if (own == nullptr || own->distance != hit.distance)
        return false;
    EndStretch_s leftmost = *own;
    if (!leftmost.exact)
        findStart(leftmost, on, index, records, r);
    return leftmost.begin == start;
}

}  // namespace

// The rows of a record a thread keeps the storage of from strand to strand.
size_t const KEPT_RECORD_ENDS = 4096;

void takeEveryEnd(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                  TIndex const & index, RecordTable_s const & records, uint16_t k, bool onePerPlace)
{
    if (hits.empty())
        return;
    StrandReadings_s on(readings, strand);
    int64_t const reach = static_cast<int64_t>(on.words.forward.front().rows) + k;
    std::sort(hits.begin(), hits.end(), byPlace);
    std::vector<Hit_s> taken;
    std::vector<EndStretch_s> & ends = on.words.recordEnds;  // of the record at hand
    ends.clear();
    auto takeEnds = [&](uint32_t r) {
        if (onePerPlace)
            keepPlacesOfEnds(ends, records.records[r],
                             [&](EndStretch_s & row) { findStart(row, on, index, records, r); });
        for (EndStretch_s const & end : ends)
        {
            cancelPoint();
            // A place the search found already is aligned already: the same
            // sequence against the same letters.
            Hit_s hit;
            hit.record = r;
            hit.start = static_cast<uint64_t>(end.begin);
            hit.end = static_cast<uint64_t>(end.end);
            auto const found = std::lower_bound(hits.begin(), hits.end(), hit, byPlace);
            if (onePerPlace && readings.size() == 1 && end.begin >= 0 && found != hits.end() && found->record == r &&
                found->start == hit.start && found->end == hit.end)
                taken.push_back(*found);
            else if (hitOfEnd(hit, end, on, strand, index, records, r, k))
                taken.push_back(std::move(hit));
        }
        ends.clear();
    };
    std::vector<int64_t> & seedEnds = on.words.seedEnds;
    for (size_t first = 0, last; first < hits.size(); first = last)
    {
        // Hits near each other share a window.
        uint32_t const r = hits[first].record;
        seedEnds.clear();
        // The stretches of a hit's neighbouring ends start and end up to k
        // letters beyond it, and the window holds those with their reach, so
        // that it seldom grows (and is computed again). On the left a
        // neighbour's earliest start, m + d letters before its end, lies up
        // to 2k before the hit's start; on the right the ends lie up to k
        // past the hit's. Whatever it starts from, the window grows until
        // the seeds' clusters lie inside it with their reach, so the margins
        // change only how often it grows, never the ends taken.
        int64_t const margin = reach + 2 * int64_t(k) + 1;
        int64_t const marginRight = reach + int64_t(k) + 1;
        EndWindow_s window{static_cast<int64_t>(hits[first].start) - margin, 0};
        for (last = first; last < hits.size() && hits[last].record == r &&
                           (last == first || static_cast<int64_t>(hits[last].start) - margin < window.hi);
             ++last)
        {
            seedEnds.push_back(static_cast<int64_t>(hits[last].end));
            window.hi = std::max(window.hi, static_cast<int64_t>(hits[last].end) + marginRight);
        }
        std::sort(seedEnds.begin(), seedEnds.end());
        size_t const before = ends.size();
        endsNearSeeds(ends, on, seedEnds, window, index, records, r, k, !onePerPlace);
        if (onePerPlace && readings.size() == 1 && last == first + 1 &&
            searchHitIsThePlace(hits[first], ends.data() + before, ends.size() - before, on, index, records, r))
        {
            ends.resize(before);
            taken.push_back(hits[first]);
        }
        if (last == hits.size() || hits[last].record != r)
            takeEnds(r);
    }
    // A rare pattern of very many places does not leave its rows' storage
    // held by the thread for the rest of the run.
    if (ends.capacity() > KEPT_RECORD_ENDS)
        std::vector<EndStretch_s>().swap(ends);
    std::sort(taken.begin(), taken.end(), byPlaceThenDistance);
    taken.erase(std::unique(taken.begin(), taken.end(), sameStretch), taken.end());
    hits.swap(taken);
}
