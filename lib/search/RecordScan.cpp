#include "search/RecordScan.h"

#include <algorithm>

#include "search/EveryEnd.h"
#include "search/LongPatternScan.h"
#include "search/PatternHits.h"
#include "search/Places.h"
#include "search/StretchHits.h"
#include "SearchCancel.h"

using namespace seqan;

// Patterns cut into k + 2 segments of one or two letters match much of the
// text, and every letter (or pair) of it seeds the search by segments, which
// then works for minutes on a bacterium before it finds a hit (a 20-letter
// pattern with k = 7: 78 s on E. coli K-12). Such patterns are found by a scan
// of the records instead, a window at a time, every end within k taken, so
// that the work stays bounded by the text (about a second on K-12) and stops
// once a strand has more than maxHits. The search by segments stays where its
// seeds, about (k + 2) k per 4^s text letters for segments of s letters, cost
// less than a scan.
bool scannedRatherThanSearched(size_t letters, uint16_t k)
{
    size_t const segments = size_t(k) + 2;
    size_t const shortest = letters / segments;
    if (shortest <= 1)
        return true;
    return shortest == 2 && segments * k > 2 * 16;
}

namespace {

// Whether the bit-parallel scan finds a stretch within k of some reading in
// the window: of the letter sets at once where they stand for the readings.
bool windowHoldsSome(StrandReadings_s const & on, TIndex const & index, RecordTable_s const & records, uint32_t r,
                     int64_t lo, int64_t hi, uint16_t k)
{
    std::string const text = stretchLetters(recordWindow(index, records, r, lo, hi), '+');
    if (on.oneSetPass)
        return someStretchWithin(on.words.sets, text, k);
    for (String<Dna> const & reading : on.searched())
        if (someStretchWithin(lettersOf(reading), text, k))
            return true;
    return false;
}

}  // namespace

void scanStrand(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                TIndex const & index, RecordTable_s const & records, FindSettings_s const & settings, bool gated)
{
    StrandReadings_s on(readings, strand);
    std::vector<String<Dna> > const & searched = on.searched();
    int64_t const reach = static_cast<int64_t>(length(searched.front())) + settings.k;
    int64_t const step = gated ? reach : std::max<int64_t>(1 << 20, 4 * reach);
    bool const onePerPlace = !settings.allStretches && !settings.everyEnd;
    bool const alignedLater = gated && onePerPlace;
    std::vector<Hit_s> found;
    std::vector<EndStretch_s> ends;  // of a window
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
            if (gated && !windowHoldsSome(on, index, records, r, lo, hi, settings.k))
                continue;
            if (alignedLater)
            {
                // Starts are worked out only for the rows that may be places
                // (keepPlacesOfEnds): a pass back from every end of a long
                // pattern with many edits costs its length again per end.
                endsInWindow(recordEnds, on, index, records, r, lo, hi, settings.k, false);
                if (recordEnds.size() > 4 * settings.maxHits + 4)
                    break;
                continue;
            }
            ends.clear();
            endsInWindow(ends, on, index, records, r, lo, hi, settings.k);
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
                findStart(row, on, index, records, r);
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
