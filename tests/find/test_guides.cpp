// vantu-guides against a scan of every PAM of random genomes, each site's
// alignments tried one by one: the same sites, the same fewest edits, for
// PAMs on either side and limits of every kind; one fixture written out in
// full; and the inputs it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "GuideSearch.h"
#include "SearchedIndex.h"
#include "TestSupport.h"
#include "index/IndexIntegrity.h"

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
std::vector<std::string> rowsChecked(std::string const & tsv, std::map<std::string, std::string> const & guideLetters)
{
    std::vector<std::string> rows;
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
        EXPECT_EQ(fields.size(), 11u) << line;
        if (fields.size() != 11)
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
    std::vector<std::unique_ptr<SearchedIndex_s> > indexes;
    for (uint64_t shard = 1; shard <= shards.shardRecords.size(); ++shard)
    {
        indexes.push_back(std::make_unique<SearchedIndex_s>());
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
        std::vector<std::string> const rows = rowsChecked(found.out, guideLetters);
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(rowsChecked(bothWays.out, guideLetters), expected);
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
// way its edits fall.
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
    size_t schemes = 0;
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
            for (auto const & [genome, planned] : tried)
                {
                    SCOPED_TRACE(c.pam + " " + std::to_string(edits) + " edits, " + std::to_string(group.first) +
                                 " letters, " + std::to_string(planned.scheme.pieces.size()) + " pieces, genome " +
                                 std::to_string(genome));
                    EXPECT_TRUE(schemeCoversEveryEdit(planned.scheme, edits));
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
    EXPECT_EQ(pieceCounts, (std::set<size_t>{3, 4, 5}));
}

// For schemes of three, four and five pieces, a site for each search whose
// mismatches fall on the pieces as that search alone admits: the scheme
// finds them all, as the scan does; without that search, or with the cap it
// needs lowered by one, that site is missed and the others still found.
TEST(Guides, EachSearchOfASchemeFindsSitesNoOtherAdmits)
{
    std::mt19937 rng(45);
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
        // The searches that admit a way five mismatches fall on the pieces.
        auto const admittedBy = [&](GuideScheme_s const & tried, std::vector<unsigned> const & fall) {
            std::vector<size_t> admitting;
            for (size_t s = 0; s < tried.searches.size(); ++s)
            {
                std::vector<size_t> const order = readOrder(pieceCount, tried.searches[s]);
                unsigned total = 0;
                bool admits = true;
                for (size_t t = 0; t < order.size() && admits; ++t)
                    admits = (total += fall[order[t]]) <= tried.searches[s].caps[t];
                if (admits)
                    admitting.push_back(s);
            }
            return admitting;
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
        place(place, 0, 5);
        std::vector<std::vector<unsigned> > only(scheme.searches.size());
        for (auto const & f : falls)
        {
            std::vector<size_t> const admitting = admittedBy(scheme, f);
            ASSERT_FALSE(admitting.empty());
            if (admitting.size() == 1 && only[admitting[0]].empty())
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
            for (size_t t = 0; t < order.size(); ++t)
                if ((total += only[s][order[t]]) == search.caps[t] && total > 0)
                {
                    for (size_t u = 0; u <= t; ++u)
                        search.caps[u] = std::min(search.caps[u], total - 1);
                    break;
                }
            EXPECT_EQ(siteRows(dir.file("idx"), guides, rules, lowered), without) << "search " << s << " capped lower";
        }
    }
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
              "#guide\trecord\tstart\tend\tstrand\tpam\tmismatches\tdna_bulges\trna_bulges\tguide_aligned\tsite_aligned\n"
              "sg1\tchr1\t5\t28\t+\tAGG\t0\t0\t0\tGACGCATAAAGATGAGACGC\tGACGCATAAAGATGAGACGC\n"
              "sg1\tchr1\t38\t61\t-\tCGG\t1\t0\t0\tGACGCATAAAGATGAGACGC\tGAtGCATAAAGATGAGACGC\n"
              "sg1\tchr1\t71\t95\t+\tTGG\t0\t1\t0\tGACGCATAAA-GATGAGACGC\tGACGCATAAATGATGAGACGC\n"
              "sg1\tplasmid\t13\t35\t+\tGGG\t0\t0\t1\tGACGCATAAAGATGAGACGC\tGACGCATAAAGA-GAGACGC\n"
              "sg1\tplasmid\t43\t66\t+\tTGG\t0\t0\t0\tGACGCATAAAGATGAGACGC\tGACGCATAAAGATGAGACGC\n");
    EXPECT_EQ(readFile(dir.file("summary.tsv")), "#guide\tsites\tedits_0\tedits_1\tedits_2\tedits_3\tedits_4\twith_bulges\n"
                                                 "sg1\t5\t2\t3\t0\t0\t0\t2\n"
                                                 "sg2\t0\t0\t0\t0\t0\t0\t0\n");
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
                                  "guide_aligned\tsite_aligned\n";
    for (int g = 0; g < 2100; ++g)
    {
        std::string const name = "copy" + std::to_string(g);
        many += ">" + name + "\nGACGCATAAAGATGAGACGC\n";
        expected += name + "\tchr1\t5\t28\t+\tAGG\t0\t0\t0\tGACGCATAAAGATGAGACGC\tGACGCATAAAGATGAGACGC\n" + name +
                    "\tplasmid\t43\t66\t+\tTGG\t0\t0\t0\tGACGCATAAAGATGAGACGC\tGACGCATAAAGATGAGACGC\n";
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
         "vantu-guides: guide bad: letter 5, 'N', is not A, C, G or T\n"},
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
