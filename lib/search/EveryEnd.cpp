#include "search/EveryEnd.h"

#include <algorithm>
#include <tuple>

#include "extend/MyersBlock.h"
#include "search/Places.h"
#include "search/StretchDistance.h"
#include "search/StretchHits.h"
#include "SearchCancel.h"

using namespace seqan;

namespace {

// Myers' bit-vector edit distance, in blocks of 64 rows (Hyyrö's form): the
// column of a pattern against a text letter by letter, held as its vertical
// differences, the distance at the pattern's last row kept as it goes. Each
// block is stepped by advanceBlock, as the right extension and the stretch
// distance step theirs.
class BitColumn
{
public:
    // `pattern` read in the order given; rows past its last letter match nothing.
    explicit BitColumn(std::vector<uint8_t> const & pattern)
        : m_(pattern.size()), blocks_((pattern.size() + 63) / 64), equal_(5 * blocks_, 0)
    {
        for (size_t i = 0; i < m_; ++i)
            equal_[pattern[i] * blocks_ + i / 64] |= uint64_t(1) << (i % 64);
        lastRow_ = uint64_t(1) << ((m_ - 1) % 64);
    }
    // The first row's cells: all 0 (the pattern may start anywhere) or 0, 1,
    // 2, ... (it starts at the text's first letter). With a limit (free start
    // only), distances past it are not told apart: step() gives SIZE_MAX.
    void reset(bool freeStart, size_t limit = SIZE_MAX)
    {
        free_ = freeStart;
        limit_ = freeStart ? limit : SIZE_MAX;
        active_ = limit_ == SIZE_MAX ? blocks_ : std::min(blocks_, limit_ / 64 + 1);
        if (blocks_ == 1)
        {
            onePlus_ = ~uint64_t(0);
            oneMinus_ = 0;
            oneBottom_ = m_;
            return;
        }
        plus_.assign(blocks_, ~uint64_t(0));
        minus_.assign(blocks_, 0);
        bottom_.resize(blocks_);
        for (size_t b = 0; b < blocks_; ++b)
            bottom_[b] = rowsThrough(b);
    }
    // The next text letter (4: N, which matches nothing); returns the distance
    // of the whole pattern ending there.
    size_t step(uint8_t letter)
    {
        if (blocks_ == 1)
            return stepOneBlock(letter < 4 ? equal_[letter] : equal_[4]);
        return stepBlocks(letter);
    }

private:
    size_t stepBlocks(uint8_t letter)
    {
        int carry = free_ ? 0 : 1;  // the horizontal difference entering each block's first row
        uint64_t const * equal = letter < 4 ? &equal_[letter * blocks_] : &equal_[4 * blocks_];
        for (size_t b = 0; b < active_; ++b)
        {
            uint64_t const bottomRow = b + 1 == blocks_ ? lastRow_ : uint64_t(1) << 63;
            carry = advanceBlock(plus_[b], minus_[b], equal[b], carry, bottomRow);
            bottom_[b] += carry;
        }
        if (limit_ != SIZE_MAX)
            cutOff();
        return active_ == blocks_ ? bottom_[blocks_ - 1] : SIZE_MAX;
    }

    size_t rowsThrough(size_t b) const { return std::min(64 * (b + 1), m_); }

    // step() for a pattern of at most 64 letters, most of those searched:
    // no carry between blocks, and no cut-off (the one block is always
    // computed), so the distance is exact whatever the limit.
    size_t stepOneBlock(uint64_t eq)
    {
        oneBottom_ += advanceBlock(onePlus_, oneMinus_, eq, free_ ? 0 : 1, lastRow_);
        return oneBottom_;
    }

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
        while (active_ > 1 && bottom_[active_ - 1] >= limit_ + 64)
            --active_;
        if (active_ < blocks_ && bottom_[active_ - 1] <= limit_)
        {
            plus_[active_] = ~uint64_t(0);
            minus_[active_] = 0;
            bottom_[active_] = bottom_[active_ - 1] + rowsThrough(active_) - rowsThrough(active_ - 1);
            ++active_;
        }
    }

    size_t m_, blocks_;
    std::vector<uint64_t> equal_;  // per letter (A, C, G, T, N), its rows as bits
    uint64_t lastRow_ = 0;
    std::vector<uint64_t> plus_, minus_;
    std::vector<size_t> bottom_;  // each block's last cell
    uint64_t onePlus_ = 0, oneMinus_ = 0;  // of a single block, held apart from the blocks'
    size_t oneBottom_ = 0;
    size_t active_ = 0;           // the blocks computed, from the first
    bool free_ = true;
    size_t limit_ = SIZE_MAX;
};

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
void endsWithin(std::vector<EndStretch_s> & ends, String<Dna> const & searched, Dna5String const & text,
                int64_t offset, bool fromRecordStart, uint16_t k, uint32_t reading, bool exactStarts)
{
    size_t const m = length(searched);
    std::vector<uint8_t> pattern(m), backward(m), letters(length(text));
    for (size_t i = 0; i < m; ++i)
        pattern[i] = backward[m - 1 - i] = ordValue(searched[i]);
    for (size_t j = 0; j < letters.size(); ++j)
        letters[j] = ordValue(text[j]);
    BitColumn forward(pattern), back(backward);
    forward.reset(true, k);
    size_t const n = letters.size();
    CancelPoll poll;
    for (size_t j = 1; j <= n; ++j)
    {
        poll.step(static_cast<uint32_t>(std::min<size_t>(m, UINT32_MAX)));
        size_t const distance = forward.step(letters[j - 1]);
        if (distance > k || !(fromRecordStart || j >= m + k))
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
            back.reset(false);
            size_t best = m;  // the empty stretch: m edits
            longest = 0;
            size_t const most = std::min(j, m + distance);
            for (size_t t = 1; t <= most; ++t)
            {
                size_t const d = back.step(letters[j - t]);
                if (d <= best)
                    best = d, longest = t;
            }
        }
        int64_t const begin = offset + static_cast<int64_t>(j - longest);
        ends.push_back(EndStretch_s{begin, offset + static_cast<int64_t>(j), static_cast<uint16_t>(distance),
                                    reading, true, begin});
    }
}

// Each end once, with the smallest distance of any reading, then the leftmost start; sorted by end.
void bestOfEachEnd(std::vector<EndStretch_s> & ends)
{
    std::sort(ends.begin(), ends.end(), [](EndStretch_s const & a, EndStretch_s const & b) {
        return std::tie(a.end, a.distance, a.begin, a.reading) < std::tie(b.end, b.distance, b.begin, b.reading);
    });
    ends.erase(std::unique(ends.begin(), ends.end(),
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

}  // namespace

void findStart(EndStretch_s & row, String<Dna> const & searched, TIndex const & index, RecordTable_s const & records,
               uint32_t r)
{
    size_t const m = length(searched);
    int64_t lo = row.end - static_cast<int64_t>(m) - row.distance;
    if (!records.records[r].circular)
        lo = std::max<int64_t>(lo, 0);
    Dna5String const text = recordWindow(index, records, r, lo, row.end);
    std::vector<uint8_t> backward(m);
    for (size_t i = 0; i < m; ++i)
        backward[m - 1 - i] = ordValue(searched[i]);
    BitColumn back(backward);
    back.reset(false);
    size_t best = m, longest = 0;
    size_t const n = length(text);
    for (size_t t = 1; t <= n; ++t)
    {
        size_t const d = back.step(ordValue(text[n - t]));
        if (d <= best)
            best = d, longest = t;
    }
    row.begin = row.latest = row.end - static_cast<int64_t>(longest);
    row.exact = true;
}

std::vector<EndStretch_s> endsInWindow(std::vector<String<Dna> > const & searched, TIndex const & index,
                                       RecordTable_s const & records, uint32_t r, int64_t lo, int64_t hi, uint16_t k,
                                       bool exactStarts)
{
    SequenceRecord_s const & record = records.records[r];
    Dna5String const text = recordWindow(index, records, r, lo, hi);
    std::vector<EndStretch_s> ends;
    for (size_t i = 0; i < searched.size(); ++i)
        endsWithin(ends, searched[i], text, lo, !record.circular && lo == 0, k, static_cast<uint32_t>(i),
                   exactStarts || searched.size() > 1);
    bestOfEachEnd(ends);
    return ends;
}

StrandReadings_s readingsOn(std::vector<String<Dna> > const & readings, char strand)
{
    StrandReadings_s on;
    on.searched.reserve(readings.size());
    on.aligned.reserve(readings.size());
    for (String<Dna> const & reading : readings)
    {
        // Made in place: SeqAn's strings are copied, not moved, into a vector.
        on.searched.emplace_back(reading);
        if (strand == '-')
            reverseComplement(on.searched.back());
        on.aligned.emplace_back(on.searched.back());
    }
    return on;
}

bool hitOfEnd(Hit_s & hit, EndStretch_s const & end, StrandReadings_s const & on, char strand,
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
    if (!distanceWithin(hit.distance, on.aligned[end.reading], text, k))
        return false;
    hit.record = r;
    hit.start = static_cast<uint64_t>(begin);
    hit.end = static_cast<uint64_t>(stop);
    hit.strand = strand;
    hit.stretch = stretchLetters(text, strand);
    hit.reading = end.reading;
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
void endsNearSeeds(std::vector<EndStretch_s> & kept, std::vector<String<Dna> > const & searched,
                   std::vector<int64_t> const & seedEnds, EndWindow_s window, TIndex const & index,
                   RecordTable_s const & records, uint32_t r, uint16_t k, bool exactStarts)
{
    SequenceRecord_s const & record = records.records[r];
    int64_t const reach = static_cast<int64_t>(length(searched.front())) + k;
    while (true)
    {
        clipWindow(window, record, reach);
        std::vector<EndStretch_s> ends =
            endsInWindow(searched, index, records, r, window.lo, window.hi, k, exactStarts);
        std::sort(ends.begin(), ends.end(),
                  [](EndStretch_s const & a, EndStretch_s const & b) { return a.begin < b.begin; });
        bool const openLeft = !window.whole && (record.circular || window.lo > 0);
        bool const openRight = !window.whole && (record.circular || window.hi < static_cast<int64_t>(record.length));
        bool grow = false;
        std::vector<EndStretch_s> chosen;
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
            chosen.insert(chosen.end(), ends.begin() + first, ends.begin() + last);
        }
        if (!grow)
        {
            kept.insert(kept.end(), chosen.begin(), chosen.end());
            return;
        }
        int64_t const width = window.hi - window.lo;
        window.lo -= width;
        window.hi += width;
    }
}

}  // namespace

void takeEveryEnd(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                  TIndex const & index, RecordTable_s const & records, uint16_t k, bool onePerPlace)
{
    StrandReadings_s const on = readingsOn(readings, strand);
    std::vector<String<Dna> > const & searched = on.searched;
    int64_t const reach = static_cast<int64_t>(length(searched.front())) + k;
    std::sort(hits.begin(), hits.end(), byPlace);
    std::vector<Hit_s> taken;
    std::vector<EndStretch_s> ends;  // of the record at hand
    auto takeEnds = [&](uint32_t r) {
        if (onePerPlace)
            keepPlacesOfEnds(ends, records.records[r],
                             [&](EndStretch_s & row) { findStart(row, searched[row.reading], index, records, r); });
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
    for (size_t first = 0, last; first < hits.size(); first = last)
    {
        // Hits near each other share a window.
        uint32_t const r = hits[first].record;
        std::vector<int64_t> seedEnds;
        // The stretches of a hit's neighbouring ends start and end up to k
        // letters beyond it, and the window holds those with their reach, so
        // that it seldom grows (and is computed again).
        int64_t const margin = reach + 2 * int64_t(k) + 1;
        EndWindow_s window{static_cast<int64_t>(hits[first].start) - margin, 0};
        for (last = first; last < hits.size() && hits[last].record == r &&
                           (last == first || static_cast<int64_t>(hits[last].start) - margin < window.hi);
             ++last)
        {
            seedEnds.push_back(static_cast<int64_t>(hits[last].end));
            window.hi = std::max(window.hi, static_cast<int64_t>(hits[last].end) + margin);
        }
        std::sort(seedEnds.begin(), seedEnds.end());
        endsNearSeeds(ends, searched, seedEnds, window, index, records, r, k, !onePerPlace);
        if (last == hits.size() || hits[last].record != r)
            takeEnds(r);
    }
    std::sort(taken.begin(), taken.end(), byPlaceThenDistance);
    taken.erase(std::unique(taken.begin(), taken.end(), sameStretch), taken.end());
    hits.swap(taken);
}
