// vantu-find's hits cross-checked against the core search of both strands
// and against a plain edit-distance scan of each record, on random genomes
// of several records with runs of N.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "DegenerateLetters.h"
#include "front/interfaceMainFonction.h"
#include "search/PatternHits.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

struct Genome
{
    std::vector<std::string> records;  // letters as in the file: A, C, G, T and N
    std::string joined;  // N stays N here: it matches no pattern letter
    RecordTable_s table;
};

Genome randomGenome(std::mt19937 & rng)
{
    Genome genome;
    unsigned const count = 2 + rng() % 3;
    for (unsigned r = 0; r < count; ++r)
    {
        std::string letters = randomDna(rng, 40 + rng() % 300);
        for (unsigned run = rng() % 3; run > 0; --run)
        {
            size_t const at = rng() % letters.size(), len = std::min<size_t>(letters.size() - at, 1 + rng() % 12);
            letters.replace(at, len, std::string(len, 'N'));
        }
        addRecord(genome.table, "r" + std::to_string(r), letters.c_str(), letters.size());
        genome.records.push_back(letters);
        genome.joined += letters;
    }
    return genome;
}

// A piece of the genome as a pattern: N letters become random bases, on
// either strand, with up to k edits.
std::string asPattern(std::mt19937 & rng, std::string piece, unsigned k)
{
    for (char & c : piece)
        if (c == 'N')
            c = "ACGT"[rng() % 4];
    if (rng() % 2)
        piece = reverseComplementLetters(piece);
    return mutate(rng, piece, rng() % (k + 1));
}

// A stretch of the genome, often at a record junction or over N, on either
// strand, with up to k edits; N letters become random bases.
std::string plantedPattern(std::mt19937 & rng, Genome const & genome, unsigned k)
{
    size_t const m = std::max<size_t>(4 * k + 1, 8) + rng() % 24;
    size_t at = rng() % (genome.joined.size() - m);
    if (rng() % 3 == 0)  // across the end of a record
    {
        SequenceRecord_s const & record = genome.table.records[rng() % (genome.table.records.size() - 1)];
        size_t const recordEnd = record.start + record.length;
        at = std::min(recordEnd >= m / 2 ? recordEnd - m / 2 : 0, genome.joined.size() - m);
    }
    return asPattern(rng, genome.joined.substr(at, m), k);
}

struct Stretch
{
    uint64_t begin, end;
    char strand;
    bool operator<(Stretch const & o) const
    {
        return std::tie(begin, end, strand) < std::tie(o.begin, o.end, o.strand);
    }
};

std::string searchedOn(char strand, std::string const & pattern)
{
    return strand == '+' ? pattern : reverseComplementLetters(pattern);
}

void checkPattern(Genome const & genome, SmallIndex & small, std::string const & pattern, uint16_t k)
{
    SCOPED_TRACE("k=" + std::to_string(k) + " pattern=" + pattern);
    FindSettings_s settings;
    settings.k = k;
    settings.allStretches = true;
    std::vector<Hit_s> all;
    findPatternHits(all, dna(pattern), small.root, genome.table, settings);

    // The core's stretches on both strands: those inside one record and
    // within k once N matches nothing must all be there.
    std::set<Stretch> expected, dropped;
    for (char const strand : {'+', '-'})
    {
        std::string const searched = searchedOn(strand, pattern);
        TOccurrenceSet core;
        searchPatternOccurrences(core, dna(searched), small.root, k);
        for (TOccurrence const & o : core)
        {
            Stretch const s{o.beginPosition, o.endPosition, strand};
            bool const inOneRecord = o.endPosition == o.beginPosition ||
                                     recordAt(genome.table, o.beginPosition) == recordAt(genome.table, o.endPosition - 1);
            std::string const text = genome.joined.substr(s.begin, s.end - s.begin);
            (inOneRecord && editDistance(searched, text) <= k ? expected : dropped).insert(s);
        }
    }

    // Patterns of short segments are found by a scan of the text: each
    // core stretch then overlaps a stretch found, and there may be others.
    bool const scanned = scannedRatherThanSearched(pattern.size(), k);
    std::set<Stretch> found;
    for (Hit_s const & hit : all)
    {
        SequenceRecord_s const & record = genome.table.records[hit.record];
        ASSERT_LE(hit.start, hit.end);
        ASSERT_LE(hit.end, record.length);
        Stretch const s{record.start + hit.start, record.start + hit.end, hit.strand};
        std::string const text = genome.joined.substr(s.begin, s.end - s.begin);
        std::string const searched = searchedOn(hit.strand, pattern);
        EXPECT_EQ(hit.stretch, hit.strand == '+' ? text : reverseComplementLetters(text));
        EXPECT_EQ(hit.distance, editDistance(searched, text)) << hit.start;
        EXPECT_LE(hit.distance, k);
        found.insert(s);
        // Beyond the core's own, only stretches found again near a dropped one.
        if (expected.count(s) == 0 && !scanned)
        {
            EXPECT_TRUE(std::any_of(dropped.begin(), dropped.end(), [&](Stretch const & d) {
                return d.strand == s.strand && s.begin + k >= d.begin && s.end <= d.end + k;
            })) << "unexpected " << s.begin << ":" << s.end << s.strand;
        }
    }
    for (Stretch const & s : expected)
        EXPECT_TRUE(scanned ? std::any_of(found.begin(), found.end(),
                                          [&](Stretch const & f) {
                                              return f.strand == s.strand && f.begin < s.end && s.begin < f.end;
                                          })
                            : found.count(s) == 1)
            << "missing " << s.begin << ":" << s.end << s.strand;

    // Every place of a record where the pattern ends within k edits overlaps a hit.
    size_t const m = pattern.size();
    for (size_t r = 0; r < genome.records.size(); ++r)
    {
        SequenceRecord_s const & record = genome.table.records[r];
        std::string const text = genome.joined.substr(record.start, record.length);
        for (char const strand : {'+', '-'})
            for (size_t end : matchingEnds(searchedOn(strand, pattern), text, k))
                EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](Hit_s const & h) {
                    return h.record == r && h.strand == strand && h.start < end && h.end + (m - k) > end;
                })) << "place ending at " << end << strand << " of record " << r << " missed";
    }

    // One line per place: a subset of every end's stretch (--all), none
    // overlapping another of its strand.
    settings.everyEnd = true;
    std::vector<Hit_s> everyEnd;
    findPatternHits(everyEnd, dna(pattern), small.root, genome.table, settings);
    settings.allStretches = settings.everyEnd = false;
    std::vector<Hit_s> places;
    findPatternHits(places, dna(pattern), small.root, genome.table, settings);
    for (size_t i = 0; i < places.size(); ++i)
    {
        Hit_s const & p = places[i];
        EXPECT_TRUE(std::any_of(everyEnd.begin(), everyEnd.end(), [&](Hit_s const & h) {
            return h.record == p.record && h.start == p.start && h.end == p.end && h.strand == p.strand &&
                   h.distance == p.distance;
        }));
        for (size_t j = i + 1; j < places.size(); ++j)
            EXPECT_FALSE(places[j].record == p.record && places[j].strand == p.strand && places[j].start < p.end)
                << p.start << " and " << places[j].start;
    }
}

// True when a pattern letter, a base or an IUPAC code, stands for the text
// letter; N in the text stands for nothing.
bool standsFor(char patternLetter, char textLetter)
{
    static std::map<char, std::string> const bases = {
        {'A', "A"},  {'C', "C"},  {'G', "G"},  {'T', "T"},   {'R', "AG"},  {'Y', "CT"},  {'S', "CG"},  {'W', "AT"},
        {'K', "GT"}, {'M', "AC"}, {'B', "CGT"}, {'D', "AGT"}, {'H', "ACT"}, {'V', "ACG"}, {'N', "ACGT"}};
    return textLetter != 'N' && bases.at(patternLetter).find(textLetter) != std::string::npos;
}

// Edit distance of a degenerate pattern against the whole text, and the text
// ends where it ends within k (its start free), a degenerate letter matching
// its bases at no cost.
unsigned degenerateDistance(std::string const & pattern, std::string const & text, std::vector<size_t> * ends = nullptr,
                            unsigned k = 0)
{
    std::vector<unsigned> column(pattern.size() + 1);
    for (size_t i = 0; i <= pattern.size(); ++i)
        column[i] = static_cast<unsigned>(i);
    for (size_t j = 0; j < text.size(); ++j)
    {
        unsigned diagonal = column[0];
        column[0] = ends != nullptr ? 0 : static_cast<unsigned>(j + 1);
        for (size_t i = 1; i <= pattern.size(); ++i)
        {
            unsigned const above = column[i];
            column[i] = std::min({above + 1, column[i - 1] + 1,
                                  diagonal + (standsFor(pattern[i - 1], text[j]) ? 0u : 1u)});
            diagonal = above;
        }
        if (ends != nullptr && column.back() <= k)
            ends->push_back(j + 1);
    }
    return column.back();
}

struct FoundStretch
{
    uint32_t record;
    uint64_t start, end;
    char strand;
    bool operator<(FoundStretch const & o) const
    {
        return std::tie(record, start, end, strand) < std::tie(o.record, o.start, o.end, o.strand);
    }
    bool operator==(FoundStretch const & o) const
    {
        return std::tie(record, start, end, strand) == std::tie(o.record, o.start, o.end, o.strand);
    }
};

std::map<FoundStretch, uint16_t> stretchesOf(std::vector<Hit_s> const & hits)
{
    std::map<FoundStretch, uint16_t> stretches;
    for (Hit_s const & hit : hits)
        stretches[{hit.record, hit.start, hit.end, hit.strand}] = hit.distance;
    return stretches;
}

}  // namespace

// A degenerate pattern finds what its concrete readings find, each searched
// on its own, with the smallest distance of any reading; the distance is the
// edit distance with degenerate letters matching their bases; no place where
// the pattern ends within k is missed.
TEST(PatternHits, DegeneratePatternsFindWhatTheirReadingsFind)
{
    std::string const codes = "RYSWKMBDHVN";
    for (unsigned seed = 0; seed < 60; ++seed)
    {
        std::mt19937 rng(1000 + seed);
        Genome const genome = randomGenome(rng);
        SmallIndex small(genome.joined);
        uint16_t const k = static_cast<uint16_t>(seed % 3);
        std::string pattern = plantedPattern(rng, genome, k);
        for (unsigned d = 1 + rng() % 3; d > 0; --d)
            pattern[rng() % pattern.size()] = codes[rng() % codes.size()];
        SCOPED_TRACE("seed " + std::to_string(seed) + " k=" + std::to_string(k) + " pattern=" + pattern);
        std::vector<seqan::String<seqan::Dna> > readings;
        appendReadings(readings, pattern);
        ASSERT_EQ(readings.size(), readingCount(pattern, 1000));

        FindSettings_s settings;
        settings.k = k;
        settings.allStretches = true;
        std::vector<Hit_s> hits;
        findPatternHits(hits, readings, small.root, genome.table, settings);
        // A stretch one reading finds may lie closer to another that does
        // not find it: its distance is the smallest of every reading's.
        std::map<FoundStretch, uint16_t> expected;
        for (auto const & reading : readings)
        {
            std::vector<Hit_s> own;
            findPatternHits(own, reading, small.root, genome.table, settings);
            for (auto const & found : stretchesOf(own))
            {
                FoundStretch const & stretch = found.first;
                uint64_t const at = genome.table.records[stretch.record].start + stretch.start;
                std::string const text = genome.joined.substr(at, stretch.end - stretch.start);
                unsigned best = k + 1;
                for (auto const & other : readings)
                    best = std::min(best, editDistance(searchedOn(stretch.strand, lettersOf(other)), text));
                expected[stretch] = static_cast<uint16_t>(best);
            }
        }
        EXPECT_EQ(stretchesOf(hits), expected);

        for (Hit_s const & hit : hits)
        {
            SequenceRecord_s const & record = genome.table.records[hit.record];
            std::string const text = genome.joined.substr(record.start + hit.start, hit.end - hit.start);
            EXPECT_EQ(hit.distance, degenerateDistance(searchedOn(hit.strand, pattern), text)) << hit.start;
        }
        for (size_t r = 0; r < genome.records.size(); ++r)
            for (char const strand : {'+', '-'})
            {
                std::vector<size_t> ends;
                degenerateDistance(searchedOn(strand, pattern), genome.records[r], &ends, k);
                for (size_t end : ends)
                    EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [&](Hit_s const & h) {
                        return h.record == r && h.strand == strand && h.start < end && h.end + pattern.size() > end;
                    })) << "place ending at " << end << strand << " of record " << r << " missed";
            }
        if (HasFailure())
            return;
    }
}

TEST(PatternHits, DegenerateLettersReadAndCounted)
{
    EXPECT_EQ(patternLetters("acgtuRyNx-", 10), "ACGTTRYNAA");
    EXPECT_EQ(readingCount("ACGT", 10), 1u);
    EXPECT_EQ(readingCount("RYN", 100), 16u);
    EXPECT_EQ(readingCount("NNNNN", 100), 101u);  // more than the limit
    std::vector<seqan::String<seqan::Dna> > readings;
    appendReadings(readings, "ARB");
    std::set<std::string> got;
    for (auto const & r : readings)
        got.insert(letters(r));
    EXPECT_EQ(got, (std::set<std::string>{"AAC", "AAG", "AAT", "AGC", "AGG", "AGT"}));
    EXPECT_EQ(reverseComplementLetters("ACGTRYSWKMBDHVN"), "NBDHVKMWSRYACGT");
}

TEST(PatternHits, BothStrandsOnRecordsWithRunsOfN)
{
    unsigned const seeds = std::getenv("VANTU_BRUTE_FORCE_SEEDS") ? std::atoi(std::getenv("VANTU_BRUTE_FORCE_SEEDS")) : 150;
    for (unsigned seed = 0; seed < seeds; ++seed)
    {
        std::mt19937 rng(seed);
        Genome const genome = randomGenome(rng);
        SmallIndex small(genome.joined);
        for (uint16_t k = 0; k <= 3; ++k)
            for (int p = 0; p < 3; ++p)
                checkPattern(genome, small, plantedPattern(rng, genome, k), k);
        if (HasFailure())
        {
            ADD_FAILURE() << "seed " << seed;
            return;
        }
    }
}

TEST(PatternHits, EmptyPatternHasNoHit)
{
    std::mt19937 rng(1);
    Genome genome = randomGenome(rng);
    SmallIndex small(genome.joined);
    std::vector<Hit_s> hits;
    findPatternHits(hits, dna(""), small.root, genome.table, FindSettings_s());
    EXPECT_TRUE(hits.empty());
}

namespace {

// A stretch across the origin of a circular record (its last letters, then
// its first), on either strand, with up to k edits; N letters become bases.
std::string patternAcrossOrigin(std::mt19937 & rng, Genome const & genome, size_t record, unsigned k)
{
    std::string const & letters = genome.records[record];
    size_t const m = std::min<size_t>(std::max<size_t>(4 * k + 1, 8) + rng() % 24, letters.size());
    size_t const before = 1 + rng() % (m - 1);
    return asPattern(rng, letters.substr(letters.size() - before) + letters.substr(0, m - before), k);
}

// Every hit holds the letters of its stretch, read around the circle on a
// circular record, at its true distance; every place where the pattern ends
// within k, around the circle too, overlaps a stretch found; and one hit per
// place keeps some of those stretches, no two overlapping, across the origin
// included.
void checkAroundTheCircle(Genome const & genome, SmallIndex & small, CircularJunctions const & junctions,
                          std::string const & pattern, uint16_t k)
{
    SCOPED_TRACE("k=" + std::to_string(k) + " pattern=" + pattern);
    FindSettings_s settings;
    settings.k = k;
    std::vector<seqan::String<seqan::Dna> > const readings{dna(pattern)};
    settings.allStretches = true;
    std::vector<Hit_s> all;
    findPatternHits(all, readings, small.root, genome.table, settings, &junctions);
    settings.everyEnd = true;
    std::vector<Hit_s> everyEnd;
    findPatternHits(everyEnd, readings, small.root, genome.table, settings, &junctions);
    settings.allStretches = settings.everyEnd = false;
    std::vector<Hit_s> places;
    findPatternHits(places, readings, small.root, genome.table, settings, &junctions);
    std::map<FoundStretch, uint16_t> const stretches = stretchesOf(everyEnd);
    for (Hit_s const & hit : all)
    {
        SequenceRecord_s const & record = genome.table.records[hit.record];
        std::string const & letters = genome.records[hit.record];
        ASSERT_LE(hit.end, record.circular ? hit.start + record.length : record.length);
        ASSERT_LT(hit.start, std::max<uint64_t>(record.length, 1));
        std::string const text = (letters + letters).substr(hit.start, hit.end - hit.start);
        std::string const searched = hit.strand == '+' ? pattern : reverseComplementLetters(pattern);
        EXPECT_EQ(hit.stretch, hit.strand == '+' ? text : reverseComplementLetters(text));
        EXPECT_EQ(hit.distance, editDistance(searched, text)) << hit.start << ":" << hit.end << hit.strand;
        EXPECT_LE(hit.distance, k);
    }
    for (Hit_s const & place : places)
    {
        auto const found = stretches.find({place.record, place.start, place.end, place.strand});
        EXPECT_TRUE(found != stretches.end() && found->second == place.distance) << place.start << ":" << place.end;
    }
    size_t const m = pattern.size();
    for (size_t r = 0; r < genome.records.size(); ++r)
    {
        SequenceRecord_s const & record = genome.table.records[r];
        std::string const & letters = genome.records[r];
        std::string const circle = record.circular ? letters + letters.substr(0, std::min(letters.size(), m + k)) : letters;
        for (char const strand : {'+', '-'})
        {
            std::string const searched = strand == '+' ? pattern : reverseComplementLetters(pattern);
            for (size_t end : matchingEnds(searched, circle, k))
                EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](Hit_s const & h) {
                    // A stretch seen from either side of the origin.
                    int64_t const length = static_cast<int64_t>(record.length);
                    for (int64_t turn : {-length, int64_t(0), length})
                        if (h.record == r && h.strand == strand &&
                            static_cast<int64_t>(h.start) + turn < static_cast<int64_t>(end) &&
                            static_cast<int64_t>(h.end + m - k) + turn > static_cast<int64_t>(end))
                            return true;
                    return false;
                })) << "place ending at " << end << strand << " of record " << r;
            std::vector<Hit_s> mine;
            for (Hit_s const & h : places)
                if (h.record == r && h.strand == strand)
                    mine.push_back(h);
            for (size_t i = 0; i + 1 < mine.size(); ++i)
                EXPECT_LE(mine[i].end, mine[i + 1].start) << "places overlap on record " << r;
            if (mine.size() > 1 && record.circular && mine.back().end > record.length)
            {
                EXPECT_LE(mine.back().end - record.length, mine.front().start) << "places overlap across the origin";
            }
        }
    }
}

}  // namespace

TEST(PatternHits, CircularRecordsAreSearchedAroundTheirOrigin)
{
    unsigned const seeds = std::getenv("VANTU_BRUTE_FORCE_SEEDS") ? std::atoi(std::getenv("VANTU_BRUTE_FORCE_SEEDS")) : 150;
    for (unsigned seed = 0; seed < seeds; ++seed)
    {
        std::mt19937 rng(seed + 7000);
        Genome genome = randomGenome(rng);
        for (SequenceRecord_s & record : genome.table.records)
            record.circular = rng() % 3 != 0;
        SmallIndex small(genome.joined);
        CircularJunctions junctions(small.index, genome.table);
        for (uint16_t k = 0; k <= 3; ++k)
            for (int p = 0; p < 3; ++p)
            {
                size_t const record = rng() % genome.records.size();
                std::string const pattern = genome.table.records[record].circular && p < 2
                                                ? patternAcrossOrigin(rng, genome, record, k)
                                                : plantedPattern(rng, genome, k);
                junctions.prepare(pattern.size(), k);
                checkAroundTheCircle(genome, small, junctions, pattern, k);
            }
        if (HasFailure())
        {
            ADD_FAILURE() << "seed " << seed;
            return;
        }
    }
}

// Patterns of one and two words across the origin, at limits their k + 1
// pieces are short and long for, each with its edits where they fall: the
// windows around the origins are searched only where some piece of the
// pattern begins a word of them, so an edit in every piece but one must not
// hide the stretch.
TEST(PatternHits, PatternsOfEveryLengthAcrossTheOriginAreFound)
{
    struct Case_s
    {
        size_t shortest, longest;
        uint16_t k;
    };
    for (Case_s const & c : {Case_s{20, 40, 1}, Case_s{40, 64, 3}, Case_s{65, 130, 4}, Case_s{90, 130, 6}})
        for (unsigned seed = 0; seed < 40; ++seed)
        {
            std::mt19937 rng(seed + 7500);
            Genome genome = randomGenome(rng);
            for (SequenceRecord_s & record : genome.table.records)
                record.circular = true;
            SmallIndex small(genome.joined);
            CircularJunctions junctions(small.index, genome.table);
            size_t const record = rng() % genome.records.size();
            std::string const & letters = genome.records[record];
            size_t const m = std::min(c.shortest + rng() % (c.longest - c.shortest + 1), letters.size());
            size_t const before = 1 + rng() % (m - 1);
            std::string const pattern =
                asPattern(rng, letters.substr(letters.size() - before) + letters.substr(0, m - before), c.k);
            junctions.prepare(pattern.size(), c.k);
            checkAroundTheCircle(genome, small, junctions, pattern, c.k);
            if (HasFailure())
            {
                ADD_FAILURE() << "seed " << seed << " k " << c.k;
                return;
            }
        }
}

namespace {

// A hit as a line: its place, distance, letters and alignment.
std::vector<std::string> hitLines(std::vector<Hit_s> const & hits)
{
    std::vector<std::string> lines;
    for (Hit_s const & hit : hits)
        lines.push_back(std::to_string(hit.record) + " " + std::to_string(hit.start) + " " + std::to_string(hit.end) +
                        hit.strand + " " + std::to_string(hit.distance) + " " + hit.stretch + " " + cigarText(hit.cigar));
    return lines;
}

// The cost of an alignment (N in the text matching nothing); t and p
// end as the letters of the text and of the searched sequence it takes in.
unsigned alignmentCost(std::vector<CigarOp_s> const & cigar, std::string const & searched, std::string const & text,
                       size_t & t, size_t & p)
{
    unsigned cost = 0;
    for (CigarOp_s const & op : cigar)
        for (uint32_t c = 0; c < op.count; ++c)
        {
            EXPECT_TRUE(op.operation == 'M' || op.operation == 'I' || op.operation == 'D');
            bool const inText = op.operation != 'I', inSearched = op.operation != 'D';
            if ((inText && t >= text.size()) || (inSearched && p >= searched.size()))
                return cost + 1000;  // past an end
            cost += op.operation == 'M' && standsFor(searched[p], text[t]) ? 0 : 1;
            t += inText;
            p += inSearched;
        }
    return cost;
}

}  // namespace

// Long patterns with many edits cost the index a verification per segment
// of every place they occur at: they are scanned, each window only where
// the bit-parallel search finds a stretch within k in it. The way is chosen
// by the work (the 10 kbp at k = 3000 and 100 kbp at k = 5000 on
// E. coli, and 30 kbp at 2000, which took the index minutes; not 50
// letters at 3, 1 kbp at 30 nor 300 letters at 30); every end is the same as
// through the index and as the scan of every window gives it, and so is
// each place's line of the scan, on records with N runs, repeats with
// edits and a circular record.
TEST(PatternHits, LongPatternsWithManyEditsAreScannedWhereTheBitParallelSearchFindsThem)
{
    struct Way
    {
        size_t letters;
        uint16_t k;
        HitsWay way;
    };
    for (Way const & w : {Way{10000, 3000, HitsWay::GatedScan}, Way{100000, 5000, HitsWay::GatedScan},
                          Way{30000, 2000, HitsWay::GatedScan}, Way{50, 3, HitsWay::Index},
                          Way{1000, 30, HitsWay::Index}, Way{300, 30, HitsWay::Index}, Way{20, 7, HitsWay::Scan}})
        EXPECT_EQ(hitsWay(w.letters, w.k, 4641652), w.way) << w.letters << " letters at k = " << w.k;

    for (unsigned seed = 0; seed < 3; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed + 9100);
        std::string const repeat = randomDna(rng, 300);
        Genome genome;
        for (unsigned r = 0; r < 3; ++r)
        {
            std::string letters = randomDna(rng, 2500 + rng() % 1500);
            for (int copy = 0; copy < 2; ++copy)
                letters.replace(rng() % (letters.size() - 400), 300, mutate(rng, repeat, 20 + rng() % 40));
            if (r == 2)  // the repeat across the circular record's origin
                letters = repeat.substr(150) + letters.substr(300) + repeat.substr(0, 150);
            letters.replace(rng() % (letters.size() - 20), 15, std::string(15, 'N'));
            addRecord(genome.table, "r" + std::to_string(r), letters.c_str(), letters.size());
            genome.records.push_back(letters);
            genome.joined += letters;
        }
        genome.table.records[2].circular = true;
        SmallIndex small(genome.joined);
        CircularJunctions junctions(small.index, genome.table);
        uint16_t const k = 60;
        std::string pattern = mutate(rng, repeat, 15);
        if (seed == 1)
            pattern = reverseComplementLetters(pattern);
        ASSERT_EQ(hitsWay(pattern.size(), k, genome.joined.size()), HitsWay::GatedScan);
        junctions.prepare(pattern.size(), k);
        for (bool const everyEnd : {true, false})
        {
            SCOPED_TRACE(everyEnd ? "every end" : "one per place");
            FindSettings_s settings;
            settings.k = k;
            settings.everyEnd = everyEnd;
            std::vector<std::vector<std::string> > byWay;
            for (HitsWay const way : {HitsWay::GatedScan, HitsWay::Scan, HitsWay::Index})
            {
                std::vector<Hit_s> hits;
                findPatternHits(hits, {dna(pattern)}, small.root, genome.table, settings, &junctions, way);
                byWay.push_back(hitLines(hits));
            }
            EXPECT_GE(byWay[0].size(), everyEnd ? 50u : 4u);
            EXPECT_EQ(byWay[0], byWay[1]);
            if (everyEnd)
            {
                EXPECT_EQ(byWay[0], byWay[2]);
            }
        }
    }
}

// Alignments are made for the hits chosen only, and only when asked for:
// without them the hits are the same, with them each one's cigar spans its
// stretch and the searched sequence (the reading it was found for, on its
// strand) and costs its distance, the pattern's own.
// Every way of choosing: one per place, every stretch, every end; circular
// records too.
TEST(PatternHits, AlignmentsOfTheChosenHitsOnly)
{
    std::string const codes = "RYSWKMBDHVN";
    for (unsigned seed = 0; seed < 40; ++seed)
    {
        std::mt19937 rng(4600 + seed);
        Genome genome = randomGenome(rng);
        for (SequenceRecord_s & record : genome.table.records)
            record.circular = rng() % 2 != 0;
        SmallIndex small(genome.joined);
        CircularJunctions junctions(small.index, genome.table);
        uint16_t const k = static_cast<uint16_t>(seed % 4);
        std::string pattern = plantedPattern(rng, genome, k);
        if (seed % 3 == 0)
            pattern[rng() % pattern.size()] = codes[rng() % codes.size()];
        std::vector<seqan::String<seqan::Dna> > readings;
        appendReadings(readings, pattern);
        junctions.prepare(pattern.size(), k);
        for (int choice = 0; choice < 3; ++choice)
        {
            SCOPED_TRACE("seed " + std::to_string(seed) + " choice " + std::to_string(choice) + " pattern=" + pattern);
            FindSettings_s settings;
            settings.k = k;
            settings.allStretches = choice > 0;
            settings.everyEnd = choice == 2;
            std::vector<Hit_s> aligned, bare;
            findPatternHits(aligned, readings, small.root, genome.table, settings, &junctions);
            settings.alignments = false;
            findPatternHits(bare, readings, small.root, genome.table, settings, &junctions);
            ASSERT_EQ(aligned.size(), bare.size());
            for (size_t i = 0; i < aligned.size(); ++i)
            {
                Hit_s const & hit = aligned[i];
                EXPECT_TRUE(bare[i].cigar.empty());
                EXPECT_TRUE(hit.record == bare[i].record && hit.start == bare[i].start && hit.end == bare[i].end &&
                            hit.strand == bare[i].strand && hit.distance == bare[i].distance &&
                            hit.stretch == bare[i].stretch)
                    << i;
                std::string const text = hit.strand == '+' ? hit.stretch : reverseComplementLetters(hit.stretch);
                ASSERT_LT(hit.reading, readings.size());
                std::string const searched = searchedOn(hit.strand, lettersOf(readings[hit.reading]));
                size_t t = 0, p = 0;
                unsigned const cost = alignmentCost(hit.cigar, searched, text, t, p);
                EXPECT_EQ(t, text.size()) << i;
                EXPECT_EQ(p, searched.size()) << i;
                EXPECT_EQ(cost, hit.distance) << i;
                EXPECT_EQ(hit.distance, degenerateDistance(searchedOn(hit.strand, pattern), text)) << i;
            }
        }
        if (HasFailure())
            return;
    }
}

namespace {

// A line of a degenerate pattern: its place on a record and strand, and its distance.
using DegenerateLine = std::tuple<uint32_t, uint64_t, uint64_t, char, unsigned>;  // record start end strand distance

// Whether two lines of one record and strand share a letter, around the origin of a circular one too.
bool shareALetter(DegenerateLine const & a, DegenerateLine const & b, SequenceRecord_s const & record)
{
    int64_t const length = static_cast<int64_t>(record.length);
    for (int64_t const turn : {int64_t(0), -length, length})
        if ((turn == 0 || record.circular) && int64_t(std::get<1>(a)) < int64_t(std::get<2>(b)) + turn &&
            int64_t(std::get<1>(b)) + turn < int64_t(std::get<2>(a)))
            return true;
    return false;
}

// By brute force, every end of every record and strand where the degenerate
// pattern ends within k, with the leftmost start of its smallest distance
// (each start's distance from a column of the pattern read back from the
// end); on a circular record the ends go once around, starts inside it.
std::set<DegenerateLine> everyDegenerateEnd(Genome const & genome, std::string const & pattern, unsigned k)
{
    std::set<DegenerateLine> lines;
    size_t const m = pattern.size();
    for (uint32_t r = 0; r < genome.records.size(); ++r)
    {
        bool const circular = genome.table.records[r].circular;
        std::string const & letters = genome.records[r];
        int64_t const length = static_cast<int64_t>(letters.size());
        std::string const around = letters + letters;  // positions from -length
        for (char const strand : {'+', '-'})
        {
            std::string const searched = searchedOn(strand, pattern);
            for (int64_t end = 1; end <= length; ++end)
            {
                // column[i]: the last i pattern letters against the t text letters before the end.
                std::vector<unsigned> column(m + 1);
                for (size_t i = 0; i <= m; ++i)
                    column[i] = static_cast<unsigned>(i);
                unsigned best = k + 1;
                int64_t from = 0;
                for (int64_t t = 1; t <= static_cast<int64_t>(m + k) && (circular || t <= end); ++t)
                {
                    char const letter = around[end - t + length];
                    unsigned diagonal = column[0];
                    column[0] = static_cast<unsigned>(t);
                    for (size_t i = 1; i <= m; ++i)
                    {
                        unsigned const before = column[i];
                        column[i] = std::min({before + 1, column[i - 1] + 1,
                                              diagonal + (standsFor(searched[m - i], letter) ? 0u : 1u)});
                        diagonal = before;
                    }
                    if (column[m] <= best)
                        best = column[m], from = end - t;
                }
                if (best <= k)
                {
                    int64_t const shift = from < 0 ? length : 0;
                    lines.emplace(r, from + shift, end + shift, strand, best);
                }
            }
        }
    }
    return lines;
}

// The places among them, by brute force: per record and strand the best
// line (fewest edits, then leftmost, then shortest), every line sharing a
// letter with it dropped, and so on.
std::set<DegenerateLine> degeneratePlaces(std::set<DegenerateLine> const & ends, Genome const & genome)
{
    std::vector<DegenerateLine> byRank(ends.begin(), ends.end());
    std::sort(byRank.begin(), byRank.end(), [](DegenerateLine const & a, DegenerateLine const & b) {
        return std::tie(std::get<4>(a), std::get<1>(a), std::get<2>(a)) <
               std::tie(std::get<4>(b), std::get<1>(b), std::get<2>(b));
    });
    std::vector<DegenerateLine> kept;
    for (DegenerateLine const & line : byRank)
        if (std::none_of(kept.begin(), kept.end(), [&](DegenerateLine const & place) {
                return std::get<0>(place) == std::get<0>(line) && std::get<3>(place) == std::get<3>(line) &&
                       shareALetter(line, place, genome.table.records[std::get<0>(line)]);
            }))
            kept.push_back(line);
    return std::set<DegenerateLine>(kept.begin(), kept.end());
}

// The lines of one way of choosing against brute force's: 0 one per place,
// 1 every end, 2 every stretch (each place shares a letter with one).
void expectLinesOfChoice(int choice, std::set<DegenerateLine> const & lines, std::set<DegenerateLine> const & places,
                         std::set<DegenerateLine> const & ends, Genome const & genome)
{
    if (choice == 0)
        EXPECT_EQ(lines, places);
    else if (choice == 1)
        EXPECT_EQ(lines, ends);
    else
        for (DegenerateLine const & place : places)
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](DegenerateLine const & line) {
                return std::get<0>(line) == std::get<0>(place) && std::get<3>(line) == std::get<3>(place) &&
                       shareALetter(line, place, genome.table.records[std::get<0>(place)]);
            })) << "place " << std::get<1>(place) << ":" << std::get<2>(place) << std::get<3>(place)
                << " of record " << std::get<0>(place) << " missed";
}

}  // namespace

// Degenerate patterns on random genomes with circular records, in every way
// of choosing hits (one per place, every end, every stretch the search finds)
// and through the index as through the scan: every hit holds its letters,
// read around the origin too, at the pattern's own distance (each
// degenerate letter matching its bases), and is aligned with a reading at
// that cost; every end and the places are those of brute force; every
// place shares a letter with a stretch found.
// Patterns of 65 to 128 letters (seeds 60 on) are passed over in two words,
// with the jumps and the dormant second word of plain ones.
TEST(PatternHits, DegeneratePatternsAtTheirOwnDistanceInEveryWayOfChoosing)
{
    std::string const codes = "RYSWKMBDHVN";
    for (unsigned seed = 0; seed < 84; ++seed)
    {
        std::mt19937 rng(12000 + seed);
        bool const twoWords = seed >= 60;
        Genome genome = randomGenome(rng);
        while (twoWords && genome.joined.size() < 400)
            genome = randomGenome(rng);
        size_t const m = twoWords ? 65 + rng() % 64 : 0;
        // A circular record at least as long as a stretch within k: brute
        // force reads it twice over at most.
        for (SequenceRecord_s & record : genome.table.records)
            record.circular = rng() % 2 != 0 && record.length >= m + 8;
        SmallIndex small(genome.joined);
        CircularJunctions junctions(small.index, genome.table);
        uint16_t const k = static_cast<uint16_t>(twoWords ? seed % 8 : seed % 4);
        size_t const record = rng() % genome.records.size();
        std::string pattern = twoWords ? asPattern(rng, genome.joined.substr(rng() % (genome.joined.size() - m), m), k)
                              : genome.table.records[record].circular && rng() % 2 != 0
                                  ? patternAcrossOrigin(rng, genome, record, k)
                                  : plantedPattern(rng, genome, k);
        for (unsigned d = 1 + rng() % 3; d > 0; --d)
            pattern[rng() % pattern.size()] = codes[rng() % codes.size()];
        std::vector<seqan::String<seqan::Dna> > readings;
        appendReadings(readings, pattern);
        junctions.prepare(pattern.size(), k);
        std::set<DegenerateLine> const ends = everyDegenerateEnd(genome, pattern, k);
        std::set<DegenerateLine> const places = degeneratePlaces(ends, genome);
        for (HitsWay const way : {HitsWay::Index, HitsWay::Scan})
            for (int choice = 0; choice < 3; ++choice)
            {
                SCOPED_TRACE("seed " + std::to_string(seed) + (way == HitsWay::Scan ? " scanned" : " indexed") +
                             " choice " + std::to_string(choice) + " k=" + std::to_string(k) + " pattern=" + pattern);
                FindSettings_s settings;
                settings.k = k;
                settings.allStretches = choice > 0;
                settings.everyEnd = choice == 1;
                std::vector<Hit_s> hits;
                findPatternHits(hits, readings, small.root, genome.table, settings, &junctions, way);
                std::set<DegenerateLine> lines;
                for (Hit_s const & hit : hits)
                {
                    std::string const & letters = genome.records[hit.record];
                    ASSERT_LT(hit.start, letters.size());
                    ASSERT_LE(hit.end, genome.table.records[hit.record].circular ? hit.start + letters.size()
                                                                                 : letters.size());
                    std::string const text = (letters + letters).substr(hit.start, hit.end - hit.start);
                    EXPECT_EQ(hit.stretch, hit.strand == '+' ? text : reverseComplementLetters(text));
                    EXPECT_EQ(hit.distance, degenerateDistance(searchedOn(hit.strand, pattern), text))
                        << hit.record << " " << hit.start << ":" << hit.end << hit.strand;
                    EXPECT_LE(hit.distance, k);
                    ASSERT_LT(hit.reading, readings.size());
                    size_t t = 0, p = 0;
                    std::string const searched = searchedOn(hit.strand, lettersOf(readings[hit.reading]));
                    EXPECT_EQ(alignmentCost(hit.cigar, searched, text, t, p), hit.distance) << hit.start;
                    EXPECT_TRUE(t == text.size() && p == searched.size()) << hit.start;
                    lines.emplace(hit.record, hit.start, hit.end, hit.strand, hit.distance);
                }
                expectLinesOfChoice(choice, lines, places, ends, genome);
            }
        if (HasFailure())
            return;
    }
}

// The reading a degenerate hit is aligned with (its CIGAR) is the first, in
// the readings' order, of the hit's distance: the one the readings' own
// passes chose before a pass of the letter sets stood for them. Patterns of
// up to six degenerate letters, N among them (up to 4,096 readings), one
// per place and every end, found through the index and by the scan.
TEST(PatternHits, TheReadingOfADegenerateHitIsTheFirstOfItsDistance)
{
    std::string const codes = "RYSWKMBDHVNN";
    size_t checked = 0;
    for (unsigned seed = 0; seed < 40; ++seed)
    {
        std::mt19937 rng(4660 + seed);
        Genome genome = randomGenome(rng);
        for (SequenceRecord_s & record : genome.table.records)
            record.circular = rng() % 2 != 0;
        SmallIndex small(genome.joined);
        CircularJunctions junctions(small.index, genome.table);
        uint16_t const k = static_cast<uint16_t>(1 + seed % 3);
        std::string pattern = plantedPattern(rng, genome, k);
        for (unsigned d = 2 + rng() % 5; d > 0; --d)
            pattern[rng() % pattern.size()] = codes[rng() % codes.size()];
        std::vector<seqan::String<seqan::Dna> > readings;
        appendReadings(readings, pattern);
        junctions.prepare(pattern.size(), k);
        for (HitsWay const way : {HitsWay::Index, HitsWay::Scan})
            for (bool const everyEnd : {false, true})
            {
                SCOPED_TRACE("seed " + std::to_string(seed) + (way == HitsWay::Scan ? " scanned" : " indexed") +
                             (everyEnd ? " every end" : " one per place") + " pattern=" + pattern);
                FindSettings_s settings;
                settings.k = k;
                settings.allStretches = settings.everyEnd = everyEnd;
                std::vector<Hit_s> hits;
                findPatternHits(hits, readings, small.root, genome.table, settings, &junctions, way);
                for (Hit_s const & hit : hits)
                {
                    std::string const text = hit.strand == '+' ? hit.stretch : reverseComplementLetters(hit.stretch);
                    uint32_t first = 0;
                    while (first < readings.size() &&
                           editDistance(searchedOn(hit.strand, lettersOf(readings[first])), text) != hit.distance)
                        ++first;
                    ASSERT_EQ(hit.reading, first) << hit.record << " " << hit.start << ":" << hit.end << hit.strand;
                    ++checked;
                }
            }
        if (HasFailure())
            return;
    }
    EXPECT_GT(checked, 200u);
}

// Related strains in small: records that are near-copies of one unit, a few
// with runs of N, some circular, so that a plain pattern has a place in
// nearly every record and its seeds hundreds of rows, located many at a time.
// One per place, every end and every stretch give brute force's places and
// ends, with each hit's letters and distance.
TEST(PatternHits, PlainPatternsOnNearCopiesGiveTheBruteForcePlacesAndEnds)
{
    unsigned withManyPlaces = 0;
    for (unsigned seed = 0; seed < 16; ++seed)
    {
        std::mt19937 rng(31000 + seed);
        Genome genome;
        std::string const unit = randomDna(rng, 60 + rng() % 140);
        for (unsigned r = 0, count = 12 + rng() % 20; r < count; ++r)
        {
            std::string letters = mutate(rng, unit, rng() % 5);
            if (rng() % 6 == 0)
            {
                size_t const at = rng() % letters.size(), len = std::min<size_t>(letters.size() - at, 1 + rng() % 8);
                letters.replace(at, len, std::string(len, 'N'));
            }
            addRecord(genome.table, "strain" + std::to_string(r), letters.c_str(), letters.size());
            genome.table.records.back().circular = rng() % 4 == 0;
            genome.records.push_back(letters);
            genome.joined += letters;
        }
        SmallIndex small(genome.joined);
        CircularJunctions junctions(small.index, genome.table);
        uint16_t const k = static_cast<uint16_t>(seed % 4);
        std::string const & from = genome.records[rng() % genome.records.size()];
        size_t const m = std::min<size_t>(std::max<size_t>(4 * k + 1, 8) + rng() % 40, from.size());
        std::string const pattern = asPattern(rng, from.substr(rng() % (from.size() - m + 1), m), k);
        std::vector<seqan::String<seqan::Dna> > const readings{dna(pattern)};
        junctions.prepare(pattern.size(), k);
        std::set<DegenerateLine> const ends = everyDegenerateEnd(genome, pattern, k);
        std::set<DegenerateLine> const places = degeneratePlaces(ends, genome);
        withManyPlaces += 2 * places.size() >= genome.records.size();
        for (int choice = 0; choice < 3; ++choice)
        {
            SCOPED_TRACE("seed " + std::to_string(seed) + " choice " + std::to_string(choice) +
                         " k=" + std::to_string(k) + " pattern=" + pattern);
            FindSettings_s settings;
            settings.k = k;
            settings.allStretches = choice > 0;
            settings.everyEnd = choice == 1;
            std::vector<Hit_s> hits;
            findPatternHits(hits, readings, small.root, genome.table, settings, &junctions, HitsWay::Index);
            std::set<DegenerateLine> lines;
            for (Hit_s const & hit : hits)
            {
                std::string const & letters = genome.records[hit.record];
                ASSERT_LT(hit.start, letters.size());
                std::string const text = (letters + letters).substr(hit.start, hit.end - hit.start);
                EXPECT_EQ(hit.stretch, hit.strand == '+' ? text : reverseComplementLetters(text));
                EXPECT_EQ(hit.distance, degenerateDistance(searchedOn(hit.strand, pattern), text))
                    << hit.record << " " << hit.start << ":" << hit.end << hit.strand;
                lines.emplace(hit.record, hit.start, hit.end, hit.strand, hit.distance);
            }
            expectLinesOfChoice(choice, lines, places, ends, genome);
        }
        if (HasFailure())
            return;
    }
    EXPECT_GE(withManyPlaces, 8u);
}
