// vantu-guides against a scan of every PAM of random genomes, each site's
// alignments tried one by one: the same sites, the same fewest edits, for
// PAMs on either side and limits of every kind; one fixture written out in
// full; and the inputs it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "guides/GuideDesign.h"
#include "guides/GuideSearch.h"
#include "guides/SiteAlignment.h"
#include "IndependentScores.h"
#include "index/IndexSums.h"
#include "search/OpenedIndex.h"
#include "SearchCancel.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

struct Record
{
    std::string name;
    std::string letters;  // N where the file has N
    bool circular;
};

struct Limits
{
    unsigned mismatches, dna, rna;
};

// The bases an IUPAC letter stands for.
std::string standsFor(char code)
{
    static std::map<char, std::string> const codes = {
        {'A', "A"},   {'C', "C"},   {'G', "G"},   {'T', "T"},   {'R', "AG"},  {'Y', "CT"},  {'S', "CG"},   {'W', "AT"},
        {'K', "GT"},  {'M', "AC"},  {'B', "CGT"}, {'D', "AGT"}, {'H', "ACT"}, {'V', "ACG"}, {'N', "ACGT"}};
    return codes.at(code);
}

bool pamTakes(std::string const & pam, std::string const & letters)
{
    for (size_t i = 0; i < pam.size(); ++i)
        if (standsFor(pam[i]).find(letters[i]) == std::string::npos)
            return false;
    return true;
}

char complementOf(char base)
{
    switch (base)
    {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    default: return 'N';
    }
}

// The fewest (edits, bulges, DNA bulges) of an alignment of the guide (read
// from the PAM outward) with the site letters from the PAM outward, each
// alignment tried: a letter pair, a genome letter alone or a guide letter
// alone at each step, the guide's first and last letters in pairs. Gives
// the alignment's mismatches, bulges and stretch.
struct Best
{
    std::tuple<unsigned, unsigned, unsigned> cost{99, 99, 99};
    unsigned mismatches = 0, dna = 0, rna = 0;
    size_t stretch = 0;
};

void tryAlignments(std::string const & guide, std::string const & site, Limits const & limits, size_t a, size_t b,
                   unsigned m, unsigned d, unsigned r, Best & best)
{
    if (a == guide.size())
    {
        auto const cost = std::make_tuple(m + d + r, d + r, d);
        if (cost < best.cost)
            best = Best{cost, m, d, r, b};
        return;
    }
    if (b < site.size())
    {
        unsigned const mismatch = site[b] == 'N' || site[b] != guide[a];
        if (m + mismatch <= limits.mismatches)
            tryAlignments(guide, site, limits, a + 1, b + 1, m + mismatch, d, r, best);
        if (a > 0 && d < limits.dna)
            tryAlignments(guide, site, limits, a, b + 1, m, d + 1, r, best);
    }
    if (a > 0 && a + 1 < guide.size() && r < limits.rna)
        tryAlignments(guide, site, limits, a + 1, b, m, d, r + 1, best);
}

// Every site by the scan: record, start, end, strand, PAM letters,
// mismatches, DNA and RNA bulges, one line each, sorted as the program sorts.
std::vector<std::string> scannedSites(std::vector<Record> const & records, std::string const & name,
                                      std::string const & guide, std::string const & pam, bool pamAfter,
                                      Limits const & limits)
{
    std::vector<std::tuple<size_t, uint64_t, char, uint64_t, std::string> > sites;
    int64_t const p = static_cast<int64_t>(pam.size());
    int64_t const widest = static_cast<int64_t>(guide.size() + limits.dna);
    for (size_t ri = 0; ri < records.size(); ++ri)
    {
        Record const & record = records[ri];
        int64_t const length = static_cast<int64_t>(record.letters.size());
        auto const at = [&](int64_t place) -> char {
            if (record.circular && length >= widest + p)
                return record.letters[static_cast<size_t>(((place % length) + length) % length)];
            return place < 0 || place >= length ? '\0' : record.letters[static_cast<size_t>(place)];
        };
        for (char const strand : {'+', '-'})
            for (int64_t pamStart = 0; pamStart < length; ++pamStart)
            {
                std::string letters;  // the PAM on the site's strand
                for (int64_t i = 0; i < p; ++i)
                {
                    char const c = strand == '+' ? at(pamStart + i) : complementOf(at(pamStart + p - 1 - i));
                    letters += c;
                }
                bool pamHolds = true;
                for (size_t i = 0; i < pam.size(); ++i)
                    pamHolds = pamHolds && letters[i] != '\0' && letters[i] != 'N' &&
                               standsFor(pam[i]).find(letters[i]) != std::string::npos;
                if (!pamHolds)
                    continue;
                bool const leftward = (strand == '+') == pamAfter;
                std::string outward;
                for (int64_t t = 0; t < widest; ++t)
                {
                    char const c = leftward ? at(pamStart - 1 - t) : at(pamStart + p + t);
                    if (c == '\0')
                        break;
                    outward += strand == '+' ? c : complementOf(c);
                }
                std::string guideOutward = guide;
                if (pamAfter)
                    std::reverse(guideOutward.begin(), guideOutward.end());
                Best best;
                tryAlignments(guideOutward, outward, limits, 0, 0, 0, 0, 0, best);
                if (std::get<0>(best.cost) == 99)
                    continue;  // no alignment within the limits
                int64_t start = leftward ? pamStart - static_cast<int64_t>(best.stretch) : pamStart;
                if (start < 0)
                    start += length;
                std::ostringstream line;
                line << record.name << '\t' << start << '\t' << start + static_cast<int64_t>(best.stretch) + p << '\t'
                     << strand << '\t' << letters << '\t' << best.mismatches << '\t' << best.dna << '\t' << best.rna;
                sites.emplace_back(ri, static_cast<uint64_t>(start), strand, static_cast<uint64_t>(pamStart), name + '\t' + line.str());
            }
    }
    std::sort(sites.begin(), sites.end());
    std::vector<std::string> lines;
    for (auto const & site : sites)
        lines.push_back(std::get<4>(site));
    return lines;
}

std::string reverseComplementOf(std::string const & letters)
{
    std::string out(letters.rbegin(), letters.rend());
    for (char & c : out)
        c = complementOf(c);
    return out;
}

// A copy of the letters with edits of every kind.
std::string edited(std::mt19937 & rng, std::string letters, unsigned substitutions, unsigned insertions,
                   unsigned deletions)
{
    for (unsigned i = 0; i < substitutions; ++i)
    {
        size_t const at = 1 + rng() % (letters.size() - 2);
        letters[at] = "ACGT"[(std::string("ACGT").find(letters[at]) + 1 + rng() % 3) % 4];
    }
    for (unsigned i = 0; i < insertions; ++i)
        letters.insert(letters.begin() + static_cast<std::ptrdiff_t>(2 + rng() % (letters.size() - 3)), "ACGT"[rng() % 4]);
    for (unsigned i = 0; i < deletions; ++i)
        letters.erase(letters.begin() + static_cast<std::ptrdiff_t>(2 + rng() % (letters.size() - 4)));
    return letters;
}

// Three records (one circular, one with a run of N), with guides planted
// next to PAMs on both strands with every mix of edits, across the circular
// record's origin, and next to overlapping PAMs.
class GuideSites : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        std::mt19937 rng(2024);
        records = new std::vector<Record>{{"chrA", randomDna(rng, 7000), false},
                                          {"plasmid", randomDna(rng, 2600), true},
                                          {"chrB", randomDna(rng, 5000), false}};
        guides = new std::vector<std::pair<std::string, std::string> >;
        for (int g = 0; g < 6; ++g)
            guides->emplace_back("g" + std::to_string(g), randomDna(rng, g == 4 ? 17 : g == 5 ? 24 : 20));
        // Runs of one letter: a bulge in a run may stand at any of its
        // letters, on either side of where a walk's cap ends.
        guides->emplace_back("g6", "AAAAAAACCCCCCGGGGGGT");
        guides->emplace_back("g7", "ACACGGGGGGGGTTTTTCAG");
        std::string & a = (*records)[0].letters;
        a.replace(3000, 40, std::string(40, 'N'));
        size_t at = 100;
        for (auto const & guide : *guides)
            for (unsigned s = 0; s <= 4; ++s)
                for (unsigned ins = 0; ins <= 2; ++ins)
                    for (unsigned del = 0; del <= 2; del += 2)
                    {
                        std::string const copy = edited(rng, guide.second, s, ins, del);
                        // Cas9 sites on either strand, a Cas12a one, a pair of overlapping PAMs
                        std::string const pam = (s + ins) % 3 == 0 ? "AGGG" : (s % 2 ? "TAG" : "CGG");
                        std::string const planted = (s + ins + del) % 2 ? reverseComplementOf(copy + pam)
                                                    : ins == 1             ? "TTTA" + copy
                                                                           : copy + pam;
                        std::string & into = (*records)[(at / 40) % 2 == 0 ? 0 : 2].letters;
                        size_t const place = 50 + (at * 37) % (into.size() - 100);
                        into.replace(place, planted.size(), planted);
                        at += 41;
                    }
        // Across the plasmid's origin, both strands.
        std::string & plasmid = (*records)[1].letters;
        std::string const across = (*guides)[0].second + "TGG";
        plasmid.replace(plasmid.size() - 10, 10, across.substr(0, 10));
        plasmid.replace(0, across.size() - 10, across.substr(10));
        std::string const back = reverseComplementOf(edited(rng, (*guides)[1].second, 1, 1, 0) + "AGG");
        plasmid.replace(plasmid.size() - 5, 5, back.substr(0, 5));
        plasmid.replace(1000, back.size() - 5, back.substr(5));  // elsewhere too: the record's own copy
        plasmid.replace(0 + 30, back.size() - 5, back.substr(5));
        std::string fasta;
        for (Record const & record : *records)
            fasta += ">" + record.name + (record.circular ? " circular=true" : "") + "\n" + record.letters + "\n";
        writeFile(dir->file("genome.fa"), fasta);
        std::string guideFasta;
        for (auto const & guide : *guides)
            guideFasta += ">" + guide.first + " planted\n" + guide.second + "\n";
        writeFile(dir->file("guides.fa"), guideFasta);
        RunResult const built = run(vantuIndex() + " -f " + dir->file("genome.fa") + " -i " + dir->file("idx") +
                                    " && " + vantuIndex() + " -f " + dir->file("genome.fa") + " -i " +
                                    dir->file("sh") + " --shard-size 8000 && " + vantuIndex() + " -f " +
                                    dir->file("genome.fa") + " -i " + dir->file("both") + " --reverse && " +
                                    vantuIndex() + " -f " + dir->file("genome.fa") + " -i " + dir->file("shboth") +
                                    " --shard-size 8000 --reverse");
        ASSERT_EQ(built.status, 0) << built.err;
    }
    static void TearDownTestSuite()
    {
        delete dir;
        delete records;
        delete guides;
    }

    static TempDir * dir;
    static std::vector<Record> * records;
    static std::vector<std::pair<std::string, std::string> > * guides;
};

TempDir * GuideSites::dir = nullptr;
std::vector<Record> * GuideSites::records = nullptr;
std::vector<std::pair<std::string, std::string> > * GuideSites::guides = nullptr;

// The program's rows without the alignment columns; each alignment checked
// to spell the guide and the site with the edits its row counts.
std::vector<std::string> rowsChecked(std::string const & tsv, std::map<std::string, std::string> const & guideLetters,
                                     bool scoredPam = true, std::string const & ownPam = "NGG",
                                     bool ownFirstExact = true)
{
    std::vector<std::string> rows;
    std::set<std::string> ownSeen;
    std::istringstream lines(tsv);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        EXPECT_EQ(fields.size(), 14u) << line;
        if (fields.size() != 14)
            continue;
        std::string const & guideAligned = fields[9];
        std::string const & siteAligned = fields[10];
        std::string guide, stretch;
        unsigned mismatches = 0, dna = 0, rna = 0;
        EXPECT_EQ(guideAligned.size(), siteAligned.size()) << line;
        for (size_t i = 0; i < guideAligned.size() && i < siteAligned.size(); ++i)
        {
            dna += guideAligned[i] == '-';
            rna += siteAligned[i] == '-';
            mismatches += std::islower(static_cast<unsigned char>(siteAligned[i])) != 0;
            if (guideAligned[i] != '-')
                guide += guideAligned[i];
        }
        EXPECT_NE(guideAligned.front(), '-') << line;
        EXPECT_NE(guideAligned.back(), '-') << line;
        EXPECT_NE(siteAligned.front(), '-') << line;
        EXPECT_NE(siteAligned.back(), '-') << line;
        EXPECT_EQ(guide, guideLetters.at(fields[0])) << line;
        EXPECT_EQ(std::to_string(mismatches) + " " + std::to_string(dna) + " " + std::to_string(rna),
                  fields[6] + " " + fields[7] + " " + fields[8])
            << line;
        // The scores, from the published tables read here; '.' where the
        // models do not reach; the own site the guide's first exact one.
        bool const scored = scoredPam && dna + rna == 0 && guide.size() == 20 && fields[5].size() == 3;
        if (scored)
        {
            EXPECT_NEAR(std::stod(fields[11]), independent::cfd(guide, siteAligned, fields[5]), 6e-7) << line;
            EXPECT_NEAR(std::stod(fields[12]), independent::mit(guide, siteAligned), 6e-7) << line;
        }
        else
        {
            EXPECT_EQ(fields[11] + fields[12], "..") << line;
        }
        bool const own = mismatches + dna + rna == 0 && fields[5].size() == ownPam.size() &&
                         pamTakes(ownPam, fields[5]) && ownSeen.insert(fields[0]).second;
        if (ownFirstExact)
        {
            EXPECT_EQ(fields[13], own ? "1" : "0") << line;
        }
        rows.push_back(fields[0] + '\t' + fields[1] + '\t' + fields[2] + '\t' + fields[3] + '\t' + fields[4] + '\t' +
                       fields[5] + '\t' + fields[6] + '\t' + fields[7] + '\t' + fields[8]);
    }
    return rows;
}

// The sites of each guide through the library with the split or scheme
// given, on every shard of the index, as rowsChecked gives the program's.
std::vector<std::string> siteRows(std::string const & base, std::vector<std::pair<std::string, std::string> > const & guides,
                                  GuideRules_s const & rules, GuideSplit_s const & split)
{
    IndexShards_s const shards = indexShards(base);
    std::vector<std::unique_ptr<OpenedIndex_s> > indexes;
    for (uint64_t shard = 1; shard <= shards.shardRecords.size(); ++shard)
    {
        indexes.push_back(std::make_unique<OpenedIndex_s>());
        openIndex(*indexes.back(), shards.base(base, shard), true);
    }
    std::vector<std::string> rows;
    for (auto const & guide : guides)
    {
        std::vector<GuideSite_s> sites;
        for (size_t shard = 0; shard < indexes.size(); ++shard)
            findGuideSites(sites, guide.second, rules, *indexes[shard],
                           static_cast<uint32_t>(shards.shardRecords[shard].first), &split);
        for (GuideSite_s const & site : sites)
            rows.push_back(guide.first + '\t' + shards.records.records[site.record].name + '\t' +
                           std::to_string(site.start) + '\t' + std::to_string(site.end) + '\t' + site.strand + '\t' +
                           site.pam + '\t' + std::to_string(site.mismatches) + '\t' + std::to_string(site.dnaBulges) +
                           '\t' + std::to_string(site.rnaBulges));
    }
    return rows;
}

// The order a scheme's search reads the pieces in: its start, those beyond
// it on its first side, then the rest.
std::vector<size_t> readOrder(size_t pieces, GuideSearchOrder_s const & search)
{
    std::vector<size_t> order;
    for (size_t q = search.start; search.outwardFirst && q < pieces; ++q)
        order.push_back(q);
    for (size_t q = search.start; search.outwardFirst && q-- > 0;)
        order.push_back(q);
    for (size_t q = search.start + 1; !search.outwardFirst && q-- > 0;)
        order.push_back(q);
    for (size_t q = search.start + 1; !search.outwardFirst && q < pieces; ++q)
        order.push_back(q);
    return order;
}

// The guide's letters with mismatches at these places outward from the
// PAM (the guide read from its 3' end for a PAM after it).
std::string withMismatches(std::string guide, std::vector<size_t> const & outward, bool pamAfter)
{
    for (size_t const x : outward)
    {
        char & letter = guide[pamAfter ? guide.size() - 1 - x : x];
        letter = letter == 'A' ? 'C' : letter == 'C' ? 'G' : letter == 'G' ? 'T' : 'A';
    }
    return guide;
}

}  // namespace

// The scan and the program agree for every PAM and limit tried: every site,
// its PAM letters, its place, its fewest edits; the alignments spell what
// the rows say. A sharded index and any number of threads write the same.
TEST_F(GuideSites, EverySiteOfTheScanWithItsFewestEdits)
{
    struct Case
    {
        std::string pam;
        bool pamAfter;
        Limits limits;
    };
    std::vector<Case> const cases = {
        {"NGG", true, {0, 0, 0}}, {"NGG", true, {2, 0, 0}}, {"NGG", true, {4, 0, 0}}, {"NGG", true, {3, 1, 1}},
        {"NGG", true, {2, 2, 0}}, {"NGG", true, {1, 0, 2}}, {"NRG", true, {3, 1, 0}}, {"TTTV", false, {3, 0, 1}},
        {"TTTV", false, {2, 1, 1}}, {"NGG", true, {4, 2, 2}}, {"NGG", true, {1, 3, 3}},
    };
    std::map<std::string, std::string> guideLetters;
    for (auto const & guide : *guides)
        guideLetters[guide.first] = guide.second;
    size_t withBulges = 0, acrossOrigin = 0, minus = 0;
    for (Case const & c : cases)
    {
        std::string const options = " --pam " + c.pam + " --pam-side " + (c.pamAfter ? "3" : "5") + " --mismatches " +
                                    std::to_string(c.limits.mismatches) + " --dna-bulges " +
                                    std::to_string(c.limits.dna) + " --rna-bulges " + std::to_string(c.limits.rna);
        SCOPED_TRACE(options);
        std::vector<std::string> expected;
        for (auto const & guide : *guides)
            for (std::string const & line :
                 scannedSites(*records, guide.first, guide.second, c.pam, c.pamAfter, c.limits))
                expected.push_back(line);
        // Walked leftward only, and from both ends of each site with the
        // backward-read text's table.
        RunResult const found = run(vantuGuides() + " -q -i " + dir->file("idx") + " -g " + dir->file("guides.fa") + options);
        ASSERT_EQ(found.status, 0) << found.err;
        RunResult const bothWays =
            run(vantuGuides() + " -q -i " + dir->file("both") + " -g " + dir->file("guides.fa") + options);
        ASSERT_EQ(bothWays.status, 0) << bothWays.err;
        std::vector<std::string> const rows = rowsChecked(found.out, guideLetters, c.pamAfter, c.pam);
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(rowsChecked(bothWays.out, guideLetters, c.pamAfter, c.pam), expected);
        EXPECT_EQ(bothWays.out, found.out);
        for (std::string const & row : rows)
        {
            std::istringstream split(row);
            std::string guide, record, strand, pam;
            uint64_t start, end;
            unsigned mismatches, dna, rna;
            split >> guide >> record >> start >> end >> strand >> pam >> mismatches >> dna >> rna;
            withBulges += dna + rna > 0;
            minus += strand == "-";
            acrossOrigin += record == "plasmid" && end > (*records)[1].letters.size();
        }
        if (c.limits.mismatches == 3 && c.limits.dna == 1 && c.pam == "NGG")
        {
            RunResult const sharded = run(vantuGuides() + " -q -t 3 -i " + dir->file("sh") + " -g " +
                                          dir->file("guides.fa") + options);
            EXPECT_EQ(sharded.out, found.out);
            RunResult const shardedBothWays = run(vantuGuides() + " -q -t 2 -i " + dir->file("shboth") + " -g " +
                                                  dir->file("guides.fa") + options);
            EXPECT_EQ(shardedBothWays.out, found.out);
            RunResult const one = run(vantuGuides() + " -q -t 1 -i " + dir->file("idx") + " -g " +
                                      dir->file("guides.fa") + options);
            EXPECT_EQ(one.out, found.out);
        }
    }
    EXPECT_GT(withBulges, 20u);
    EXPECT_GT(minus, 20u);
    EXPECT_GT(acrossOrigin, 1u);
}

// Every scheme the planner would take, for the guides' lengths and limits
// of every kind, at this genome's size and at a 3.1 Gbp genome's, walked
// on the index with the backward-read table, whole or sharded in turn:
// every site of the scan, with its fewest edits. Each scheme admits every
// way its edits fall. The likeliest also with the fewest edits the planner
// gives its pieces (walked with the sets of mismatch counts).
TEST_F(GuideSites, EveryPlannedSchemeFindsEverySiteOfTheScan)
{
    struct Case
    {
        std::string pam;
        bool pamAfter;
        Limits limits;
    };
    std::vector<Case> const cases = {
        {"NGG", true, {2, 0, 0}},  {"NGG", true, {4, 0, 0}},   {"NGG", true, {2, 1, 1}},
        {"NGG", true, {3, 1, 1}},  {"NGG", true, {4, 1, 1}},   {"NGG", true, {0, 2, 3}},
        {"NRG", true, {3, 1, 0}},  {"TTTV", false, {3, 0, 1}}, {"TTTV", false, {2, 1, 1}},
        {"NGG", true, {1, 3, 3}},
    };
    uint64_t letters = 0;
    for (Record const & record : *records)
        letters += record.letters.size();
    size_t schemes = 0, withLows = 0;
    std::set<size_t> pieceCounts;
    for (Case const & c : cases)
    {
        GuideRules_s rules;
        rules.pam = c.pam;
        rules.pamAfter = c.pamAfter;
        rules.mismatches = c.limits.mismatches;
        rules.dnaBulges = c.limits.dna;
        rules.rnaBulges = c.limits.rna;
        unsigned const edits = c.limits.mismatches + c.limits.dna + c.limits.rna;
        std::map<size_t, std::vector<std::pair<std::string, std::string> > > byLength;
        for (auto const & guide : *guides)
            byLength[guide.second.size()].push_back(guide);
        for (auto const & group : byLength)
        {
            std::vector<std::string> expected;
            for (auto const & guide : group.second)
                for (std::string const & line :
                     scannedSites(*records, guide.first, guide.second, c.pam, c.pamAfter, c.limits))
                    expected.push_back(line);
            // The likeliest at each size, and at 3.1 Gbp the next likeliest too.
            std::vector<std::pair<uint64_t, PlannedScheme_s> > tried;
            for (uint64_t const genome : {letters, uint64_t(3100000000)})
            {
                std::vector<PlannedScheme_s> const planned = plannedSchemes(group.first, rules, genome);
                for (size_t i = 0; i < planned.size() && i < (genome == letters ? 1u : 2u); ++i)
                    tried.emplace_back(genome, planned[i]);
            }
            if (!tried.empty())
                tried.emplace_back(0, PlannedScheme_s{schemeOver(tried.front().second.scheme.pieces, rules, letters), 1});
            for (auto const & [genome, planned] : tried)
                {
                    SCOPED_TRACE(c.pam + " " + std::to_string(edits) + " edits, " + std::to_string(group.first) +
                                 " letters, " + std::to_string(planned.scheme.pieces.size()) + " pieces, genome " +
                                 std::to_string(genome));
                    EXPECT_TRUE(schemeCoversEveryEdit(planned.scheme, edits, c.limits.dna));
                    for (GuideSearchOrder_s const & search : planned.scheme.searches)
                        withLows += !search.lows.empty();
                    GuideSplit_s split;
                    split.scheme = planned.scheme;
                    EXPECT_EQ(siteRows(dir->file(schemes % 2 == 0 ? "both" : "shboth"), group.second, rules, split),
                              expected);
                    ++schemes;
                    pieceCounts.insert(planned.scheme.pieces.size());
                }
        }
    }
    EXPECT_GT(schemes, 50u);
    EXPECT_GT(withLows, 30u);
    EXPECT_EQ(pieceCounts, (std::set<size_t>{3, 4, 5}));
}

// For schemes of three, four and five pieces, a site for each search whose
// mismatches fall on the pieces as that search alone admits: the scheme
// finds them all, as the scan does; without that search, with the cap it
// needs lowered by one, or with the fewest edits it meets raised by one,
// that site is missed and the others still found.
TEST(Guides, EachSearchOfASchemeFindsSitesNoOtherAdmits)
{
    std::mt19937 rng(45);
    std::set<size_t> lowsRaised;  // piece counts with a fewest bound raised
    for (size_t const pieceCount : {3, 4, 5})
    {
        SCOPED_TRACE(std::to_string(pieceCount) + " pieces");
        GuideRules_s rules;
        rules.mismatches = 5;
        rules.pamAfter = pieceCount != 4;  // Cas12a's TTTV for four pieces
        rules.pam = rules.pamAfter ? "NGG" : "TTTV";
        std::string const guide = randomDna(rng, 20);
        std::vector<size_t> pieces(pieceCount, 20 / pieceCount);
        pieces.back() += 20 % pieceCount;
        GuideScheme_s const scheme = schemeOver(pieces, rules, 3100000000);
        ASSERT_EQ(scheme.pieces, pieces);
        ASSERT_TRUE(schemeCoversEveryEdit(scheme, 5));
        ASSERT_GE(scheme.searches.size(), 2u);
        std::vector<size_t> starts = {0};
        for (size_t const piece : pieces)
            starts.push_back(starts.back() + piece);
        // The searches that admit a way five mismatches or fewer fall on the pieces.
        auto const admittedBy = [&](GuideScheme_s const & tried, std::vector<unsigned> const & fall) {
            std::vector<size_t> admitting;
            for (size_t s = 0; s < tried.searches.size(); ++s)
            {
                GuideSearchOrder_s const & search = tried.searches[s];
                std::vector<size_t> const order = readOrder(pieceCount, search);
                unsigned total = 0;
                bool admits = true;
                for (size_t t = 0; t < order.size() && admits; ++t)
                {
                    total += fall[order[t]];
                    admits = total <= search.caps[t] && (search.lows.empty() || total >= search.lows[t]);
                }
                if (admits)
                    admitting.push_back(s);
            }
            return admitting;
        };
        // The first piece read where the fall's edits meet the search's fewest, or none.
        auto const meetsLow = [&](GuideSearchOrder_s const & search, std::vector<unsigned> const & fall) {
            std::vector<size_t> const order = readOrder(pieceCount, search);
            unsigned total = 0;
            for (size_t t = 0; t < order.size() && !search.lows.empty(); ++t)
                if ((total += fall[order[t]]) == search.lows[t] && total > 0)
                    return t;
            return order.size();
        };
        std::vector<std::vector<unsigned> > falls;
        std::vector<unsigned> fall(pieceCount, 0);
        auto const place = [&](auto const & self, size_t piece, unsigned left) -> void {
            if (piece + 1 == pieceCount)
            {
                fall[piece] = left;
                if (left <= pieces[piece] - 1)
                    falls.push_back(fall);
                return;
            }
            for (unsigned e = 0; e <= left && e + 1 <= pieces[piece]; ++e)
            {
                fall[piece] = e;
                self(self, piece + 1, left - e);
            }
        };
        for (unsigned total = 0; total <= 5; ++total)
            place(place, 0, total);
        // Each search's own fall: one of five that meets a fewest bound where there is one.
        std::vector<std::vector<unsigned> > only(scheme.searches.size());
        auto const rank = [&](size_t s, std::vector<unsigned> const & f) {
            unsigned const sum = std::accumulate(f.begin(), f.end(), 0u);
            return (sum == 5 ? 2 : 0) + (meetsLow(scheme.searches[s], f) < pieceCount ? 1 : 0);
        };
        for (auto const & f : falls)
        {
            std::vector<size_t> const admitting = admittedBy(scheme, f);
            ASSERT_FALSE(admitting.empty());
            if (admitting.size() == 1 && (only[admitting[0]].empty() || rank(admitting[0], f) > rank(admitting[0], only[admitting[0]])))
                only[admitting[0]] = f;
        }
        // Plant each such site, both strands in turn, in a random genome.
        TempDir dir;
        std::string genome = randomDna(rng, 4000);
        std::vector<size_t> planted;
        for (size_t s = 0; s < scheme.searches.size(); ++s)
        {
            if (only[s].empty())
                continue;  // a search every fall of which another admits too: dropped by the planner, never kept
            std::vector<size_t> mismatched;
            for (size_t q = 0; q < pieceCount; ++q)
            {
                std::vector<size_t> places;
                for (size_t x = starts[q]; x < starts[q + 1]; ++x)
                    places.push_back(x);
                std::shuffle(places.begin(), places.end(), rng);
                mismatched.insert(mismatched.end(), places.begin(), places.begin() + only[s][q]);
            }
            std::string const stretch = withMismatches(guide, mismatched, rules.pamAfter);
            std::string site = rules.pamAfter ? stretch + "AGG" : "TTTA" + stretch;
            if (s % 2 == 1)
                site = reverseComplementOf(site);
            genome.replace(100 + 120 * s, site.size(), site);
            planted.push_back(s);
        }
        EXPECT_EQ(planted.size(), scheme.searches.size());
        writeFile(dir.file("g.fa"), ">chr\n" + genome + "\n");
        ASSERT_EQ(run(vantuIndex() + " --reverse -f " + dir.file("g.fa") + " -i " + dir.file("idx")).status, 0);
        std::vector<std::pair<std::string, std::string> > const guides = {{"sg", guide}};
        std::vector<std::string> const expected =
            scannedSites({{"chr", genome, false}}, "sg", guide, rules.pam, rules.pamAfter, {5, 0, 0});
        ASSERT_GE(expected.size(), planted.size());
        GuideSplit_s whole;
        whole.scheme = scheme;
        EXPECT_EQ(siteRows(dir.file("idx"), guides, rules, whole), expected);
        for (size_t const s : planted)
        {
            // The site of search s: the one of the scan whose place it was planted at.
            std::string const at = "\tchr\t" + std::to_string(100 + 120 * s) + "\t";
            std::vector<std::string> without;
            for (std::string const & row : expected)
                if (row.find(at) == std::string::npos)
                    without.push_back(row);
            ASSERT_EQ(without.size() + 1, expected.size()) << at;
            GuideSplit_s dropped = whole;
            dropped.scheme.searches.erase(dropped.scheme.searches.begin() + static_cast<std::ptrdiff_t>(s));
            EXPECT_FALSE(schemeCoversEveryEdit(dropped.scheme, 5));
            EXPECT_EQ(siteRows(dir.file("idx"), guides, rules, dropped), without) << "search " << s << " dropped";
            // The first cap its fall meets exactly, lowered by one.
            GuideSplit_s lowered = whole;
            GuideSearchOrder_s & search = lowered.scheme.searches[s];
            std::vector<size_t> const order = readOrder(pieceCount, search);
            unsigned total = 0;
            bool capMet = false;
            for (size_t t = 0; t < order.size() && !capMet; ++t)
                if ((total += only[s][order[t]]) == search.caps[t] && total > 0)
                {
                    for (size_t u = 0; u <= t; ++u)
                        search.caps[u] = std::min(search.caps[u], total - 1);
                    capMet = true;
                }
            if (capMet)
            {
                EXPECT_EQ(siteRows(dir.file("idx"), guides, rules, lowered), without) << "search " << s << " capped lower";
            }
            // The fewest edits its fall meets, raised by one.
            size_t const low = meetsLow(whole.scheme.searches[s], only[s]);
            if (low < pieceCount)
            {
                GuideSplit_s raised = whole;
                std::vector<unsigned> & lows = raised.scheme.searches[s].lows;
                for (size_t u = low; u < pieceCount; ++u)
                    lows[u] = std::max(lows[u], lows[low] + 1);
                EXPECT_FALSE(schemeCoversEveryEdit(raised.scheme, 5));
                EXPECT_EQ(siteRows(dir.file("idx"), guides, rules, raised), without) << "search " << s << " fewest raised";
                lowsRaised.insert(pieceCount);
            }
        }
    }
    EXPECT_EQ(lowsRaised, (std::set<size_t>{3, 4, 5}));
}

// The backward-read text's table damaged: without sums, or with sums
// written anew (which then say the structures did not hold), the start
// refuses the index; with sums forged to say they held, the run may go
// through or stop, but every site it writes is a true one and a stop is
// one line. A table of the text read forward in its place has every
// count right: only matching both ways shows it.
TEST_F(GuideSites, DamagedReverseTableIsRefusedOrFindsOnlyTrueSites)
{
    auto const words = [](std::string const & suffix, std::string const & program) {
        return "python3 -c 'import struct, sys\n"
               "d = open(sys.argv[1], \"rb\").read()\n"
               "v = list(struct.unpack(\"<%dQ\" % (len(d) // 8), d))\n" +
               program + "\nopen(sys.argv[1], \"wb\").write(struct.pack(\"<%dQ\" % len(v), *v))' \"$I" + suffix +
               "\"";
    };
    std::vector<std::pair<std::string, std::string> > damages = {
        {"letters-changed", words(".rev.lf4.drv", "v[len(v) // 2 + 3] ^= 0x5555555555555555")},
        {"counts-before-each-letter", words(".rev.lf4.pst", "v[2] += 5")},
        {"sentinel-row", words(".rev.lf4.drp", "v[0] = 14600 + 7")},
        {"cut", "truncate -s 100 \"$I.rev.lf4.drv\""},
        {"random", "head -c $(stat -c %s \"$I.rev.lf4.drv\") /dev/urandom > r && mv r \"$I.rev.lf4.drv\""},
        {"the-text-read-forward", "for f in drp drs drv pst; do cp \"$I.lf4.$f\" \"$I.rev.lf4.$f\"; done"},
    };
    for (std::string const eighths : {"2", "4", "6"})
        for (std::string const word : {"1", "2", "5"})
            damages.push_back({"rank-block-" + eighths + "-eighths-word-" + word,
                               words(".rev.lf4.drv", "e = 8 * (len(v) // 64 * " + eighths + ") + " + word +
                                                         "\nv[e] = (v[e] + 2**40) % 2**64")});
    std::string const options = " --mismatches 3 --dna-bulges 1 --rna-bulges 1";
    std::set<std::string> expected;
    for (auto const & guide : *guides)
        for (std::string const & line : scannedSites(*records, guide.first, guide.second, "NGG", true, {3, 1, 1}))
            expected.insert(line);
    std::map<std::string, std::string> guideLetters(guides->begin(), guides->end());
    unsigned stopped = 0;
    for (auto const & damage : damages)
        for (std::string const sums : {"none", "new", "forged"})
        {
            SCOPED_TRACE(damage.first + ", sums " + sums);
            std::string const base = dir->file("damaged");
            std::string const both = dir->file("both");
            ASSERT_EQ(run("rm -f " + base + ".* && for f in " + both + ".*; do cp \"$f\" \"" + base + "${f#" + both +
                          "}\"; done && (cd " + dir->path() + " && I=" + base + " && " + damage.second + ") && rm " +
                          base + ".sums")
                          .status,
                      0);
            if (sums != "none")
            {
                ASSERT_TRUE(writeIndexChecksums(base));
            }
            if (sums == "forged")
            {
                ASSERT_EQ(run("sed -i '1s/.*/#xxh3-64 chunks checked/' " + base + ".sums").status, 0);
            }
            RunResult const found = run(vantuGuides() + " -q -i " + base + " -g " + dir->file("guides.fa") + options);
            ASSERT_TRUE(found.status == 0 || found.status == 1) << found.err;
            if (sums != "forged")
            {
                EXPECT_EQ(found.status, 1);
            }
            if (found.status == 1)
            {
                EXPECT_EQ(found.err, "vantu-guides: the index under " + base +
                                         " is damaged or incomplete; build it again with vantu-index\n");
                stopped += sums == "forged";
            }
            for (std::string const & row : rowsChecked(found.out, guideLetters))
                EXPECT_EQ(expected.count(row), 1u) << row;
        }
    // Most forged damages show in what the walks read.
    EXPECT_GT(stopped, damages.size() / 2) << stopped << " of " << damages.size() << " forged damages stopped the search";
}

// The check of every located string against the table of every state, on
// short guides and sites of related letters (N among them) under limits of
// every kind: the same answer each time, both answers often.
TEST(Guides, LocatedStringCheckAgreesWithTheAlignmentTable)
{
    std::mt19937 rng(45);
    size_t agreed[2] = {0, 0};
    for (int trial = 0; trial < 20000; ++trial)
    {
        GuideRules_s rules;
        rules.mismatches = static_cast<unsigned>(rng() % 4);
        rules.dnaBulges = static_cast<unsigned>(rng() % 4);
        rules.rnaBulges = static_cast<unsigned>(rng() % 4);
        std::string const guide = randomDna(rng, 1 + rng() % 10);
        // The guide with a few edits of each kind, cut or lengthened at its far end.
        std::string site = guide;
        for (unsigned e = rng() % 7; e > 0 && !site.empty(); --e)
        {
            size_t const at = rng() % site.size();
            switch (rng() % 4)
            {
            case 0: site[at] = "ACGTN"[rng() % 5]; break;
            case 1: site.insert(at, 1, "ACGT"[rng() % 4]); break;
            case 2: site.erase(at, 1); break;
            default: site.resize(site.size() - std::min<size_t>(site.size(), rng() % 3)); break;
            }
        }
        site += randomDna(rng, rng() % 3);
        SiteAlignment_s alignment;
        bool const table = alignNextToPam(alignment, guide, site, rules);
        ASSERT_EQ(alignsNextToPam(guide, site, rules), table)
            << guide << " " << site << " " << rules.mismatches << rules.dnaBulges << rules.rnaBulges;
        ++agreed[table];
    }
    EXPECT_GT(agreed[0], 2000u);
    EXPECT_GT(agreed[1], 2000u);
}

// Sites whose edits fill both walks' caps, with an RNA bulge in a pair of
// equal guide letters where the walk from the PAM stops counting: the
// bulge may stand at either letter, one inside the cap and one outside,
// and the site must still be found, on both strands.
TEST(Guides, BulgeInAPairAtTheCapsBoundaryIsFound)
{
    TempDir dir;
    std::mt19937 rng(77);
    // Outward from the PAM: letters 10 and 11 the same, their neighbours other.
    std::string const outward = "CTGACTGTCAAGTCAGTCGT";
    std::string guide(outward.rbegin(), outward.rend());
    // Letters 1 to 10: two mismatches and a DNA bulge; 12 to 20: one mismatch.
    std::string site = outward;
    site.erase(10, 1);  // the RNA bulge
    site[15] = site[15] == 'A' ? 'C' : 'A';
    site[6] = site[6] == 'A' ? 'C' : 'A';
    site[1] = site[1] == 'A' ? 'C' : 'A';
    site.insert(4, 1, site[3] == 'G' || site[4] == 'G' ? 'T' : 'G');
    std::string const plus = std::string(site.rbegin(), site.rend()) + "TGG";
    std::vector<Record> records = {{"chr", randomDna(rng, 14000), false}};
    records[0].letters.replace(3000, plus.size(), plus);
    records[0].letters.replace(9000, plus.size(), reverseComplementOf(plus));
    writeFile(dir.file("g.fa"), ">chr\n" + records[0].letters + "\n");
    writeFile(dir.file("guide.fa"), ">sg\n" + guide + "\n");
    ASSERT_EQ(run(vantuIndex() + " --reverse -f " + dir.file("g.fa") + " -i " + dir.file("idx")).status, 0);
    std::vector<std::string> const expected = scannedSites(records, "sg", guide, "NGG", true, {3, 1, 1});
    ASSERT_GE(expected.size(), 2u);
    RunResult const found = run(vantuGuides() + " -q -i " + dir.file("idx") + " -g " + dir.file("guide.fa") +
                                " --mismatches 3 --dna-bulges 1 --rna-bulges 1");
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(rowsChecked(found.out, {{"sg", guide}}), expected);
}

// One small genome written out: a site of each kind, across the circular
// record's origin too; TSV, BED and summary as they are written.
TEST(Guides, FixtureWrittenAsTsvBedAndSummary)
{
    TempDir dir;
    writeFile(dir.file("g.fa"),
              ">chr1 test\nTTTTTGACGCATAAAGATGAGACGCAGGTTTTTTTTTTCCGGCGTCTCATCTTTATGCATCAAAAAAAAAAGACGCATAAATGATGAGA"
              "CGCTGGGTTTTTTTT\n>plasmid circular=true\nGACGCTGGCCCCCGACGCATAAAGAGAGACGCGGGCCCCCCCCGACGCATAAAGATGA\n");
    writeFile(dir.file("guides.fa"), ">sg1 some guide\nGACGCATAAAGATGAGACGC\n>sg2\nTTTTTTTTTTTTTTTTTTTT\n");
    ASSERT_EQ(run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("idx")).status, 0);
    std::string const search = vantuGuides() + " -i " + dir.file("idx") + " -g " + dir.file("guides.fa") +
                               " --mismatches 2 --dna-bulges 1 --rna-bulges 1";
    RunResult const tsv = run(search + " -o " + dir.file("sites.tsv") + " --summary " + dir.file("summary.tsv"));
    EXPECT_EQ(tsv.status, 0) << tsv.err;
    EXPECT_EQ(tsv.out, "");
    EXPECT_EQ(tsv.err.rfind("vantu-guides: 2 guides searched, 5 sites written in ", 0), 0u) << tsv.err;
    EXPECT_EQ(readFile(dir.file("sites.tsv")),
              "#guide\trecord\tstart\tend\tstrand\tpam\tmismatches\tdna_bulges\trna_bulges\tguide_aligned\tsite_aligned\t"
              "cfd\tmit\ton_target\n"
              "sg1\tchr1\t5\t28\t+\tAGG\t0\t0\t0\tGACGCATAAAGATGAGACGC\tGACGCATAAAGATGAGACGC\t1.000000\t1.000000\t1\n"
              // rC:dA at position 3: 0.6875 in the table; MIT 1 - 0.014
              "sg1\tchr1\t38\t61\t-\tCGG\t1\t0\t0\tGACGCATAAAGATGAGACGC\tGAtGCATAAAGATGAGACGC\t0.687500\t0.986000\t0\n"
              "sg1\tchr1\t71\t95\t+\tTGG\t0\t1\t0\tGACGCATAAA-GATGAGACGC\tGACGCATAAATGATGAGACGC\t.\t.\t0\n"
              "sg1\tplasmid\t13\t35\t+\tGGG\t0\t0\t1\tGACGCATAAAGATGAGACGC\tGACGCATAAAGA-GAGACGC\t.\t.\t0\n"
              "sg1\tplasmid\t43\t66\t+\tTGG\t0\t0\t0\tGACGCATAAAGATGAGACGC\tGACGCATAAAGATGAGACGC\t1.000000\t1.000000\t0\n");
    // Specificities over the scored off-target sites, the own one left
    // out: MIT 100 / (1 + 0.986 + 1), CFD 100 / (1 + 0.6875 + 1).
    EXPECT_EQ(readFile(dir.file("summary.tsv")),
              "#guide\tsites\tedits_0\tedits_1\tedits_2\tedits_3\tedits_4\twith_bulges\tmit_specificity\tcfd_specificity\n"
              "sg1\t5\t2\t3\t0\t0\t0\t2\t33.49\t37.21\n"
              "sg2\t0\t0\t0\t0\t0\t0\t0\t100.00\t100.00\n");
    RunResult const bed = run(search + " -q -o " + dir.file("sites.bed"));
    EXPECT_EQ(bed.status, 0) << bed.err;
    EXPECT_EQ(bed.err, "");
    EXPECT_EQ(readFile(dir.file("sites.bed")), "chr1\t5\t28\tsg1\t0\t+\n"
                                               "chr1\t38\t61\tsg1\t1\t-\n"
                                               "chr1\t71\t95\tsg1\t1\t+\n"
                                               "plasmid\t13\t35\tsg1\t1\t+\n"
                                               "plasmid\t43\t58\tsg1\t0\t+\n"
                                               "plasmid\t0\t8\tsg1\t0\t+\n");
    // More guides than a batch searches at once: every one in its place.
    std::string many, expected = "#guide\trecord\tstart\tend\tstrand\tpam\tmismatches\tdna_bulges\trna_bulges\t"
                                  "guide_aligned\tsite_aligned\tcfd\tmit\ton_target\n";
    for (int g = 0; g < 2100; ++g)
    {
        std::string const name = "copy" + std::to_string(g);
        many += ">" + name + "\nGACGCATAAAGATGAGACGC\n";
        expected += name + "\tchr1\t5\t28\t+\tAGG\t0\t0\t0\tGACGCATAAAGATGAGACGC\tGACGCATAAAGATGAGACGC\t1.000000\t1.000000\t1\n" +
                    name + "\tplasmid\t43\t66\t+\tTGG\t0\t0\t0\tGACGCATAAAGATGAGACGC\tGACGCATAAAGATGAGACGC\t1.000000\t1.000000\t0\n";
    }
    writeFile(dir.file("many.fa"), many);
    RunResult const batches = run(vantuGuides() + " -q -t 3 --mismatches 0 -i " + dir.file("idx") + " -g " +
                                  dir.file("many.fa"));
    EXPECT_EQ(batches.status, 0) << batches.err;
    EXPECT_TRUE(batches.out == expected) << batches.out.substr(0, 2000);

    // Read back by a BED reader: every line within its record.
    RunResult const merged = run("(command -v bedtools > /dev/null || exit 77; printf 'chr1\\t103\\nplasmid\\t58\\n' > " +
                                 dir.file("g.genome") + " && bedtools sort -g " + dir.file("g.genome") + " -i " +
                                 dir.file("sites.bed") + " | bedtools merge -i - | wc -l)");
    if (merged.status != 77)
    {
        EXPECT_EQ(merged.out, "6\n") << merged.err;
    }
}

// Guides and PAMs it refuses, each with one line and status 1, no output written.
TEST(Guides, RefusedInputs)
{
    TempDir dir;
    writeFile(dir.file("g.fa"), ">chr1\n" + std::string(200, 'A') + "\n");
    ASSERT_EQ(run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("idx")).status, 0);
    struct Refused
    {
        std::string guides, options, message;
    };
    std::string const file = dir.file("guides.fa");
    std::vector<Refused> const refused = {
        {">ok\nACGTACGTACGTACGTACGT\n>bad one\nACGTNCGTACGTACGTACGT\n", "",
         "vantu-guides: guide bad: letter 5, 'N', is not A, C, G, T or U\n"},
        {">a\nACGTACGTACGTACGTACGT\n>b\nACGTACGTACGTACGTACGA\n>a\nACGTACGTACGTACGTACGC\n", "",
         "vantu-guides: guide a is given twice (records 1 and 3 of " + file +
             "); the rows and the summary tell guides apart by name\n"},
        {">ok\nACGTACGTACGTACGTACGT\n", "--alt-pams NAG,NX",
         "vantu-guides: --alt-pams NAG,NX: NX: letter 2 of the PAM, 'X', is not an IUPAC nucleotide code (see "
         "vantu-guides --help)\n"},
        {">ok\nACGTACGTACGTACGTACGT\n", "--alt-pams NAGG",
         "vantu-guides: --alt-pams NAGG: an alternative PAM has as many letters as the PAM, 3 (see vantu-guides "
         "--help)\n"},
        {">ok\nACGTACGTACGTACGTACGT\n", "--region chr1:1-100",
         "vantu-guides: -g searches guides, --targets and --region design them: give one or the other (see "
         "vantu-guides --help)\n"},
        {">ok\nACGTACGTACGTACGTACGT\n", "--sites x.tsv",
         "vantu-guides: --sites is for design (--targets, --region); with -g the sites are the output (see "
         "vantu-guides --help)\n"},
        {"", "", "vantu-guides: no guides in " + file + "\n"},
        {">short\nACGTACGTACGT\n", "", "vantu-guides: guide short has 12 letters; guides have 16 to 30\n"},
        {">long\n" + std::string(31, 'A') + "\n", "", "vantu-guides: guide long has 31 letters; guides have 16 to 30\n"},
        {">ok\nACGTACGTACGTACGTACGT\n", "--pam NGX",
         "vantu-guides: --pam NGX: letter 3 of the PAM, 'X', is not an IUPAC nucleotide code (see vantu-guides "
         "--help)\n"},
        {">ok\nACGTACGTACGTACGTACGT\n", "--pam-side 4",
         "vantu-guides: --pam-side takes 3 or 5, not '4' (see vantu-guides --help)\n"},
        {">ok\nACGTACGTACGTACGTACGT\n", "--mismatches 9",
         "vantu-guides: --mismatches takes a whole number from 0 to 8, not '9' (see vantu-guides --help)\n"},
        {">ok\nAAAAAAAAAAAAAAAAAAAA\n", "--pam NNN --max-sites 3",
         "vantu-guides: guide ok has more than 3 sites; allow fewer mismatches or bulges, or give a larger "
         "--max-sites\n"},
    };
    for (Refused const & r : refused)
    {
        SCOPED_TRACE(r.message);
        writeFile(file, r.guides);
        RunResult const found = run(vantuGuides() + " -i " + dir.file("idx") + " -g " + file + " " + r.options +
                                    " -o " + dir.file("out.tsv"));
        EXPECT_EQ(found.status, 1);
        EXPECT_EQ(found.err, r.message);
        EXPECT_FALSE(std::ifstream(dir.file("out.tsv")).good());
    }
}

namespace {

std::vector<std::string> fieldsOf(std::string const & line)
{
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
        fields.push_back(field);
    return fields;
}

std::vector<std::string> dataLines(std::string const & text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// The stretch of a site without bulges next to a 3' PAM, read on its strand.
std::string stretchOf(std::vector<Record> const & records, std::string const & recordName, int64_t start, char strand,
                      size_t guideLength, size_t pamLength)
{
    Record const & record = *std::find_if(records.begin(), records.end(), [&](Record const & r) { return r.name == recordName; });
    int64_t const length = static_cast<int64_t>(record.letters.size());
    int64_t const from = strand == '+' ? start : start + static_cast<int64_t>(pamLength);
    std::string letters;
    for (int64_t i = 0; i < static_cast<int64_t>(guideLength); ++i)
        letters += record.letters[static_cast<size_t>((from + i) % length)];
    return strand == '+' ? letters : reverseComplementOf(letters);
}

// The scan's sites of a guide with the scores of the published files, its
// own site the first exact one next to ownPam (or the one at ownStart and
// ownStrand): its off-target counts by edits and specificities.
struct Oracle
{
    std::vector<std::string> lines;  // as scannedSites gives them
    std::vector<uint64_t> byEdits;
    uint64_t offTargets = 0;
    double mitSum = 0, cfdSum = 0;
};

Oracle oracleOf(std::vector<Record> const & records, std::string const & name, std::string const & guide,
                std::vector<std::string> const & pams, unsigned mismatches, std::string const & ownPam,
                int64_t ownStart = -1, char ownStrand = '+')
{
    std::map<std::string, size_t> recordIndex;
    for (size_t i = 0; i < records.size(); ++i)
        recordIndex[records[i].name] = i;
    std::vector<std::pair<std::tuple<size_t, int64_t, char, int64_t>, std::string> > sorted;
    for (std::string const & pam : pams)
        for (std::string const & line : scannedSites(records, name, guide, pam, true, {mismatches, 0, 0}))
        {
            std::vector<std::string> const f = fieldsOf(line);
            int64_t const start = std::stoll(f[2]), end = std::stoll(f[3]);
            int64_t const pamStart = f[4] == "+" ? end - static_cast<int64_t>(pam.size()) : start;
            sorted.push_back({{recordIndex.at(f[1]), start, f[4][0], pamStart}, line});
        }
    std::sort(sorted.begin(), sorted.end());
    Oracle oracle;
    oracle.byEdits.assign(mismatches + 1, 0);
    bool ownSeen = false;
    for (auto const & entry : sorted)
    {
        std::vector<std::string> const f = fieldsOf(entry.second);
        oracle.lines.push_back(entry.second);
        unsigned const edits = static_cast<unsigned>(std::stoul(f[6]));
        bool const own = ownStart >= 0 ? std::stoll(f[2]) == ownStart && f[4][0] == ownStrand && edits == 0
                                       : !ownSeen && edits == 0 && pamTakes(ownPam, f[5]);
        if (own)
        {
            ownSeen = true;
            continue;
        }
        ++oracle.offTargets;
        ++oracle.byEdits[edits];
        if (guide.size() == 20)
        {
            std::string const site = stretchOf(records, f[1], std::stoll(f[2]), f[4][0], guide.size(), f[5].size());
            oracle.cfdSum += independent::cfd(guide, site, f[5]);
            oracle.mitSum += independent::mit(guide, site);
        }
    }
    return oracle;
}

}  // namespace

// --alt-pams: the sites next to each PAM the scan finds, no other, the CFD
// PAM factor of each, the own site next to --pam; the summary's
// specificities as the scan's sites score them, the own site left out.
TEST_F(GuideSites, AlternativePamSitesAndSpecificitiesAreTheScans)
{
    std::map<std::string, std::string> guideLetters(guides->begin(), guides->end());
    struct Case
    {
        std::string alternatives;
        std::vector<std::string> pams;
        unsigned mismatches;
    };
    size_t alternativeRows = 0;
    for (Case const & c : std::vector<Case>{{"", {"NGG"}, 3}, {"NAG,NGA", {"NGG", "NAG", "NGA"}, 3}, {"NAG", {"NGG", "NAG"}, 4},
                                            // The walk's PAM is NRR: the planted TAG sites must go.
                                            {"TAA,CGA", {"NGG", "TAA", "CGA"}, 4}})
    {
        std::string const options = " --mismatches " + std::to_string(c.mismatches) +
                                    (c.alternatives.empty() ? "" : " --alt-pams " + c.alternatives);
        SCOPED_TRACE(options);
        std::string const summary = dir->file("summary.tsv");
        RunResult const found = run(vantuGuides() + " -q -i " + dir->file("both") + " -g " + dir->file("guides.fa") +
                                    options + " --summary " + summary);
        ASSERT_EQ(found.status, 0) << found.err;
        std::vector<std::string> rows = rowsChecked(found.out, guideLetters);
        std::vector<std::string> const summaryLines = dataLines(readFile(summary));
        ASSERT_EQ(summaryLines.size(), guides->size());
        std::vector<std::string> expected;
        for (size_t g = 0; g < guides->size(); ++g)
        {
            auto const & guide = (*guides)[g];
            Oracle const oracle = oracleOf(*records, guide.first, guide.second, c.pams, c.mismatches, "NGG");
            expected.insert(expected.end(), oracle.lines.begin(), oracle.lines.end());
            std::vector<std::string> const f = fieldsOf(summaryLines[g]);
            ASSERT_EQ(f.size(), c.mismatches + 6u) << summaryLines[g];
            EXPECT_EQ(f[0], guide.first);
            if (guide.second.size() != 20)
            {
                EXPECT_EQ(f[f.size() - 2] + f.back(), "..") << summaryLines[g];
                continue;
            }
            EXPECT_NEAR(std::stod(f[f.size() - 2]), 100 / (1 + oracle.mitSum), 0.0051) << summaryLines[g];
            EXPECT_NEAR(std::stod(f.back()), 100 / (1 + oracle.cfdSum), 0.0051) << summaryLines[g];
        }
        for (std::string const & row : rows)
            alternativeRows += fieldsOf(row)[5].substr(1) != "GG";
        std::sort(rows.begin(), rows.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows, expected);
    }
    EXPECT_GT(alternativeRows, 10u);
}

// Design on targets at a record's start, over an N run and at a record's
// end: every candidate of the targets' PAMs, each row's counts and
// specificities as the scan's sites give them, ranked within its target;
// the sites file the scan's sites of each candidate, its own marked.
// The guide search on several threads under a cancel flag (the Python
// module's Ctrl-C): polled by the calling thread, the sites unchanged while
// it stays down; once raised, by the caller's listener or before the search
// by another thread, SearchCancelled from the caller after every helper has
// ended its guide (a helper that threw would end the process).
TEST_F(GuideSites, CancelFlagStopsTheGuideSearchOnEveryThread)
{
    GuideIndex_s opened;
    openGuideIndex(opened, dir->file("shboth"));
    GuideSearch_s search;
    search.rules.mismatches = 4;
    search.rules.dnaBulges = search.rules.rnaBulges = 1;
    search.alternatives = {"NAG"};
    std::vector<std::string> letters;
    for (int copy = 0; copy < 4; ++copy)
        for (auto const & guide : *guides)
            letters.push_back(guide.second);
    auto const sitesOf = [](std::vector<GuideResult_s> const & results) {
        std::vector<std::string> rows;
        for (size_t g = 0; g < results.size(); ++g)
            for (GuideSite_s const & site : results[g].sites)
                rows.push_back(std::to_string(g) + ' ' + std::to_string(site.record) + ' ' +
                               std::to_string(site.start) + site.strand + site.pam + ' ' +
                               std::to_string(site.edits()));
        return rows;
    };
    std::vector<GuideResult_s> plain;
    searchGuides(plain, letters, search, opened, 3);
    ASSERT_GT(sitesOf(plain).size(), letters.size());
    // A flag whose listener (called on this thread) counts its calls and raises it at the one given.
    unsigned listened = 0, raiseAt = 0;
    std::function<void()> raise;
    CancelFlag flag([&]() {
        if (++listened == raiseAt)
            raise();
    });
    raise = [&]() { flag.raise(); };
    search.rules.cancel = &flag;
    std::vector<GuideResult_s> flagged;
    searchGuides(flagged, letters, search, opened, 3);
    EXPECT_EQ(sitesOf(flagged), sitesOf(plain));
    ASSERT_GT(listened, 1u) << "the calling thread never polled the flag";
    for (unsigned const at : {1u, 2u})
    {
        CancelFlag raised([&]() {
            if (++listened == raiseAt)
                raise();
        });
        listened = 0;
        raiseAt = at;
        raise = [&]() { raised.raise(); };
        search.rules.cancel = &raised;
        std::vector<GuideResult_s> stopped;
        EXPECT_THROW(searchGuides(stopped, letters, search, opened, 3), SearchCancelled) << "raised at " << at;
        EXPECT_GE(listened, at);
    }
    CancelFlag before;  // raised by another thread: no thread listens
    before.raise();
    search.rules.cancel = &before;
    std::vector<GuideResult_s> none;
    EXPECT_THROW(searchGuides(none, letters, search, opened, 3), SearchCancelled);
}

TEST_F(GuideSites, DesignedCandidatesAreRankedByTheScansSites)
{
    std::string const bed = dir->file("targets.bed");
    writeFile(bed, "chrA\t0\t260\tedge\nchrA\t2950\t3200\tnrun\nchrB\t4700\t5000\n");
    std::string const rows = dir->file("candidates.tsv"), sites = dir->file("sites.tsv");
    RunResult const designed = run(vantuGuides() + " -q -t 2 -i " + dir->file("both") + " --targets " + bed +
                                   " --region plasmid:2401-2600 --mismatches 4 -o " + rows + " --sites " + sites);
    ASSERT_EQ(designed.status, 0) << designed.err;
    struct Target
    {
        std::string name, record;
        int64_t start, end;
    };
    std::vector<Target> const targets = {{"edge", "chrA", 0, 260}, {"nrun", "chrA", 2950, 3200},
                                         {"chrB:4701-5000", "chrB", 4700, 5000}, {"plasmid:2401-2600", "plasmid", 2400, 2600}};
    std::map<std::string, Record const *> byName;
    for (Record const & record : *records)
        byName[record.name] = &record;
    // The candidates by a scan of the targets' NGG and CCN.
    std::set<std::string> expectedNames;
    for (Target const & t : targets)
    {
        std::string const & letters = byName.at(t.record)->letters;
        for (int64_t q = t.start; q + 3 <= t.end; ++q)
        {
            if (letters.substr(static_cast<size_t>(q + 1), 2) == "GG" && q - 20 >= t.start &&
                letters.substr(static_cast<size_t>(q - 20), 20).find('N') == std::string::npos)
                expectedNames.insert(t.name + ":" + std::to_string(q - 20) + ":+");
            if (letters.substr(static_cast<size_t>(q), 2) == "CC" && q + 23 <= t.end &&
                letters.substr(static_cast<size_t>(q + 3), 20).find('N') == std::string::npos)
                expectedNames.insert(t.name + ":" + std::to_string(q) + ":-");
        }
    }
    std::vector<std::string> const lines = dataLines(readFile(rows));
    std::set<std::string> names;
    std::map<std::string, std::string> candidateLetters;
    std::vector<std::string> expectedSites;
    size_t target = 0, scored = 0;
    std::tuple<double, double, uint64_t, int64_t, char> previous{};
    for (size_t i = 0; i < lines.size(); ++i)
    {
        std::vector<std::string> const f = fieldsOf(lines[i]);
        ASSERT_EQ(f.size(), 18u) << lines[i];
        SCOPED_TRACE(lines[i]);
        names.insert(f[0]);
        std::string const & sequence = f[6];
        int64_t const start = std::stoll(f[2]);
        char const strand = f[4][0];
        candidateLetters[f[0]] = sequence;
        EXPECT_EQ(stretchOf(*records, f[1], start, strand, 20, 3), sequence);
        EXPECT_EQ(f[7], std::to_string(strand == '+' ? start + 17 : start + 6));
        Oracle const oracle = oracleOf(*records, f[0], sequence, {"NGG"}, 4, "NGG", start, strand);
        std::string counts;
        for (uint64_t const count : oracle.byEdits)
            counts += std::to_string(count) + " ";
        EXPECT_EQ(f[9] + " " + f[10] + " " + f[11] + " " + f[12] + " " + f[13] + " " + f[14], counts + std::to_string(oracle.offTargets));
        double const mit = 100 / (1 + oracle.mitSum), cfd = 100 / (1 + oracle.cfdSum);
        EXPECT_NEAR(std::stod(f[15]), mit, 0.0051);
        EXPECT_NEAR(std::stod(f[16]), cfd, 0.0051);
        scored += oracle.offTargets > 0;
        double const gc = static_cast<double>(std::count_if(sequence.begin(), sequence.end(),
                                                            [](char x) { return x == 'G' || x == 'C'; })) / 20;
        EXPECT_NEAR(std::stod(f[8]), gc, 0.0051);
        std::string flags = sequence.find("TTTT") != std::string::npos ? "polyT," : "";
        flags += gc < 0.2 ? "gc_low," : gc > 0.8 ? "gc_high," : "";
        flags += oracle.byEdits[0] > 0 ? "multiple_exact," : "";
        EXPECT_EQ(f[17] + ",", flags.empty() ? ".," : flags);
        // Ranked within its target: CFD, then MIT specificity, then fewer
        // off-target sites, then place; targets in their order.
        while (target < targets.size() && f[0].rfind(targets[target].name + ":", 0) != 0)
            ++target, previous = {};
        ASSERT_LT(target, targets.size());
        std::tuple<double, double, uint64_t, int64_t, char> const key{-cfd, -mit, oracle.offTargets, start, strand};
        if (i > 0 && fieldsOf(lines[i - 1])[0].rfind(targets[target].name + ":", 0) == 0)
        {
            EXPECT_LT(previous, key);
        }
        previous = key;
        expectedSites.insert(expectedSites.end(), oracle.lines.begin(), oracle.lines.end());
    }
    EXPECT_EQ(names, expectedNames);
    EXPECT_GT(scored, 3u) << scored << " of " << lines.size();
    // The sites file, candidate after candidate in the targets' order; one own site each.
    std::vector<std::string> const siteLines = dataLines(readFile(sites));
    std::map<std::string, int> own;
    for (std::string const & line : siteLines)
    {
        std::vector<std::string> const f = fieldsOf(line);
        if (f.size() == 14 && f[13] == "1")
        {
            ++own[f[0]];
            EXPECT_EQ(f[0], targets[0].name == "" ? "" : f[0].substr(0, f[0].rfind(':', f[0].rfind(':') - 1)) + ":" + f[2] + ":" + f[4]);
        }
    }
    EXPECT_EQ(own.size(), names.size());
    EXPECT_TRUE(std::all_of(own.begin(), own.end(), [](auto const & entry) { return entry.second == 1; }));
    std::vector<std::string> siteRows = rowsChecked(readFile(sites), candidateLetters, true, "NGG", false);
    std::sort(siteRows.begin(), siteRows.end());
    std::sort(expectedSites.begin(), expectedSites.end());
    EXPECT_EQ(siteRows, expectedSites);
}

// A candidate in a repeat of 40 exact copies: with --max-off-targets
// below that, flagged repetitive, ranked last in its target and never
// refused; with room enough, all of its copies counted.
TEST(Guides, MaxOffTargetsFlagsARepeatAndRanksItLast)
{
    TempDir dir;
    std::mt19937 rng(4040);
    std::string const copy = "GATCGTAGCTAGGCTAACGT" + std::string("TGG");
    std::vector<Record> records = {{"chr", randomDna(rng, 30000), false}};
    for (int c = 0; c < 40; ++c)
        records[0].letters.replace(static_cast<size_t>(1000 + 700 * c), copy.size(),
                                   c % 2 ? reverseComplementOf(copy) : copy);
    writeFile(dir.file("g.fa"), ">chr\n" + records[0].letters + "\n");
    ASSERT_EQ(run(vantuIndex() + " --reverse -f " + dir.file("g.fa") + " -i " + dir.file("idx")).status, 0);
    Oracle const oracle = oracleOf(records, "r", copy.substr(0, 20), {"NGG"}, 3, "NGG", 1000, '+');
    ASSERT_GE(oracle.byEdits[0], 39u);
    for (uint64_t const most : {10, 100})
    {
        SCOPED_TRACE(most);
        RunResult const designed = run(vantuGuides() + " -q -i " + dir.file("idx") +
                                       " --region chr:981-1050 --mismatches 3 --max-off-targets " + std::to_string(most));
        ASSERT_EQ(designed.status, 0) << designed.err;
        std::vector<std::string> const lines = dataLines(designed.out);
        ASSERT_GT(lines.size(), 2u);
        std::string const repeat = "chr:981-1050:1000:+";
        auto const at = std::find_if(lines.begin(), lines.end(), [&](std::string const & line) { return fieldsOf(line)[0] == repeat; });
        ASSERT_NE(at, lines.end()) << designed.out;
        std::vector<std::string> const f = fieldsOf(*at);
        if (most < oracle.offTargets)
        {
            EXPECT_EQ(f.back(), "multiple_exact,repetitive");
            EXPECT_LE(std::stoull(f[13]), most);
            EXPECT_EQ(at + 1, lines.end());
            for (auto other = lines.begin(); other != at; ++other)
                EXPECT_EQ(fieldsOf(*other).back().find("repetitive"), std::string::npos) << *other;
        }
        else
        {
            EXPECT_EQ(f.back(), "multiple_exact");
            EXPECT_EQ(f[9], std::to_string(oracle.byEdits[0]));
            EXPECT_EQ(f[13], std::to_string(oracle.offTargets));
            EXPECT_NEAR(std::stod(f[15]), 100 / (1 + oracle.cfdSum), 0.0051);
        }
    }
}

// Guides written with U are read as DNA; a guide that still holds its PAM
// is named in a warning and searched as given; targets the design refuses.
TEST(Guides, GuideInputTrapsAndDesignRefusals)
{
    TempDir dir;
    std::mt19937 rng(8);
    std::string genome = randomDna(rng, 3000);
    std::string const guide = "GACGCATAAAGATGAGACGC";
    genome.replace(1000, 23, guide + "AGG");
    writeFile(dir.file("g.fa"), ">chr1\n" + genome + "\n");
    ASSERT_EQ(run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("idx")).status, 0);
    std::string rna = guide;
    std::replace(rna.begin(), rna.end(), 'T', 'U');
    writeFile(dir.file("dna.fa"), ">sg\n" + guide + "\n");
    writeFile(dir.file("rna.fa"), ">sg\n" + rna + "\n");
    RunResult const asDna = run(vantuGuides() + " -q -i " + dir.file("idx") + " -g " + dir.file("dna.fa"));
    RunResult const asRna = run(vantuGuides() + " -q -i " + dir.file("idx") + " -g " + dir.file("rna.fa"));
    EXPECT_EQ(asRna.status, 0) << asRna.err;
    EXPECT_EQ(asRna.out, asDna.out);
    EXPECT_EQ(dataLines(asDna.out).size(), 1u);
    writeFile(dir.file("held.fa"), ">withpam\n" + guide + "AGG\n>other\n" + guide.substr(0, 18) + "TTAGG\n>gg\n" +
                                       guide.substr(0, 18) + "GG\n");
    RunResult const held = run(vantuGuides() + " -q -i " + dir.file("idx") + " -g " + dir.file("held.fa"));
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(held.err, "vantu-guides: warning: guide withpam has 23 letters and ends with AGG, a PAM: guides are "
                        "written without their PAM (searched as given)\n"
                        "vantu-guides: warning: guide other has 23 letters and ends with AGG, a PAM: guides are "
                        "written without their PAM (searched as given)\n");
    struct Refused
    {
        std::string options, message;
    };
    writeFile(dir.file("empty.bed"), "# nothing\n");
    writeFile(dir.file("twice.bed"), "chr1\t0\t100\tx\nchr1\t200\t300\tx\n");
    for (Refused const & r : std::vector<Refused>{
             {"--targets " + dir.file("empty.bed"), "no targets in " + dir.file("empty.bed")},
             {"--targets " + dir.file("twice.bed"), "target x is given twice; candidates are named after their target"},
             {"--region chr1:1-3001", "--region chr1:1-3001: 0 to 3001 is no stretch of record chr1 (3000 letters)"},
             {"--region chr1:1-300 --format bed", "design writes TSV: candidates to -o, sites to --sites (see vantu-guides --help)"},
             {"--region chr1:1-300 --max-sites 5",
              "design bounds each candidate with --max-off-targets, not --max-sites (see vantu-guides --help)"},
             {"--targets " + dir.file("none.bed"), "cannot open the targets " + dir.file("none.bed") + ": No such file or directory"},
         })
    {
        RunResult const refused = run(vantuGuides() + " -i " + dir.file("idx") + " " + r.options + " -o " + dir.file("out.tsv"));
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "vantu-guides: " + r.message + "\n");
        EXPECT_FALSE(std::ifstream(dir.file("out.tsv")).good());
    }
}

// --copy-index: the forward and backward-read rank blocks and the marks of
// the sampled rows copied out of the page cache (their mappings then name
// no file) give the rows the mapped index gives: K-12 with bulges and
// without, on threads, and a sharded index, whose shards are all copied.
TEST(Guides, CopiedIndexGivesTheMappedRows)
{
    TempDir dir;
    std::string const base = dir.file("k12");
    RunResult const built =
        run(vantuIndex() + " --reverse -f " + std::string(VANTU_DATA_DIR) + "/ecoli-k12-mg1655.fasta.gz -i " + base);
    ASSERT_EQ(built.status, 0) << built.err;

    OpenedIndex_s copied;
    openIndex(copied, base, true);
    ASSERT_TRUE(copied.hasReverse);
    void const * const forward = seqan::begin(seqan::indexLF(copied.index).bwt.blocks, seqan::Standard());
    void const * const backward = seqan::begin(copied.reverse.bwt.blocks, seqan::Standard());
    namespace fs = std::filesystem;
    EXPECT_EQ(randomReadBytes(copied),
              fs::file_size(base + ".lf4.drv") + fs::file_size(base + ".rev.lf4.drv") + fs::file_size(base + ".sa.ind"));
    EXPECT_EQ(mappingAt(backward), "r--p " + base + ".rev.lf4.drv");
    ASSERT_TRUE(copyRandomReadTables(copied, 2));
    EXPECT_EQ(mappingAt(forward), "r--p ");
    EXPECT_EQ(mappingAt(backward), "r--p ");

    // --collapse-index: the page cache under the same tables in 2 MB pages,
    // the mappings still the files', wherever the kernel collapses.
    OpenedIndex_s collapsed;
    openIndex(collapsed, base, true);
    int const collapse = collapseRandomReadTables(collapsed, 2);
    void const * const mappedForward = seqan::begin(seqan::indexLF(collapsed.index).bwt.blocks, seqan::Standard());
    void const * const mappedBackward = seqan::begin(collapsed.reverse.bwt.blocks, seqan::Standard());
    EXPECT_EQ(mappingAt(mappedBackward), "r--p " + base + ".rev.lf4.drv");
    if (collapse == 0 && pmdMappedKb(mappedForward) >= 0)
    {
        for (void const * const table : {mappedForward, mappedBackward})
            EXPECT_EQ(pmdMappedKb(table), long(fs::file_size(base + ".lf4.drv") >> 21) * 2048);
    }
    else
        std::cerr << "no collapse into large pages here (" << collapse << ")\n";

    // Guides of K-12 itself, each before a GG: its own site and, with
    // bulges, off-target sites of every kind.
    std::string const genome = run("(zcat " + std::string(VANTU_DATA_DIR) + "/ecoli-k12-mg1655.fasta.gz | tail -n +2 | tr -d '\\n')").out;
    ASSERT_GT(genome.size(), 4000000u);
    std::string guides;
    for (size_t g = 0, from = 30000; g < 40; ++g, from += 110000)
    {
        size_t const pam = genome.find("GG", from + 21) - 1;
        guides += ">k" + std::to_string(g) + "\n" + genome.substr(pam - 20, 20) + "\n";
    }
    writeFile(dir.file("guides.fa"), guides);

    // A small sharded index, built with the backward-read table.
    std::mt19937 rng(45);
    writeFile(dir.file("small.fa"), ">a\n" + randomDna(rng, 9000) + "\n>b\n" + randomDna(rng, 9000) + "\n");
    ASSERT_EQ(run(vantuIndex() + " --reverse --shard-size 8000 -f " + dir.file("small.fa") + " -i " + dir.file("sh")).status, 0);
    writeFile(dir.file("small-guides.fa"), ">s0\n" + readFile(dir.file("small.fa")).substr(3000, 20) + "\n>s1\n" +
                                                readFile(dir.file("small.fa")).substr(12000, 20) + "\n");

    struct Case
    {
        std::string index, guides, options;
        size_t fewestRows;
    };
    for (Case const & c : {Case{base, dir.file("guides.fa"), "-t 2 --mismatches 3 --dna-bulges 1 --rna-bulges 1", 400},
                           Case{base, dir.file("guides.fa"), "-t 1 --mismatches 4", 40},
                           Case{dir.file("sh"), dir.file("small-guides.fa"), "-t 2 --mismatches 8 --dna-bulges 1", 20}})
    {
        std::string const search = vantuGuides() + " -q -i " + c.index + " -g " + c.guides + " " + c.options;
        RunResult const mapped = run(search + " --summary " + dir.file("mapped.tsv"));
        RunResult const copy = run(search + " --copy-index --summary " + dir.file("copied.tsv"));
        RunResult const collapsedRun = run(search + " --collapse-index");
        EXPECT_EQ(collapsedRun.status, 0) << collapsedRun.err;
        EXPECT_EQ(collapsedRun.err, "");
        EXPECT_TRUE(collapsedRun.out == mapped.out) << c.options;
        ASSERT_EQ(mapped.status, 0) << mapped.err;
        EXPECT_EQ(copy.status, 0) << copy.err;
        EXPECT_EQ(copy.err, "");
        EXPECT_GT(std::count(mapped.out.begin(), mapped.out.end(), '\n'), static_cast<std::ptrdiff_t>(c.fewestRows))
            << c.options;
        EXPECT_TRUE(copy.out == mapped.out) << c.options;
        EXPECT_EQ(readFile(dir.file("copied.tsv")), readFile(dir.file("mapped.tsv"))) << c.options;
    }
}
