// The places every end's stretches give around one stretch a search
// reported: whichever stretch of a cluster seeds the pass, the places are
// those of the whole cluster, as brute force chooses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "search/EveryEnd.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// The distance of `searched` to each stretch of `text` from `start`, by
// the stretch's length, up to `longest` letters.
std::vector<unsigned> distancesFrom(std::string const & searched, std::string const & text, size_t start,
                                    size_t longest)
{
    size_t const m = searched.size(), n = std::min(longest, text.size() - start);
    std::vector<unsigned> column(m + 1), byLength{static_cast<unsigned>(m)};
    for (size_t i = 0; i <= m; ++i)
        column[i] = static_cast<unsigned>(i);
    for (size_t j = 1; j <= n; ++j)
    {
        unsigned diagonal = column[0];
        column[0] = static_cast<unsigned>(j);
        for (size_t i = 1; i <= m; ++i)
        {
            unsigned const left = column[i];
            column[i] = std::min({left + 1, column[i - 1] + 1, diagonal + (searched[i - 1] != text[start + j - 1])});
            diagonal = left;
        }
        byLength.push_back(column[m]);
    }
    return byLength;
}

struct Row
{
    int64_t start;     // the leftmost start of the smallest distance at the end
    int64_t end;
    int64_t earliest;  // the earliest start it may have, as the pass gives it before its start is known
    unsigned distance;
};

using Place = std::tuple<int64_t, int64_t, unsigned>;  // start, end, distance

// Brute force on one linear record: every end's row, and each stretch
// within k (start, end, distance), the seeds a search might report.
void rowsAndStretches(std::vector<Row> & rows, std::vector<Place> & stretches, std::string const & searched,
                      std::string const & text, unsigned k)
{
    int64_t const m = static_cast<int64_t>(searched.size()), n = static_cast<int64_t>(text.size());
    std::vector<std::vector<unsigned> > from(n);
    for (int64_t s = 0; s < n; ++s)
        from[s] = distancesFrom(searched, text, s, m + k);
    for (int64_t end = 1; end <= n; ++end)
    {
        Row row{0, end, 0, k + 1};
        for (int64_t s = std::max<int64_t>(0, end - m - k); s < end; ++s)
        {
            unsigned const d = from[s][end - s];
            if (d <= k)
                stretches.emplace_back(s, end, d);
            if (d < row.distance)
                row.distance = d, row.start = s;
        }
        if (row.distance > k)
            continue;
        row.earliest = row.distance == 0 ? row.start : std::max<int64_t>(0, end - m - row.distance);
        rows.push_back(row);
    }
}

// The rows joined to the one at `end` by overlaps from their earliest
// starts, and the places among them: fewest edits, then leftmost, then
// shortest, each dropping the rows it shares a letter with.
std::set<Place> placesOfClusterAt(std::vector<Row> rows, int64_t end)
{
    std::sort(rows.begin(), rows.end(), [](Row const & a, Row const & b) { return a.earliest < b.earliest; });
    std::vector<Row> cluster;
    for (size_t first = 0, last; first < rows.size(); first = last)
    {
        int64_t reach = rows[first].end;
        bool seeded = false;
        for (last = first; last < rows.size() && (last == first || rows[last].earliest < reach); ++last)
            reach = std::max(reach, rows[last].end), seeded = seeded || rows[last].end == end;
        if (seeded)
            cluster.assign(rows.begin() + first, rows.begin() + last);
    }
    std::sort(cluster.begin(), cluster.end(), [](Row const & a, Row const & b) {
        return std::tie(a.distance, a.start, a.end) < std::tie(b.distance, b.start, b.end);
    });
    std::set<Place> places;
    for (Row const & row : cluster)
        if (std::none_of(places.begin(), places.end(), [&](Place const & p) {
                return std::get<0>(p) < row.end && row.start < std::get<1>(p);
            }))
            places.emplace(row.start, row.end, row.distance);
    return places;
}

}  // namespace

// Records of one cluster: copies of the pattern with edits, overlapping or
// side by side, so that some rows of a cluster share no letter with the
// stretch that seeds it. Every stretch within k, as the one hit a search
// reported, gives the places brute force chooses in its cluster: the seed
// is taken as it is only where it is the cluster's one place.
TEST(Places, AnyStretchOfAClusterGivesThePlacesOfTheWholeCluster)
{
    std::mt19937 rng(4646);
    size_t seeds = 0, seedsKept = 0;
    for (int trial = 0; trial < 300; ++trial)
    {
        unsigned const k = 1 + rng() % 3;
        // Some patterns span two words of the columns.
        std::string const pattern = randomDna(rng, rng() % 4 == 0 ? 60 + rng() % 40 : 3 * k + 6 + rng() % 20);
        std::string text = randomDna(rng, 20 + rng() % 40);
        for (unsigned copies = 1 + rng() % 3; copies > 0; --copies)
        {
            text.resize(text.size() - rng() % 4);  // overlapping the one before
            text += mutate(rng, pattern, rng() % (k + 2));
        }
        text += randomDna(rng, 20 + rng() % 40);
        char const strand = rng() % 2 ? '+' : '-';
        std::string const searched = strand == '+' ? pattern : reverseComplementLetters(pattern);

        RecordTable_s records;
        addRecord(records, "r", text.c_str(), text.size());
        SmallIndex small(text);
        std::vector<Row> rows;
        std::vector<Place> stretches;
        rowsAndStretches(rows, stretches, searched, text, k);
        for (auto const & [start, end, distance] : stretches)
        {
            Hit_s seed;
            seed.start = static_cast<uint64_t>(start);
            seed.end = static_cast<uint64_t>(end);
            seed.distance = static_cast<uint16_t>(distance);
            seed.strand = strand;
            seed.stretch = strand == '+' ? text.substr(start, end - start)
                                         : reverseComplementLetters(text.substr(start, end - start));
            std::vector<Hit_s> hits{seed};
            takeEveryEnd(hits, {dna(pattern)}, strand, small.index, records, static_cast<uint16_t>(k), true);
            std::set<Place> got;
            for (Hit_s const & hit : hits)
                got.emplace(hit.start, hit.end, hit.distance);
            ASSERT_EQ(got, placesOfClusterAt(rows, end))
                << "pattern " << pattern << " on " << strand << ", k " << k << ", text " << text << ", seed " << start
                << "-" << end;
            ++seeds;
            seedsKept += got.size() == 1 && got.count(Place{start, end, distance}) == 1;
        }
    }
    // Both ways of taking a seed's places are exercised: as it is, and by the choice.
    EXPECT_GT(seedsKept, 50u) << seedsKept << " of " << seeds;
    EXPECT_GT(seeds - seedsKept, 500u) << seedsKept << " of " << seeds;
}

// The leftmost start of the smallest distance at an end, worked out back
// from it, against brute force, for readings of one and two words: copies
// whose edits lie near the end, deletions most (the path then runs through
// the second word's top rows early, where the pass back takes it up late).
TEST(Places, TheStartBackFromAnEndIsTheLeftmostOfTheSmallestDistance)
{
    std::mt19937 rng(4647);
    size_t checked = 0;
    for (int trial = 0; trial < 400; ++trial)
    {
        unsigned const k = 1 + rng() % 6;
        std::string const pattern = randomDna(rng, trial % 4 == 0 ? 20 + rng() % 40 : 65 + rng() % 64);
        std::string copy = pattern;
        for (unsigned e = rng() % (k + 1); e > 0; --e)
        {
            size_t const at = copy.size() - 1 - rng() % std::min<size_t>(copy.size(), 70);
            if (rng() % 4 == 0)
                copy[at] = "ACGT"[rng() % 4];
            else
                copy.erase(at, 1);
        }
        std::string const text = randomDna(rng, 10 + rng() % 40) + copy + randomDna(rng, 10);
        int64_t const copyEnd = static_cast<int64_t>(text.size()) - 10;
        char const strand = rng() % 2 ? '+' : '-';
        std::string const searched = strand == '+' ? pattern : reverseComplementLetters(pattern);
        RecordTable_s records;
        addRecord(records, "r", text.c_str(), text.size());
        SmallIndex small(text);
        std::vector<seqan::String<seqan::Dna> > const readings{dna(pattern)};
        StrandReadings_s on(readings, strand);
        for (int64_t end = copyEnd - k - 2; end <= copyEnd + k + 2; ++end)
        {
            // By length back from the end: the reversed reading against the reversed text before it.
            std::string const before(text.rbegin() + (text.size() - end), text.rend());
            std::vector<unsigned> const byLength =
                distancesFrom(std::string(searched.rbegin(), searched.rend()), before, 0, searched.size() + k);
            unsigned const smallest = *std::min_element(byLength.begin(), byLength.end());
            if (smallest > k)
                continue;
            size_t longest = 0;
            for (size_t t = 0; t < byLength.size(); ++t)
                if (byLength[t] == smallest)
                    longest = t;
            EndStretch_s row{0, end, static_cast<uint16_t>(smallest), 0, false, 0};
            findStart(row, on, small.index, records, 0);
            ASSERT_EQ(row.begin, end - static_cast<int64_t>(longest))
                << "pattern " << pattern << " on " << strand << ", text " << text << ", end " << end;
            ++checked;
        }
    }
    EXPECT_GT(checked, 800u);
}

namespace {

// The ends within k of searched in text from lo on, free start, with their
// distances, by a plain DP: ends from the window's first letter at the
// record's start, from m + k letters in otherwise.
std::vector<std::pair<int64_t, unsigned> > endsByPlainDp(std::string const & searched, std::string const & text,
                                                          int64_t lo, unsigned k)
{
    int64_t const n = static_cast<int64_t>(text.size()), m = static_cast<int64_t>(searched.size());
    std::vector<std::pair<int64_t, unsigned> > ends;
    std::vector<unsigned> column(m + 1);
    for (int64_t i = 0; i <= m; ++i)
        column[i] = static_cast<unsigned>(i);
    for (int64_t j = lo + 1; j <= n; ++j)
    {
        unsigned diagonal = column[0];
        for (int64_t i = 1; i <= m; ++i)
        {
            unsigned const left = column[i];
            column[i] = std::min({left + 1, column[i - 1] + 1, diagonal + (searched[i - 1] != text[j - 1])});
            diagonal = left;
        }
        if (column[m] <= k && (lo == 0 || j >= lo + m + k))
            ends.emplace_back(j, column[m]);
    }
    return ends;
}

// The ends endsInWindow gives a pattern on one strand of a one-record text,
// from the record's start and from a random letter of its first half,
// against the plain DP's; how many ends were compared.
size_t endsOfWholeAndCutWindow(std::mt19937 & rng, std::string const & pattern, char strand, std::string const & text,
                               unsigned k)
{
    std::string const searched = strand == '+' ? pattern : reverseComplementLetters(pattern);
    RecordTable_s records;
    addRecord(records, "r", text.c_str(), text.size());
    SmallIndex small(text);
    std::vector<seqan::String<seqan::Dna> > const readings{dna(pattern)};
    StrandReadings_s on(readings, strand);
    int64_t const n = static_cast<int64_t>(text.size());
    size_t checked = 0;
    for (int64_t const lo : {int64_t(0), static_cast<int64_t>(rng() % (n / 2))})
    {
        std::vector<EndStretch_s> ends;
        endsInWindow(ends, on, small.index, records, 0, lo, n, static_cast<uint16_t>(k), false);
        std::vector<std::pair<int64_t, unsigned> > got;
        for (EndStretch_s const & end : ends)
            got.emplace_back(end.end, end.distance);
        std::vector<std::pair<int64_t, unsigned> > const expected = endsByPlainDp(searched, text, lo, k);
        EXPECT_EQ(got, expected) << "pattern " << pattern << " on " << strand << ", k " << k << ", text " << text
                                 << ", window from " << lo;
        checked += expected.size();
    }
    return checked;
}

}  // namespace

// Every end within k of a window and its distance, against brute force, for
// readings of one and two words: windows from the record's start and from
// inside it, over copies whose edits lie near their start, deletions most
// (the path then runs through the second word's top rows early, where the
// pass takes them up late).
TEST(Places, EveryEndOfAWindowHasTheSmallestDistanceOfAnyStart)
{
    std::mt19937 rng(4648);
    size_t checked = 0;
    for (int trial = 0; trial < 300; ++trial)
    {
        unsigned const k = 1 + rng() % 6;
        std::string const pattern = randomDna(rng, trial % 4 == 0 ? 20 + rng() % 40 : 65 + rng() % 64);
        char const strand = rng() % 2 ? '+' : '-';
        std::string const searched = strand == '+' ? pattern : reverseComplementLetters(pattern);
        std::string text;
        for (int copies = 0; copies < 2; ++copies)
        {
            std::string copy = searched;
            for (unsigned e = rng() % (k + 1); e > 0; --e)
            {
                size_t const at = rng() % std::min<size_t>(copy.size(), 70);
                if (rng() % 4 == 0)
                    copy[at] = "ACGT"[rng() % 4];
                else
                    copy.erase(at, 1);
            }
            text += copy + randomDna(rng, rng() % 30);
        }
        checked += endsOfWholeAndCutWindow(rng, pattern, strand, text, k);
        if (HasFailure())
            return;
    }
    EXPECT_GT(checked, 1000u);
}

// The pass over a window leaves a two-word reading's second word out where
// its first word's last row has been past k long enough: copies whose first
// word matches and whose edits lie past it, insertions most (the path then
// leaves row 64 early and reaches the end late), and runs of the first word
// alone between them, against brute force.
TEST(Places, EveryEndOfATwoWordWindowWithItsEditsPastTheFirstWord)
{
    std::mt19937 rng(4649);
    size_t checked = 0;
    for (int trial = 0; trial < 300; ++trial)
    {
        unsigned const k = 1 + rng() % 6;
        std::string const pattern = randomDna(rng, 65 + rng() % 64);
        char const strand = rng() % 2 ? '+' : '-';
        std::string const searched = strand == '+' ? pattern : reverseComplementLetters(pattern);
        std::string text = randomDna(rng, rng() % 20);
        for (int copies = 0; copies < 3; ++copies)
        {
            std::string copy = searched;
            for (unsigned e = k - rng() % 2; e > 0; --e)
            {
                size_t const at = 60 + rng() % (copy.size() - 60);
                if (rng() % 4 != 0)
                    copy.insert(at, 1, "ACGT"[rng() % 4]);
                else if (rng() % 2)
                    copy.erase(at, 1);
                else
                    copy[at] = "ACGT"[rng() % 4];
            }
            // The first word alone, then the copy again, or random letters.
            if (rng() % 3 == 0)
                text += searched.substr(0, 64) + randomDna(rng, rng() % 8);
            text += copy + randomDna(rng, rng() % 50);
        }
        checked += endsOfWholeAndCutWindow(rng, pattern, strand, text, k);
        if (HasFailure())
            return;
    }
    EXPECT_GT(checked, 1000u);
}

// The pass over a window moves past letters where none of the k + 1 pieces
// of a two-word reading's first 64 rows can be without an edit: copies with
// an edit in each piece but one, at the limits whose pieces fill the 64
// rows, among random letters, against brute force. With the last piece the
// clean one, the edits are insertions most (the first 64 rows then take
// their most letters before it); with the first, deletions most (they end
// soonest after it).
TEST(Places, EveryEndOfAWindowWithAnEditInEveryPieceButOne)
{
    std::mt19937 rng(4650);
    size_t checked = 0;
    for (int trial = 0; trial < 400; ++trial)
    {
        unsigned const k = trial % 3 == 0 ? 3 : trial % 3 == 1 ? 7 : 1 + rng() % 7;
        size_t const piece = std::min<size_t>(64 / (k + 1), 16);
        std::string const pattern = randomDna(rng, 65 + rng() % 64);
        char const strand = rng() % 2 ? '+' : '-';
        std::string const searched = strand == '+' ? pattern : reverseComplementLetters(pattern);
        std::string text = randomDna(rng, 20 + rng() % 120);
        for (int copies = 0; copies < 2; ++copies)
        {
            std::string copy = searched;
            size_t const clean = rng() % 2 ? k : rng() % 3 ? 0 : rng() % (k + 1);
            // From the last piece back, so that the places stay those of the rows.
            for (size_t p = k + 1; p-- > 0;)
            {
                if (p == clean)
                    continue;
                size_t const at = p * piece + rng() % piece;
                unsigned const kind = rng() % 8;
                if (clean == 0 ? kind == 0 : kind != 0)
                    copy.insert(at, 1, "ACGT"[rng() % 4]);
                else if (clean == 0 ? kind != 1 : kind == 1)
                    copy.erase(at, 1);
                else
                    copy[at] = "ACGT"[rng() % 4];
            }
            text += copy + randomDna(rng, rng() % 120);
        }
        checked += endsOfWholeAndCutWindow(rng, pattern, strand, text, k);
        if (HasFailure())
            return;
    }
    EXPECT_GT(checked, 400u);
}
