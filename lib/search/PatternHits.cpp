/*
 * Finds the hits of one pattern, given as one or more concrete readings of equal length, on the
 * strands asked for. hitsWay first weighs pattern length, edits and text size to choose between
 * the index and a scan of the records. On the index way each strand's occurrences are collected,
 * freed of duplicates, reduced to the stretches the settings ask for and only then aligned. New
 * hits are appended to the caller's list, and only that new part is sorted into output order.
 * keepOneHitPerPlace instead rewrites the whole list it is given.
 */
#include "search/PatternHits.h"

#include <algorithm>

#include "front/interfaceMainFonction.h"
#include "search/EveryEnd.h"
#include "search/LongPatternScan.h"
#include "search/Places.h"
#include "search/RecordScan.h"
#include "search/StretchHits.h"
#include "SearchCancel.h"

using namespace seqan;

namespace {

// The hits of every reading on one strand (reverse complemented on '-').
void findStrandHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, char strand,
                    TIndexIt const & root, RecordTable_s const & records, FindSettings_s const & settings,
                    CircularJunctions const * junctions, TOccurrenceSet const * found)
{
    // A list of its own, so that sorting and dropping duplicates below cannot touch hits of the
    // other strand or of earlier calls.
    std::vector<Hit_s> strandHits;
    collectStrandHits(strandHits, readings, strand, root, records, settings, found);
    // Junction hits join before the sort, so that a stretch found both ways is dropped as a
    // duplicate like any other.
    if (junctions != nullptr && junctions->any())
        addJunctionHits(strandHits, readings, strand, junctions->windowsFor(length(readings.front()), settings.k),
                        records, settings);
    // unique drops equal neighbours only and keeps the first, so the sort has to bring equal
    // stretches together with the smallest distance in front.
    std::sort(strandHits.begin(), strandHits.end(), byPlaceThenDistance);
    strandHits.erase(std::unique(strandHits.begin(), strandHits.end(), sameStretch), strandHits.end());
    // Three outcomes: everyEnd keeps each end, even if allStretches is set too; neither setting
    // reduces the ends to places (the last argument); allStretches alone keeps the stretches as
    // found.
    if (settings.everyEnd || !settings.allStretches)
        takeEveryEnd(strandHits, readings, strand, container(root), records, settings.k, !settings.everyEnd);
    else
        takeBestReadings(strandHits, readings, strand);
    // Comes after the choice, so that alignments are computed for the kept hits only.
    alignChosenHits(strandHits, readings, strand, settings);
    hits.insert(hits.end(), strandHits.begin(), strandHits.end());
}

std::vector<char> strandsSearched(FindSettings_s const & settings)
{
    // '+' always precedes '-'. findHitsTogether lays out its occurrences in this order, and with
    // neither strand set the list is empty and nothing is searched.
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
    // Room for all strings at once, so that adding one never moves those already built.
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
    // The sets lie strand by strand, one per reading: with one reading, '-' starts at set 1; with
    // three it would start at set 3. The order must match the loops that filled the searched
    // strings.
    for (size_t s = 0; s < strands.size(); ++s)
        findStrandHits(hits, readings, strands[s], root, records, settings, junctions,
                       occurrences.data() + s * readings.size());
}

}  // namespace

HitsWay hitsWay(size_t letters, uint16_t k, uint64_t textLetters)
{
    // The test for short segments comes first, so the cost estimate is made only for patterns it
    // lets through.
    if (scannedRatherThanSearched(letters, k))
        return HitsWay::Scan;
    // For a text of 1,000,000 letters, a pattern of 1000 within 100 edits has 102 segments of 9
    // letters: about 6.3 million index cells against 2 million scan words, so the scan wins.
    // Within 3 edits it is 5 x 7 x 64 = 2240 cells, and the index wins.
    return scanCostsLessThanIndex(letters, k, textLetters) ? HitsWay::GatedScan : HitsWay::Index;
}

void findPatternHits(std::vector<Hit_s> & hits, std::vector<String<Dna> > const & readings, TIndexIt const & root,
                     RecordTable_s const & records, FindSettings_s const & settings,
                     CircularJunctions const * junctions)
{
    // Held until the function returns, so it spans the whole search below.
    CancelScope const cancel(settings.cancel);
    // Must precede the call below, which reads the first reading's length to choose the way.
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
    // Stretches as found are kept only with allStretches alone.
    SeedRowsLocated const rowByRow(settings.everyEnd || !settings.allStretches ? SEED_ROWS_LOCATED : 0);
    // Hits from earlier calls lie before this mark; the clean-up and the sort below start at it.
    size_t const from = hits.size();
    // A pattern of several readings keeps to one reading's occurrences at a time.
    if (way != HitsWay::Index)
    {
        // Both scans take this path; the flag limits the gated one to windows where the
        // bit-parallel search finds a stretch within k.
        for (char const strand : strandsSearched(settings))
            scanStrand(hits, readings, strand, container(root), records, settings, way == HitsWay::GatedScan);
    }
    else if (readings.size() > 1)
        findHitsOneByOne(hits, readings, root, records, settings, junctions);
    else
        try
        {
            // Only a single reading gets here, so at most two strings, one per strand, are
            // searched together.
            findHitsTogether(hits, readings, root, records, settings, junctions);
        }
        catch (DamagedIndexError const &)
        {
            // Searched one by one, the search fails where it would have
            // alone (a strand with too many hits may come first).
            hits.erase(hits.begin() + from, hits.end());
            // Starts again from a list cleared of partial hits. If this run throws, its error
            // replaces the first one, so the caller sees the same failure as from a search strand
            // by strand.
            findHitsOneByOne(hits, readings, root, records, settings, junctions);
            // Reached only when the second run went through: the damage met first is still
            // reported, not hidden by that success.
            throw;
        }
    // The strands were appended one after the other; this merges them into one order by place.
    std::sort(hits.begin() + from, hits.end(), byPlace);
}

void keepOneHitPerPlace(std::vector<Hit_s> & hits, RecordTable_s const & records)
{
    std::vector<Hit_s> kept;
    // Strands are handled apart, so a hit on '+' never displaces one on '-' at the same letters.
    for (char const strand : {'+', '-'})
    {
        std::vector<Hit_s> strandHits;
        for (Hit_s const & hit : hits)
            if (hit.strand == strand)
                strandHits.push_back(hit);
        std::sort(strandHits.begin(), strandHits.end(), byPlaceThenDistance);
        strandHits.erase(std::unique(strandHits.begin(), strandHits.end(), sameStretch), strandHits.end());
        // Relies on the sort above, as it joins each hit to the place before it when they overlap.
        // Hits at 100-120 with 2 edits and 105-125 with 1 edit form one place, and the second
        // stays. Chains join too: 130-150 belongs with 100-120 if 115-135 links them.
        keepBestOfEachPlace(strandHits, records);
        kept.insert(kept.end(), strandHits.begin(), strandHits.end());
    }
    std::sort(kept.begin(), kept.end(), byPlace);
    hits.swap(kept);
}

std::string recordLetters(TIndex const & index, RecordTable_s const & records, uint32_t record, uint64_t start,
                          uint64_t end)
{
    // '+' gives the letters in the record's own direction, without reverse complementing.
    return stretchLetters(
        recordWindow(index, records, record, static_cast<int64_t>(start), static_cast<int64_t>(end)), '+');
}

void findPatternHits(std::vector<Hit_s> & hits, String<Dna> const & pattern, TIndexIt const & root,
                     RecordTable_s const & records, FindSettings_s const & settings)
{
    // A list of one reading and no circular junctions; where the index is chosen, both strands are
    // then searched together.
    findPatternHits(hits, std::vector<String<Dna> >{pattern}, root, records, settings);
}
