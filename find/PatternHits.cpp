#include "PatternHits.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>

#include <seqan/align.h>
#include <seqan/bam_io.h>

#include "LongPatternScan.h"
#include "SearchCancel.h"
#include "StretchDistance.h"
#include "front/interfaceMainFonction.h"

using namespace seqan;

namespace {

typedef Align<Dna5String, ArrayGaps> TAlign;

Score<int, Simple> const EDIT_COST(0, -1, -1);

struct Stretch
{
    uint64_t begin;  // joined text
    uint64_t end;
};

// The text between begin and end with the masked letters as N, which
// matches no pattern letter.
Dna5String textStretch(TIndex const & index, RecordTable_s const & records, uint64_t begin, uint64_t end)
{
    Dna5String text = infix(indexText(index), begin, end);
    auto const runs = maskedRunsWithin(records, begin, end);
    for (size_t r = runs.first; r < runs.second; ++r)
    {
        MaskedRun_s const & run = records.masked[r];
        uint64_t const from = std::max(run.start, begin), to = std::min(run.start + run.length, end);
        for (uint64_t t = from; t < to; ++t)
            text[t - begin] = 'N';
    }
    return text;
}

std::vector<CigarOp_s> cigarOf(TAlign & align)
{
    String<CigarElement<> > cigar;
    getCigarString(cigar, row(align, 0), row(align, 1), std::numeric_limits<unsigned>::max());
    std::vector<CigarOp_s> ops;
    for (CigarElement<> const & element : cigar)
        ops.push_back(CigarOp_s{element.operation, element.count});
    return ops;
}

// The stretch's letters on the strand, each by table: on '-' reversed and
// complemented, N staying N.
std::string stretchLetters(Dna5String const & text, char strand)
{
    size_t const n = length(text);
    std::string letters(n, 'N');
    Dna5 const * const from = begin(text, Standard());
    if (strand == '-')
        for (size_t i = 0; i < n; ++i)
            letters[n - 1 - i] = "TGCAN"[ordValue(from[i])];
    else
        for (size_t i = 0; i < n; ++i)
            letters[i] = DNA_LETTERS[ordValue(from[i])];
    return letters;
}

// The alignment of a searched sequence with a stretch within k edits of it,
// as SAM writes it. Any alignment within k edits keeps to the diagonals
// -k..k, so the band loses none.
std::vector<CigarOp_s> alignmentOf(Dna5String const & searched, Dna5String const & text, uint16_t k)
{
    TAlign align;
    resize(rows(align), 2);
    assignSource(row(align, 0), text);
    assignSource(row(align, 1), searched);
    int const band = static_cast<int>(k);
    int const score = globalAlignment(align, EDIT_COST, AlignConfig<>(), -band, band, LinearGaps());
    // A band wider than a sequence is long leaves SeqAn's banded alignment
    // without a path; such short sequences are aligned whole.
    if (score < -static_cast<int>(k) && std::min(length(text), length(searched)) <= k)
        globalAlignment(align, EDIT_COST, AlignConfig<>(), LinearGaps());
    return cigarOf(align);
}

// The hit at a stretch inside one record, or false when it is not within k.
bool hitAt(Hit_s & hit, Dna5String const & searched, Stretch const & at, char strand, TIndex const & index,
           RecordTable_s const & records, uint16_t k)
{
    Dna5String const text = textStretch(index, records, at.begin, at.end);
    if (!distanceWithin(hit.distance, searched, text, k))
        return false;
    hit.record = static_cast<uint32_t>(recordAt(records, at.begin));
    uint64_t const recordStart = records.records[hit.record].start;
    hit.start = at.begin - recordStart;
    hit.end = at.end - recordStart;
    hit.strand = strand;
    hit.stretch = stretchLetters(text, strand);
    return true;
}

// The best placement of the searched sequence inside [begin, end) of one
// record, its text ends free; false when none is within k.
bool bestStretchWithin(Stretch & found, Dna5String const & searched, Stretch const & window, TIndex const & index,
                       RecordTable_s const & records, uint16_t k)
{
    if (window.end - window.begin + k < length(searched))
        return false;
    TAlign align;
    resize(rows(align), 2);
    assignSource(row(align, 0), textStretch(index, records, window.begin, window.end));
    assignSource(row(align, 1), searched);
    int const score = globalAlignment(align, EDIT_COST, AlignConfig<true, false, false, true>(), LinearGaps());
    if (score < -static_cast<int>(k))
        return false;
    auto & text = row(align, 0);
    auto & pattern = row(align, 1);
    found.begin = window.begin + toSourcePosition(text, toViewPosition(pattern, 0));
    found.end = window.begin + toSourcePosition(text, toViewPosition(pattern, length(searched) - 1) + 1);
    return true;
}

// A stretch the core search found; it reads masked letters as A and may run
// over a record's end. When it does not hold as a hit, the best placement
// near it inside each record it touches is taken instead.
void addHits(std::vector<Hit_s> & hits, String<Dna> const & searched, Dna5String const & searched5,
             Stretch const & found, char strand, TIndex const & index, RecordTable_s const & records, uint16_t k,
             uint32_t reading)
{
    size_t const first = recordAt(records, found.begin);
    size_t const last = found.end > found.begin ? recordAt(records, found.end - 1) : first;
    Hit_s hit;
    hit.reading = reading;
    if (first == last && hitAt(hit, searched5, found, strand, index, records, k))
    {
        hits.push_back(hit);
        return;
    }
    // As the search read it, masked letters as A, the stretch holds the
    // pattern within k, or the index is not what it claims.
    if (!stretchWithinEdits(searched, indexText(index), found.begin, found.end, k))
        throw DamagedIndexError();
    uint64_t const margin = k;
    for (size_t r = first; r <= last; ++r)
    {
        SequenceRecord_s const & record = records.records[r];
        Stretch const window{std::max(record.start, found.begin > margin ? found.begin - margin : 0),
                             std::min(record.start + record.length, found.end + margin)};
        Stretch near;
        if (window.begin < window.end && bestStretchWithin(near, searched5, window, index, records, k) &&
            hitAt(hit, searched5, near, strand, index, records, k))
            hits.push_back(hit);
    }
}

bool byPlace(Hit_s const & a, Hit_s const & b)
{
    return std::tie(a.record, a.start, a.end, a.strand) < std::tie(b.record, b.start, b.end, b.strand);
}

bool sameStretch(Hit_s const & a, Hit_s const & b)
{
    return a.record == b.record && a.start == b.start && a.end == b.end && a.strand == b.strand;
}

// One hit per place: overlapping hits of one record form a place, which
// keeps its smallest distance, then its first stretch in output order. Hits
// are sorted. On a circular record, a place that runs past the record's end
// also takes in the places at its start that it reaches around the origin.
void keepBestOfEachPlace(std::vector<Hit_s> & hits, RecordTable_s const & records)
{
    struct Place
    {
        size_t begin;  // its first hit
        size_t best;
        uint64_t end;
        bool kept;
    };
    std::vector<Place> places;
    for (size_t i = 0; i < hits.size();)
    {
        Place place{i, i, hits[i].end, true};
        size_t j = i + 1;
        for (; j < hits.size() && hits[j].record == hits[i].record && hits[j].start < place.end; ++j)
        {
            place.end = std::max(place.end, hits[j].end);
            if (hits[j].distance < hits[place.best].distance)
                place.best = j;
        }
        places.push_back(place);
        i = j;
    }
    for (size_t first = 0, last = 0; first < places.size(); first = last + 1)
    {
        uint32_t const record = hits[places[first].begin].record;
        for (last = first; last + 1 < places.size() && hits[places[last + 1].begin].record == record;)
            ++last;
        uint64_t const length = records.records[record].length;
        if (!records.records[record].circular || last == first || places[last].end <= length)
            continue;
        // The places at the record's start that the last one reaches, as one place with it.
        uint64_t reach = places[last].end - length;
        size_t joined = first;
        for (; joined < last && hits[places[joined].begin].start < reach; ++joined)
            reach = std::max(reach, places[joined].end);
        if (joined == first)
            continue;
        size_t winner = first;
        for (size_t p = first + 1; p < joined; ++p)
            if (hits[places[p].best].distance < hits[places[winner].best].distance)
                winner = p;
        if (hits[places[last].best].distance < hits[places[winner].best].distance)
            winner = last;
        for (size_t p = first; p < joined; ++p)
            places[p].kept = p == winner;
        places[last].kept = last == winner;
    }
    size_t kept = 0;
    for (Place const & place : places)
        if (place.kept)
        {
            if (place.best != kept)
                hits[kept] = std::move(hits[place.best]);
            ++kept;
        }
    hits.resize(kept);
}

bool byPlaceThenDistance(Hit_s const & a, Hit_s const & b)
{
    return std::tie(a.record, a.start, a.end, a.strand, a.distance) <
           std::tie(b.record, b.start, b.end, b.strand, b.distance);
}

// Each reading as searched on a strand: reverse complemented on '-'.
String<Dna> searchedOn(String<Dna> const & reading, char strand)
{
    String<Dna> searched = reading;
    if (strand == '-')
        reverseComplement(searched);
    return searched;
}

void addOccurrenceHits(std::vector<Hit_s> & hits, String<Dna> const & searched, TOccurrenceSet const & occurrences,
                       char strand, TIndex const & index, RecordTable_s const & records, uint16_t k,
                       uint32_t reading)
{
    Dna5String const searched5 = searched;
    CancelPoll poll;
    for (TOccurrence const & occurrence : occurrences)
        poll.step(), addHits(hits, searched, searched5, Stretch{occurrence.beginPosition, occurrence.endPosition},
                             strand, index, records, k, reading);
}

// The core search's containers, kept on each thread from one pattern to the next.
SearchWorkspace_s & threadSearchWorkspace()
{
    thread_local SearchWorkspace_s workspace;
    return workspace;
}

// Every stretch the search finds for the readings on one strand, as hits,
// unsorted; their occurrences found already when `found` has them.
void collectStrandHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                       TIndexIt const & root, RecordTable_s const & records, FindSettings_s const & settings,
                       TOccurrenceSet const * found = nullptr)
{
    for (size_t r = 0; r < readings.size(); ++r)
    {
        String<Dna> const searched = searchedOn(readings[r], strand);
        if (found != nullptr)
        {
            addOccurrenceHits(hits, searched, found[r], strand, container(root), records, settings.k,
                              static_cast<uint32_t>(r));
            continue;
        }
        TOccurrenceSet occurrences;
        searchPatternOccurrences(occurrences, searched, root, settings.k, threadSearchWorkspace(), settings.maxHits,
                                 settings.rootPrefixes);
        addOccurrenceHits(hits, searched, occurrences, strand, container(root), records, settings.k,
                          static_cast<uint32_t>(r));
    }
}

// ---------------------------------------------------------------- stretches by their end

// A stretch where a reading ends within k: the leftmost start of the
// smallest distance at that end. Positions in the record; on a circular
// record a window may reach before its start or past its end.
struct EndStretch_s
{
    int64_t begin;
    int64_t end;
    uint16_t distance;
    uint32_t reading;
    // Without its start worked out (see endsWithin), begin is the earliest it
    // may be, latest the last; with it, both are the start.
    bool exact = true;
    int64_t latest = 0;
};

// Letters [lo, hi) of a record, masked letters as N; on a circular record
// the positions go around the circle.
Dna5String recordWindow(TIndex const & index, RecordTable_s const & records, uint32_t r, int64_t lo, int64_t hi)
{
    SequenceRecord_s const & record = records.records[r];
    int64_t const length = static_cast<int64_t>(record.length);
    Dna5String window;
    for (int64_t p = lo; p < hi && length > 0;)
    {
        int64_t const at = ((p % length) + length) % length;
        int64_t const to = std::min(length, at + (hi - p));
        append(window, textStretch(index, records, record.start + at, record.start + to));
        p += to - at;
    }
    return window;
}

// Myers' bit-vector edit distance, in blocks of 64 rows (Hyyrö's form): the
// column of a pattern against a text letter by letter, held as its vertical
// differences, the distance at the pattern's last row kept as it goes.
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
            uint64_t const pv = plus_[b], mv = minus_[b];
            uint64_t const carriedMinus = carry < 0 ? 1 : 0;
            uint64_t eq = equal[b];
            uint64_t const xv = eq | mv;
            eq |= carriedMinus;
            uint64_t const xh = (((eq & pv) + pv) ^ pv) | eq;
            uint64_t ph = mv | ~(xh | pv);
            uint64_t mh = pv & xh;
            uint64_t const bottomRow = b + 1 == blocks_ ? lastRow_ : uint64_t(1) << 63;
            bottom_[b] += (ph & bottomRow ? 1 : 0) - (mh & bottomRow ? 1 : 0);
            int const out = (ph >> 63 ? 1 : 0) - (mh >> 63 ? 1 : 0);
            ph = (ph << 1) | (carry > 0 ? 1 : 0);
            mh = (mh << 1) | carriedMinus;
            plus_[b] = mh | ~(xv | ph);
            minus_[b] = ph & xv;
            carry = out;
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
        uint64_t const pv = onePlus_, mv = oneMinus_;
        uint64_t const xv = eq | mv;
        uint64_t const xh = (((eq & pv) + pv) ^ pv) | eq;
        uint64_t ph = mv | ~(xh | pv);
        uint64_t const mh = (pv & xh);
        oneBottom_ = oneBottom_ + (ph & lastRow_ ? 1 : 0) - (mh & lastRow_ ? 1 : 0);
        ph = (ph << 1) | (free_ ? 0 : 1);
        onePlus_ = (mh << 1) | ~(xv | ph);
        oneMinus_ = ph & xv;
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

// The leftmost start of the smallest distance of a row taken without it,
// by the pass back from its end endsWithin would have made.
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

// The ends of the readings on a strand in [lo, hi) of a record.
std::vector<EndStretch_s> endsInWindow(std::vector<String<Dna> > const & searched, TIndex const & index,
                                       RecordTable_s const & records, uint32_t r, int64_t lo, int64_t hi, uint16_t k,
                                       bool exactStarts = true)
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

// The readings as searched on a strand, and as aligned (Dna5), made once per strand.
struct StrandReadings_s
{
    std::vector<String<Dna> > searched;
    std::vector<Dna5String> aligned;
};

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

// The hit of a stretch by its end, on its record, placed so that it starts
// inside the record; false for one longer than a circular record.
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

// Aligns each hit chosen with the reading it was found for, when the caller
// asks for alignments: the stretch's letters, read back onto the forward
// text, are the ones its distance was taken on.
void alignChosenHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                     FindSettings_s const & settings)
{
    if (!settings.alignments || hits.empty())
        return;
    std::vector<Dna5String> searched(readings.size());
    std::vector<bool> made(readings.size(), false);
    Dna5String text;
    for (Hit_s & hit : hits)
    {
        if (!made[hit.reading])
        {
            searched[hit.reading] = searchedOn(readings[hit.reading], strand);
            made[hit.reading] = true;
        }
        text = strand == '-' ? reverseComplementLetters(hit.stretch) : hit.stretch;
        hit.cigar = alignmentOf(searched[hit.reading], text, settings.k);
    }
}

// A stretch as the places are chosen among: where it lies in its record
// (start inside it), its distance, and which row or hit it is.
struct Candidate_s
{
    int64_t begin;
    int64_t end;
    uint16_t distance;
    size_t source;
};

// Whether [begin, end) shares a letter with a kept stretch; on a circular
// record of `length` letters also one turn before or after. Kept stretches
// share no letter, so only the last one starting before `end` can.
bool sharesLetter(std::map<int64_t, int64_t> const & kept, int64_t begin, int64_t end, int64_t length,
                  bool circular)
{
    for (int64_t const turn : {int64_t(0), -length, length})
    {
        if (turn != 0 && !circular)
            break;
        auto after = kept.lower_bound(end + turn);
        if (after != kept.begin() && std::prev(after)->second > begin + turn)
            return true;
    }
    return false;
}

// The places of a record: the best stretch (fewest edits, then leftmost,
// then the shortest) is one; every stretch sharing a letter with it is
// dropped; and so on. Among every end's stretch this is a choice of the text,
// k and the pattern alone: every such stretch shares a letter with a place,
// and no two places do. Leaves the sources of the places, in no order.
std::vector<size_t> disjointBest(std::vector<Candidate_s> & candidates, SequenceRecord_s const & record)
{
    std::sort(candidates.begin(), candidates.end(), [](Candidate_s const & a, Candidate_s const & b) {
        return std::tie(a.distance, a.begin, a.end) < std::tie(b.distance, b.begin, b.end);
    });
    std::map<int64_t, int64_t> kept;
    std::vector<size_t> places;
    int64_t const length = static_cast<int64_t>(record.length);
    for (Candidate_s const & c : candidates)
        if (!sharesLetter(kept, c.begin, c.end, length, record.circular))
        {
            kept.emplace(c.begin, c.end);
            places.push_back(c.source);
        }
    return places;
}

// The stretches of one record by their end, as places: disjointBest's
// choice, made a distance at a time. Each end once (windows overlap), and
// each row placed so that it starts inside the record. A row whose start is
// not worked out yet and that shares a letter with a place of fewer edits
// wherever it starts is dropped as it is; the others get their start, and
// are chosen among by start, then end.
void keepPlacesOfEnds(std::vector<EndStretch_s> & ends, SequenceRecord_s const & record,
                      std::function<void(EndStretch_s &)> const & findStartOf)
{
    int64_t const length = static_cast<int64_t>(record.length);
    auto turn = [&](EndStretch_s & row, int64_t at) {  // by whole turns, so that `at` falls in [0, length)
        if (!record.circular)
            return;
        int64_t const turns = at >= 0 ? at / length : -((-at + length - 1) / length);
        row.begin -= turns * length;
        row.latest -= turns * length;
        row.end -= turns * length;
    };
    for (EndStretch_s & row : ends)
        turn(row, row.end - 1);
    std::sort(ends.begin(), ends.end(), [](EndStretch_s const & a, EndStretch_s const & b) {
        return std::tie(a.distance, a.end, a.begin) < std::tie(b.distance, b.end, b.begin);
    });
    ends.erase(std::unique(ends.begin(), ends.end(),
                           [](EndStretch_s const & a, EndStretch_s const & b) { return a.end == b.end; }),
               ends.end());
    std::map<int64_t, int64_t> kept;
    std::vector<EndStretch_s> places;
    for (size_t first = 0, last; first < ends.size(); first = last)
    {
        std::vector<EndStretch_s> open;
        for (last = first; last < ends.size() && ends[last].distance == ends[first].distance; ++last)
        {
            EndStretch_s row = ends[last];
            if (sharesLetter(kept, row.latest, row.end, length, record.circular))
                continue;
            if (!row.exact)
                findStartOf(row);
            if (record.circular && row.end - row.begin > length)
                continue;  // longer than the circle: no hit (see hitOfEnd)
            turn(row, row.begin);
            open.push_back(row);
        }
        std::sort(open.begin(), open.end(), [](EndStretch_s const & a, EndStretch_s const & b) {
            return std::tie(a.begin, a.end) < std::tie(b.begin, b.end);
        });
        for (EndStretch_s const & row : open)
            if (!sharesLetter(kept, row.begin, row.end, length, record.circular))
            {
                kept.emplace(row.begin, row.end);
                places.push_back(row);
            }
    }
    ends.swap(places);
}

// The same choice among hits of one strand, sorted by place: one per place.
void keepPlacesOfHits(std::vector<Hit_s> & hits, RecordTable_s const & records)
{
    std::vector<Hit_s> kept;
    for (size_t first = 0, last; first < hits.size(); first = last)
    {
        std::vector<Candidate_s> candidates;
        for (last = first; last < hits.size() && hits[last].record == hits[first].record; ++last)
            candidates.push_back(Candidate_s{static_cast<int64_t>(hits[last].start),
                                             static_cast<int64_t>(hits[last].end), hits[last].distance, last});
        for (size_t const i : disjointBest(candidates, records.records[hits[first].record]))
            kept.push_back(std::move(hits[i]));
    }
    std::sort(kept.begin(), kept.end(), byPlace);
    hits.swap(kept);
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

// Every stretch by its end (see FindSettings_s::everyEnd) for the hits the
// search found on one strand: those hits give the places, and the places'
// stretches are taken from the text alone; with onePerPlace, only the places
// disjointBest chooses among them, aligned once each.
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

// Patterns cut into k + 2 segments of one or two letters match much of the
// text, and every letter (or pair) of it seeds the search by segments, which
// then works for minutes on a bacterium before it finds a hit (a 20-letter
// pattern with k = 7: 78 s on E. coli K-12). Such patterns are found by a scan
// of the records instead, a window at a time, every end within k taken, so
// that the work stays bounded by the text (about a second on K-12) and stops
// once a strand has more than maxHits. The search by segments stays where its
// seeds, about (k + 2) k per 4^s text letters for segments of s letters, cost
// less than a scan.
}  // namespace

bool scannedRatherThanSearched(size_t letters, uint16_t k)
{
    size_t const segments = size_t(k) + 2;
    size_t const shortest = letters / segments;
    if (shortest <= 1)
        return true;
    return shortest == 2 && segments * k > 2 * 16;
}

namespace {

// Whether the bit-parallel scan finds a stretch within k of some reading in the window.
bool windowHoldsSome(std::vector<String<Dna> > const & searched, TIndex const & index, RecordTable_s const & records,
                     uint32_t r, int64_t lo, int64_t hi, uint16_t k)
{
    std::string const text = stretchLetters(recordWindow(index, records, r, lo, hi), '+');
    for (String<Dna> const & reading : searched)
        if (someStretchWithin(lettersOf(reading), text, k))
            return true;
    return false;
}

// The hits of a scanned pattern on one strand: as one per place, or every end (--all).
// `gated`: a long pattern, whose windows are narrow and taken only where
// the bit-parallel scan finds a stretch within k; one per place, its rows'
// starts are worked out only where they count, as for every end.
void scanStrand(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                TIndex const & index, RecordTable_s const & records, FindSettings_s const & settings, bool gated)
{
    StrandReadings_s const on = readingsOn(readings, strand);
    std::vector<String<Dna> > const & searched = on.searched;
    int64_t const reach = static_cast<int64_t>(length(searched.front())) + settings.k;
    int64_t const step = gated ? reach : std::max<int64_t>(1 << 20, 4 * reach);
    bool const onePerPlace = !settings.allStretches && !settings.everyEnd;
    bool const alignedLater = gated && onePerPlace;
    std::vector<Hit_s> found;
    for (uint32_t r = 0; r < records.records.size(); ++r)
    {
        SequenceRecord_s const & record = records.records[r];
        int64_t const length = static_cast<int64_t>(record.length);
        int64_t const last = record.circular ? length + reach : length;
        std::vector<EndStretch_s> recordEnds;  // with alignedLater
        for (int64_t from = 0; from < last; from += step)
        {
            // Ends in [from, from + step]; the window reaches back before them.
            int64_t const lo = from > 0 || record.circular ? from - reach : 0;
            int64_t const hi = std::min(from + step, last);
            if (gated && !windowHoldsSome(searched, index, records, r, lo, hi, settings.k))
                continue;
            if (alignedLater)
            {
                // Starts are worked out only for the rows that may be places
                // (keepPlacesOfEnds): a pass back from every end of a long
                // pattern with many edits costs its length again per end.
                std::vector<EndStretch_s> const ends =
                    endsInWindow(searched, index, records, r, lo, hi, settings.k, false);
                recordEnds.insert(recordEnds.end(), ends.begin(), ends.end());
                if (recordEnds.size() > 4 * settings.maxHits + 4)
                    break;
                continue;
            }
            std::vector<EndStretch_s> const ends = endsInWindow(searched, index, records, r, lo, hi, settings.k);
            for (EndStretch_s const & end : ends)
            {
                cancelPoint();
                Hit_s hit;
                if (hitOfEnd(hit, end, on, strand, index, records, r, settings.k))
                    found.push_back(std::move(hit));
            }
            if (found.size() > 2 * settings.maxHits + 2)  // each end at most twice, at window edges
                break;
        }
        if (alignedLater && !recordEnds.empty())
        {
            keepPlacesOfEnds(recordEnds, record, [&](EndStretch_s & row) {
                findStart(row, searched[row.reading], index, records, r);
            });
            for (EndStretch_s const & end : recordEnds)
            {
                cancelPoint();
                Hit_s hit;
                if (hitOfEnd(hit, end, on, strand, index, records, r, settings.k))
                    found.push_back(std::move(hit));
            }
        }
        std::sort(found.begin(), found.end(), byPlaceThenDistance);
        found.erase(std::unique(found.begin(), found.end(), sameStretch), found.end());
        if (found.size() > settings.maxHits)
            throw TooManyOccurrencesError();
    }
    if (onePerPlace && !alignedLater)
        keepPlacesOfHits(found, records);
    alignChosenHits(found, readings, strand, settings);
    hits.insert(hits.end(), found.begin(), found.end());
}

}  // namespace

// Each window: the last `tail` letters of a circular record, then its first
// letters, as one record of the windows' own index.
struct CircularJunctions::Windows_s
{
    String<Dna> text;
    RecordTable_s records;
    std::vector<uint32_t> recordOf;  // the circular record of each window
    std::vector<uint64_t> tails;
    std::unique_ptr<TIndex> index;
    std::unique_ptr<TIndexIt> root;
};

namespace {

// Letters taken from each side of an origin for a sequence: more than any
// stretch within k edits holds, rounded up so that lengths share windows.
uint64_t junctionWidth(size_t letters, uint16_t k)
{
    uint64_t width = 64;
    while (width < letters + 2 * uint64_t(k) + 2)
        width *= 2;
    return width;
}

// Adds a run of masked letters after the others, joining it to the last when they touch.
void addMaskedRun(std::vector<MaskedRun_s> & runs, uint64_t start, uint64_t length)
{
    if (!runs.empty() && runs.back().start + runs.back().length >= start)
        runs.back().length = std::max(runs.back().length, start + length - runs.back().start);
    else
        runs.push_back(MaskedRun_s{start, length});
}

// The text of [from, to) of the joined text, with its masked runs, appended to the window being made.
void appendPiece(CircularJunctions::Windows_s & windows, TIndex const & index, RecordTable_s const & records,
                 uint64_t from, uint64_t to)
{
    uint64_t const at = length(windows.text);
    append(windows.text, infix(indexText(index), from, to));
    auto const runs = maskedRunsWithin(records, from, to);
    for (size_t r = runs.first; r < runs.second; ++r)
    {
        MaskedRun_s const & run = records.masked[r];
        uint64_t const begin = std::max(run.start, from), end = std::min(run.start + run.length, to);
        addMaskedRun(windows.records.masked, at + begin - from, end - begin);
    }
}

// The hits the windows hold across an origin, moved to their circular record:
// start inside it, end past its length.
void addJunctionHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                     CircularJunctions::Windows_s const & windows, RecordTable_s const & records,
                     FindSettings_s const & settings)
{
    std::vector<Hit_s> windowHits;
    collectStrandHits(windowHits, readings, strand, *windows.root, windows.records, settings);
    for (Hit_s & hit : windowHits)
    {
        uint64_t const tail = windows.tails[hit.record];
        uint32_t const circular = windows.recordOf[hit.record];
        uint64_t const length = records.records[circular].length;
        if (hit.start >= tail || hit.end <= tail || hit.end - hit.start > length)
            continue;  // on one side of the origin, found in the record itself; or longer than the circle
        hit.start += length - tail;
        hit.end += length - tail;
        hit.record = circular;
        hits.push_back(std::move(hit));
    }
}

// Each reading's search reports the stretches it finds at its own distance,
// and a stretch found by one reading may lie closer to another: each hit
// takes the distance (and reading) of its best one, as the pattern's
// degenerate letters would give it.
void takeBestReadings(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand)
{
    if (readings.size() < 2)
        return;
    std::vector<Dna5String> searched;
    for (String<Dna> const & reading : readings)
        searched.push_back(searchedOn(reading, strand));
    Dna5String text;
    for (Hit_s & hit : hits)
    {
        text = strand == '-' ? reverseComplementLetters(hit.stretch) : hit.stretch;
        uint16_t distance = 0;
        for (uint32_t r = 0; r < searched.size() && hit.distance > 0; ++r)
        {
            uint16_t const closer = static_cast<uint16_t>(hit.distance - 1);
            if (r != hit.reading && distanceWithin(distance, searched[r], text, closer))
                hit.distance = distance, hit.reading = r;
        }
    }
}

// The hits of every reading on one strand (reverse complemented on '-').
void findStrandHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                    TIndexIt const & root, RecordTable_s const & records, FindSettings_s const & settings,
                    CircularJunctions const * junctions, TOccurrenceSet const * found)
{
    std::vector<Hit_s> strandHits;
    collectStrandHits(strandHits, readings, strand, root, records, settings, found);
    if (junctions != nullptr && junctions->any())
        addJunctionHits(strandHits, readings, strand, junctions->windowsFor(length(readings.front()), settings.k),
                        records, settings);
    std::sort(strandHits.begin(), strandHits.end(), byPlaceThenDistance);
    strandHits.erase(std::unique(strandHits.begin(), strandHits.end(), sameStretch), strandHits.end());
    if (settings.everyEnd || !settings.allStretches)
        takeEveryEnd(strandHits, readings, strand, container(root), records, settings.k, !settings.everyEnd);
    else
        takeBestReadings(strandHits, readings, strand);
    alignChosenHits(strandHits, readings, strand, settings);
    hits.insert(hits.end(), strandHits.begin(), strandHits.end());
}

}  // namespace

CircularJunctions::CircularJunctions(TIndex const & index, RecordTable_s const & records)
    : index_(index), records_(records)
{
    for (size_t r = 0; r < records.records.size(); ++r)
        if (records.records[r].circular && records.records[r].length > 0)
            circular_.push_back(static_cast<uint32_t>(r));
}

CircularJunctions::~CircularJunctions() = default;

bool CircularJunctions::prepared(size_t letters, uint16_t k) const
{
    return !any() || byWidth_.count(junctionWidth(letters, k)) > 0;
}

void CircularJunctions::prepare(size_t letters, uint16_t k)
{
    uint64_t const width = junctionWidth(letters, k);
    if (!any() || byWidth_.count(width) > 0)
        return;
    std::unique_ptr<Windows_s> windows(new Windows_s);
    for (uint32_t r : circular_)
    {
        SequenceRecord_s const & record = records_.records[r];
        uint64_t const side = std::min(record.length, width);
        uint64_t const start = length(windows->text);
        appendPiece(*windows, index_, records_, record.start + record.length - side, record.start + record.length);
        appendPiece(*windows, index_, records_, record.start, record.start + side);
        windows->records.records.push_back(SequenceRecord_s{"junction", "junction", start, 2 * side});
        windows->recordOf.push_back(r);
        windows->tails.push_back(side);
    }
    windows->index.reset(new TIndex(windows->text));
    windows->root.reset(new TIndexIt(*windows->index));
    byWidth_[width] = std::move(windows);
}

CircularJunctions::Windows_s const & CircularJunctions::windowsFor(size_t letters, uint16_t k) const
{
    return *byWidth_.at(junctionWidth(letters, k));
}

namespace {

std::vector<char> strandsSearched(FindSettings_s const & settings)
{
    std::vector<char> strands;
    if (settings.forward)
        strands.push_back('+');
    if (settings.reverse)
        strands.push_back('-');
    return strands;
}

// Every strand and reading searched in the index one after the other.
void findHitsOneByOne(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, TIndexIt const & root,
                      RecordTable_s const & records, FindSettings_s const & settings,
                      CircularJunctions const * junctions)
{
    for (char const strand : strandsSearched(settings))
        findStrandHits(hits, readings, strand, root, records, settings, junctions, nullptr);
}

// The same hits, the occurrences of every strand and reading in the index
// found first, their walks from the root together.
void findHitsTogether(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, TIndexIt const & root,
                      RecordTable_s const & records, FindSettings_s const & settings,
                      CircularJunctions const * junctions)
{
    std::vector<char> const strands = strandsSearched(settings);
    std::vector<String<Dna> > searched;
    searched.reserve(strands.size() * readings.size());
    for (char const strand : strands)
        for (String<Dna> const & reading : readings)
        {
            searched.emplace_back(reading);  // in place: see readingsOn
            if (strand == '-')
                reverseComplement(searched.back());
        }
    std::vector<TOccurrenceSet> occurrences;
    searchPatternsOccurrences(occurrences, searched, root, settings.k, threadSearchWorkspace(), settings.maxHits,
                              settings.rootPrefixes);
    for (size_t s = 0; s < strands.size(); ++s)
        findStrandHits(hits, readings, strands[s], root, records, settings, junctions,
                       occurrences.data() + s * readings.size());
}

}  // namespace

HitsWay hitsWay(size_t letters, uint16_t k, uint64_t textLetters)
{
    if (scannedRatherThanSearched(letters, k))
        return HitsWay::Scan;
    return scanCostsLessThanIndex(letters, k, textLetters) ? HitsWay::GatedScan : HitsWay::Index;
}

void findPatternHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, TIndexIt const & root,
                     RecordTable_s const & records, FindSettings_s const & settings,
                     CircularJunctions const * junctions)
{
    CancelScope const cancel(settings.cancel);
    if (readings.empty() || empty(readings.front()))
        return;
    findPatternHits(hits, readings, root, records, settings, junctions,
                    hitsWay(length(readings.front()), settings.k, length(indexText(container(root)))));
}

void findPatternHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, TIndexIt const & root,
                     RecordTable_s const & records, FindSettings_s const & settings,
                     CircularJunctions const * junctions, HitsWay way)
{
    if (readings.empty() || empty(readings.front()))
        return;
    size_t const from = hits.size();
    // A pattern of several readings keeps to one reading's occurrences at a time.
    if (way != HitsWay::Index)
    {
        for (char const strand : strandsSearched(settings))
            scanStrand(hits, readings, strand, container(root), records, settings, way == HitsWay::GatedScan);
    }
    else if (readings.size() > 1)
        findHitsOneByOne(hits, readings, root, records, settings, junctions);
    else
        try
        {
            findHitsTogether(hits, readings, root, records, settings, junctions);
        }
        catch (DamagedIndexError const &)
        {
            // Searched one by one, the search fails where it would have
            // alone (a strand with too many hits may come first).
            hits.erase(hits.begin() + from, hits.end());
            findHitsOneByOne(hits, readings, root, records, settings, junctions);
            throw;
        }
    std::sort(hits.begin() + from, hits.end(), byPlace);
}

void keepOneHitPerPlace(std::vector<Hit_s> & hits, RecordTable_s const & records)
{
    std::vector<Hit_s> kept;
    for (char const strand : {'+', '-'})
    {
        std::vector<Hit_s> strandHits;
        for (Hit_s const & hit : hits)
            if (hit.strand == strand)
                strandHits.push_back(hit);
        std::sort(strandHits.begin(), strandHits.end(), byPlaceThenDistance);
        strandHits.erase(std::unique(strandHits.begin(), strandHits.end(), sameStretch), strandHits.end());
        keepBestOfEachPlace(strandHits, records);
        kept.insert(kept.end(), strandHits.begin(), strandHits.end());
    }
    std::sort(kept.begin(), kept.end(), byPlace);
    hits.swap(kept);
}

std::string recordLetters(TIndex const & index, RecordTable_s const & records, uint32_t record, uint64_t start,
                          uint64_t end)
{
    return stretchLetters(
        recordWindow(index, records, record, static_cast<int64_t>(start), static_cast<int64_t>(end)), '+');
}

void findPatternHits(std::vector<Hit_s> & hits, String<Dna> const & pattern, TIndexIt const & root,
                     RecordTable_s const & records, FindSettings_s const & settings)
{
    findPatternHits(hits, std::vector<String<Dna> >{pattern}, root, records, settings);
}
