// --all by the text alone (every end within k, with the leftmost start of its
// smallest distance), the same for one index and a sharded one; patterns
// of short segments scanned with bounded work; patterns no longer than k refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "search/Hit.h"
#include "search/PatternHits.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

unsigned levenshtein(std::string const & a, std::string const & b)
{
    std::vector<unsigned> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = static_cast<unsigned>(j);
    for (size_t i = 1; i <= a.size(); ++i)
    {
        unsigned diagonal = row[0];
        row[0] = static_cast<unsigned>(i);
        for (size_t j = 1; j <= b.size(); ++j)
        {
            unsigned const up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] && b[j - 1] != 'N' ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

using Line = std::tuple<std::string, std::string, uint64_t, uint64_t, char, unsigned>;  // pattern record start end strand distance

// For every end of every record, by brute force over its starts: the
// smallest distance and its leftmost start, when within k. On a circular
// record the ends go once around, starts taken inside the record.
std::set<Line> everyEnd(std::vector<std::pair<std::string, std::string> > const & records,
                        std::set<std::string> const & circular, std::string const & name, std::string const & pattern,
                        unsigned k)
{
    std::set<Line> lines;
    size_t const m = pattern.size();
    for (auto const & [record, text] : records)
    {
        bool const round = circular.count(record) > 0;
        int64_t const length = static_cast<int64_t>(text.size());
        std::string const doubled = text + text + text;  // positions from -length
        for (char const strand : {'+', '-'})
        {
            std::string const searched = strand == '+' ? pattern : reverseComplementLetters(pattern);
            for (int64_t end = 1; end <= length; ++end)
            {
                unsigned best = k + 1;
                int64_t from = 0;
                for (int64_t start = end - static_cast<int64_t>(m + k); start < end; ++start)
                {
                    if (!round && start < 0)
                        continue;
                    unsigned const d = levenshtein(searched, doubled.substr(start + length, end - start));
                    if (d < best)
                        best = d, from = start;
                }
                if (best > k)
                    continue;
                int64_t const shift = from < 0 ? length : 0;
                lines.emplace(name, record, from + shift, end + shift, strand, best);
            }
        }
    }
    return lines;
}

std::set<Line> parsed(std::string const & tsv)
{
    std::set<Line> lines;
    std::istringstream in(tsv);
    for (std::string line; std::getline(in, line);)
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Line parsedLine;
        fields >> std::get<0>(parsedLine) >> std::get<1>(parsedLine) >> std::get<2>(parsedLine) >>
            std::get<3>(parsedLine) >> std::get<4>(parsedLine) >> std::get<5>(parsedLine);
        lines.insert(parsedLine);
    }
    return lines;
}

// The places of the lines of every end, as brute force chooses them: per
// pattern, record and strand, the best line (fewest edits, then leftmost,
// then shortest) is a place, every line sharing a letter with it is dropped,
// and so on. On a circular record letters are shared around the origin too.
using Shapes = std::map<std::string, std::pair<int64_t, bool> >;  // record: length, circular

bool shareALetter(Line const & a, Line const & b, Shapes const & records)
{
    if (std::get<0>(a) != std::get<0>(b) || std::get<1>(a) != std::get<1>(b) || std::get<4>(a) != std::get<4>(b))
        return false;
    auto const [length, circular] = records.at(std::get<1>(a));
    bool shares = false;
    for (int64_t const turn : {int64_t(0), -length, length})
        shares = shares || ((turn == 0 || circular) && int64_t(std::get<2>(a)) < int64_t(std::get<3>(b)) + turn &&
                            int64_t(std::get<2>(b)) + turn < int64_t(std::get<3>(a)));
    return shares;
}

std::set<Line> placesOf(std::set<Line> const & ends, Shapes const & records)
{
    std::map<std::tuple<std::string, std::string, char>, std::vector<Line> > groups;
    for (Line const & line : ends)
        groups[{std::get<0>(line), std::get<1>(line), std::get<4>(line)}].push_back(line);
    std::set<Line> places;
    for (auto & [key, lines] : groups)
    {
        std::sort(lines.begin(), lines.end(), [](Line const & a, Line const & b) {
            return std::make_tuple(std::get<5>(a), std::get<2>(a), std::get<3>(a)) <
                   std::make_tuple(std::get<5>(b), std::get<2>(b), std::get<3>(b));
        });
        std::vector<Line> kept;
        for (Line const & line : lines)
        {
            if (std::none_of(kept.begin(), kept.end(),
                             [&](Line const & place) { return shareALetter(line, place, records); }))
                kept.push_back(line);
        }
        places.insert(kept.begin(), kept.end());
    }
    return places;
}

// Random genomes of several records (a run of N, a circular one, repeats
// with edits so that places crowd), patterns cut from them with edits; --all
// against brute force, over one index and over shards of several sizes.
TEST(EveryEnd, AllIsEveryEndOfTheTextForOneIndexAndForShards)
{
    for (unsigned seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        TempDir dir;
        std::vector<std::pair<std::string, std::string> > records;
        std::string const repeat = randomDna(rng, 40);
        std::string fasta;
        for (int r = 0; r < 4; ++r)
        {
            std::string text = randomDna(rng, 600 + rng() % 900);
            for (int copy = 0; copy < 3; ++copy)
                text.replace(rng() % (text.size() - 60), 40, mutate(rng, repeat, rng() % 3).substr(0, 40));
            if (r == 1)
                text.replace(100, 30, std::string(30, 'N'));
            if (r == 3)  // across the origin of the circular record
                text = repeat.substr(20) + text.substr(40) + repeat.substr(0, 20);
            records.emplace_back("rec" + std::to_string(r), text);
            fasta += ">rec" + std::to_string(r) + "\n" + text + "\n";
        }
        writeFile(dir.file("g.fa"), fasta);
        unsigned const k = 1 + seed % 3;
        std::string patterns;
        std::set<Line> expected;
        for (int p = 0; p < 5; ++p)
        {
            std::string const & from = records[rng() % 4].second;
            std::string letters = p == 0 ? repeat.substr(5, 22) : mutate(rng, from.substr(rng() % (from.size() - 30), 16 + rng() % 10), rng() % 3);
            for (char & c : letters)
                c = c == 'N' ? 'A' : c;
            patterns += ">p" + std::to_string(p) + "\n" + letters + "\n";
            std::set<Line> const own = everyEnd(records, {"rec3"}, "p" + std::to_string(p), letters, k);
            expected.insert(own.begin(), own.end());
        }
        writeFile(dir.file("p.fa"), patterns);
        std::string firstOutput;
        for (std::string const shards : {"", " --shard-size 1500", " --shard-size 2500"})
        {
            std::string const base = dir.file("idx" + std::to_string(shards.size()));
            RunResult const built = run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + base + " --circular rec3" + shards);
            ASSERT_EQ(built.status, 0) << built.err;
            RunResult const found = run(vantuFind() + " -q --all -k " + std::to_string(k) + " -i " + base + " -f " + dir.file("p.fa"));
            ASSERT_EQ(found.status, 0) << found.err;
            EXPECT_EQ(parsed(found.out), expected) << shards;
            if (firstOutput.empty())
                firstOutput = found.out;
            EXPECT_EQ(found.out, firstOutput) << shards;
        }
    }
}

// A pattern of k + 1 letters is within k of nearly every letter: the
// records are scanned, every place comes out as brute force has it, and
// --max-hits stops the scan early; k at least the length is refused.
// Patterns whose segments are of one or two letters are scanned alike.
TEST(EveryEnd, ShortPatternsAreScannedWithinTheHitLimitAndTooShortOnesRefused)
{
    std::mt19937 rng(5);
    TempDir dir;
    std::string const text = randomDna(rng, 3000);
    writeFile(dir.file("g.fa"), ">chr\n" + text + "\n");
    ASSERT_EQ(run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("g")).status, 0);
    std::string const pattern = "ACGTTGCA";
    RunResult const all = run(vantuFind() + " -q --all -k 7 -i " + dir.file("g") + " -p short=" + pattern);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(parsed(all.out), everyEnd({{"chr", text}}, {}, "short", pattern, 7));

    // One hit per place, chosen among every end's stretch as brute force chooses.
    RunResult const places = run(vantuFind() + " -q -k 7 -i " + dir.file("g") + " -p short=" + pattern);
    ASSERT_EQ(places.status, 0) << places.err;
    EXPECT_EQ(parsed(places.out),
              placesOf(everyEnd({{"chr", text}}, {}, "short", pattern, 7), {{"chr", {int64_t(text.size()), false}}}));

    // The limit stops the scan: more than 500 stretches on a strand.
    RunResult const limited = run(vantuFind() + " -k 7 --max-hits 500 -i " + dir.file("g") + " -p short=" + pattern);
    EXPECT_EQ(limited.status, 1);
    EXPECT_NE(limited.err.find("pattern short has more than 500 stretches within 7 edits on one strand"),
              std::string::npos) << limited.err;
    EXPECT_EQ(limited.out, "");

    // Segments of one letter, or of two with k large: scanned too. Every end
    // as brute force has it; one line per place: ends of the text, no two of
    // a strand overlapping.
    for (auto const & [scanned, k] : std::vector<std::pair<std::string, unsigned> >{
             {"ACGTTGCAG", 3}, {text.substr(1000, 9), 3}, {mutate(rng, text.substr(2000, 20), 3), 6}})
    {
        SCOPED_TRACE(scanned);
        ASSERT_TRUE(scannedRatherThanSearched(scanned.size(), static_cast<uint16_t>(k)));
        std::string const search =
            vantuFind() + " -q -k " + std::to_string(k) + " -i " + dir.file("g") + " -p scanned=" + scanned;
        std::set<Line> const ends = everyEnd({{"chr", text}}, {}, "scanned", scanned, k);
        EXPECT_EQ(parsed(run(search + " --all").out), ends);
        std::set<Line> const lines = parsed(run(search).out);
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(lines, placesOf(ends, {{"chr", {int64_t(text.size()), false}}}));
        for (Line const & line : lines)
        {
            EXPECT_EQ(ends.count(line), 1u) << std::get<2>(line) << "-" << std::get<3>(line);
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](Line const & other) {
                          return std::get<4>(other) == std::get<4>(line) && std::get<2>(other) < std::get<3>(line) &&
                                 std::get<2>(line) < std::get<3>(other);
                      }), 1) << std::get<2>(line) << "-" << std::get<3>(line) << std::get<4>(line);
        }
    }

    RunResult const refused = run(vantuFind() + " -k 8 -i " + dir.file("g") + " -p short=" + pattern);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vantu-find: pattern short has 8 letters, no more than k = 8: every place of the text is "
                           "within k edits of it\n");
    EXPECT_EQ(refused.out, "");
}

// In tandem arrays the stretches of neighbouring copies overlap, so places
// grouped from the stretches a search happened to report depend on the
// search. Random records with planted tandem arrays (one across the origin
// of a circular record), patterns of one or more units with edits: the
// places are those brute force chooses among every end's stretch, every
// --all line shares a letter with a place, no two places of a strand do,
// and one index, shards, chunks and thread counts print the same lines.
TEST(EveryEnd, PlacesInTandemRepeatsAreChosenByTheTextAlone)
{
    for (unsigned seed = 1; seed <= 4; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(100 + seed);
        TempDir dir;
        std::vector<std::pair<std::string, std::string> > records;
        Shapes shapes;
        std::vector<std::string> units;
        std::string fasta;
        for (int r = 0; r < 3; ++r)
        {
            std::string const unit = randomDna(rng, 9 + rng() % 14);
            units.push_back(unit);
            std::string array;
            for (unsigned copy = 0, copies = 4 + rng() % 4; copy < copies; ++copy)
                array += mutate(rng, unit, rng() % 2);
            std::string text = randomDna(rng, 150 + rng() % 150) + array + randomDna(rng, 150 + rng() % 150);
            if (r == 2)  // the array across the circular record's origin
                text = text.substr(text.size() / 2) + text.substr(0, text.size() / 2);
            records.emplace_back("rec" + std::to_string(r), text);
            shapes["rec" + std::to_string(r)] = {int64_t(text.size()), r == 2};
            fasta += ">rec" + std::to_string(r) + "\n" + text + "\n";
        }
        writeFile(dir.file("g.fa"), fasta);
        unsigned const k = 1 + seed % 3;
        std::string patterns;
        std::set<Line> ends;
        for (int p = 0; p < 4; ++p)
        {
            std::string const & unit = units[rng() % units.size()];
            std::string letters = unit + unit.substr(0, rng() % unit.size());  // one unit and part of the next
            if (p == 3)
                letters += unit;
            letters = mutate(rng, letters.substr(rng() % 3), rng() % 2);
            if (letters.size() < k + 2)
                letters += unit;
            std::string const name = "p" + std::to_string(p);
            patterns += ">" + name + "\n" + letters + "\n";
            std::set<Line> const own = everyEnd(records, {"rec2"}, name, letters, k);
            ends.insert(own.begin(), own.end());
        }
        writeFile(dir.file("p.fa"), patterns);
        std::set<Line> const expected = placesOf(ends, shapes);
        std::string const search = vantuFind() + " -q -k " + std::to_string(k) + " -f " + dir.file("p.fa") + " -i ";
        std::string firstOutput;
        for (std::string const shards : {"", " --shard-size 500"})
        {
            std::string const base = dir.file("idx" + std::to_string(shards.size()));
            RunResult const built = run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + base + " --circular rec2" + shards);
            ASSERT_EQ(built.status, 0) << built.err;
            RunResult const all = run(search + base + " --all");
            ASSERT_EQ(all.status, 0) << all.err;
            ASSERT_EQ(parsed(all.out), ends) << shards;
            std::vector<std::string> outputs;
            for (std::string const threads : {" -t 1", " -t 3 --batch 1"})
                outputs.push_back(run(search + base + threads).out);
            for (int c = 1; c <= 2; ++c)
                ASSERT_EQ(run(search + base + " --chunk " + std::to_string(c) + "/2 -o " + dir.file("part" + std::to_string(c))).status, 0);
            RunResult const merged = run(vantuFind() + " -q -i " + base + " --merge -o " + dir.file("merged.tsv") + " " +
                                         dir.file("part1") + " " + dir.file("part2"));
            ASSERT_EQ(merged.status, 0) << merged.err;
            outputs.push_back(readFile(dir.file("merged.tsv")));
            if (firstOutput.empty())
                firstOutput = outputs.front();
            for (std::string const & output : outputs)
                EXPECT_EQ(output, firstOutput) << shards;
            std::set<Line> const places = parsed(outputs.front());
            EXPECT_EQ(places, expected) << shards;
            for (Line const & line : parsed(all.out))
                EXPECT_TRUE(std::any_of(places.begin(), places.end(),
                                        [&](Line const & place) { return shareALetter(line, place, shapes); }))
                    << std::get<0>(line) << " " << std::get<1>(line) << " " << std::get<2>(line);
            for (Line const & place : places)
                EXPECT_EQ(std::count_if(places.begin(), places.end(),
                                        [&](Line const & other) { return shareALetter(place, other, shapes); }),
                          1)
                    << std::get<0>(place) << " " << std::get<1>(place) << " " << std::get<2>(place);
        }
    }
}

// Patterns of more than 64 letters span several words of the bit-parallel
// columns. Every end of one linear record by a brute force of its own (per
// end, one table of the pattern against the text read back from it), and the
// places chosen among them, for patterns of 65 to 200 letters over a tandem
// array of 40-letter units.
TEST(EveryEnd, LongPatternsAreFoundAtEveryEndAcrossWords)
{
    std::mt19937 rng(64);
    TempDir dir;
    std::string const unit = randomDna(rng, 40);
    std::string text = randomDna(rng, 300);
    for (int copy = 0; copy < 6; ++copy)
        text += mutate(rng, unit, rng() % 3);
    text += randomDna(rng, 300);
    text.replace(700, 4, "NNNN");
    writeFile(dir.file("g.fa"), ">chr\n" + text + "\n");
    ASSERT_EQ(run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("g")).status, 0);
    auto byBruteForce = [&](std::string const & name, std::string const & pattern, unsigned k) {
        std::set<Line> lines;
        size_t const m = pattern.size();
        for (char const strand : {'+', '-'})
        {
            std::string const searched = strand == '+' ? pattern : reverseComplementLetters(pattern);
            for (size_t end = 1; end <= text.size(); ++end)
            {
                // row[t]: the pattern's last i letters against the t text letters before end.
                size_t const most = std::min(end, m + k);
                std::vector<unsigned> row(most + 1);
                for (size_t t = 0; t <= most; ++t)
                    row[t] = static_cast<unsigned>(t);
                for (size_t i = 1; i <= m; ++i)
                {
                    unsigned diagonal = row[0];
                    row[0] = static_cast<unsigned>(i);
                    for (size_t t = 1; t <= most; ++t)
                    {
                        char const letter = text[end - t];
                        unsigned const up = row[t];
                        row[t] = std::min({row[t] + 1, row[t - 1] + 1,
                                           diagonal + (letter == searched[m - i] && letter != 'N' ? 0 : 1)});
                        diagonal = up;
                    }
                }
                size_t best = 0;
                for (size_t t = 0; t <= most; ++t)
                    if (row[t] <= row[best])
                        best = t;
                if (row[best] <= k)
                    lines.emplace(name, "chr", end - best, end, strand, row[best]);
            }
        }
        return lines;
    };
    for (auto const & [length, k] : std::vector<std::pair<size_t, unsigned> >{{65, 3}, {100, 4}, {129, 6}, {200, 5}})
    {
        SCOPED_TRACE(length);
        std::string const pattern = mutate(rng, text.substr(280 + rng() % 60, length), k / 2);
        std::set<Line> const ends = byBruteForce("long", pattern, k);
        std::string const search =
            vantuFind() + " -q -k " + std::to_string(k) + " -i " + dir.file("g") + " -p long=" + pattern;
        EXPECT_EQ(parsed(run(search + " --all").out), ends);
        EXPECT_EQ(parsed(run(search).out), placesOf(ends, {{"chr", {int64_t(text.size()), false}}}));
    }
}

}  // namespace
