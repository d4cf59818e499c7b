// CFD and MIT against their published reference values and against an
// independent computation from the published files, on random sites of
// every mismatch pattern; candidate guides of random targets against a
// scan of the targets' PAMs; targets read and refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <tuple>

#include "Errors.h"
#include "guides/GuideDesign.h"
#include "guides/GuideScores.h"
#include "IndependentScores.h"

namespace {

std::string randomLetters(std::mt19937 & rng, size_t length)
{
    std::string letters;
    for (size_t i = 0; i < length; ++i)
        letters += "ACGT"[rng() % 4];
    return letters;
}

std::string reverseComplementOf(std::string const & letters)
{
    std::string out(letters.rbegin(), letters.rend());
    for (char & c : out)
        c = c == 'N' ? 'N' : independent::complementOf(c);
    return out;
}

}  // namespace

// Guide and site as 23 letters (the PAM last), site letters in lower case
// where they differ; the CFD values are those the tables' publication
// gives, the MIT ones worked by hand from Hsu et al.'s formula.
TEST(GuideScores, PublishedReferenceValues)
{
    struct Reference
    {
        std::string guide, site;
        double cfd, mit;
    };
    // MIT: one mismatch at 20: 1 - 0.583. Mismatches at 1 and 2 (weights
    // 0): 1 / ((19 - 1) / 19 * 4 + 1) / 2^2 = 0.0521978.
    std::vector<Reference> const references = {
        {"GGGGGGGGGGGGGGGGGGGGGGG", "GGGGGGGGGGGGGGGGGAAAGGG", 0.4635989007074176, -1},
        {"GGGGGGGGGGGGGGGGGGGGGGG", "aaaaGaGaGGGGGGGGGGGGGGG", 0.5140384614450001, -1},
        {"ACGTACGTACGTACGTACGTTGG", "ACGTACGTACGTACGTACGaTGG", -1, 0.417},
        {"ACGTACGTACGTACGTACGTTGG", "gtGTACGTACGTACGTACGTTGG", -1, 0.0521978},
        {"ACGTACGTACGTACGTACGTAGG", "ACGTACGTACGTACGTACGTAGG", 1, 1},
    };
    for (Reference const & r : references)
    {
        SCOPED_TRACE(r.site);
        std::string const guide = r.guide.substr(0, 20), site = r.site.substr(0, 20), pam = r.site.substr(20);
        if (r.cfd >= 0)
        {
            EXPECT_NEAR(cfdScore(guide, site, pam), r.cfd, 1e-15);
        }
        if (r.mit >= 0)
        {
            EXPECT_NEAR(mitScore(guide, site), r.mit, 5e-8);
        }
    }
}

// Random sites with 0 to 6 mismatches, placed at random, packed next to
// the PAM or at the 5' end, each PAM of the table, N in the site now and
// then (a match): the same scores as the published files give.
TEST(GuideScores, RandomSitesOfEveryMismatchPatternMatchTheTables)
{
    std::mt19937 rng(43);
    enum Placement { Anywhere, NextToPam, FivePrimeEnd };
    size_t compared = 0;
    for (unsigned mismatches = 0; mismatches <= 6; ++mismatches)
        for (Placement const placement : {Anywhere, NextToPam, FivePrimeEnd})
            for (int trial = 0; trial < 60; ++trial)
            {
                std::string const guide = randomLetters(rng, 20);
                std::string site = guide;
                std::vector<size_t> positions(20);
                for (size_t i = 0; i < 20; ++i)
                    positions[i] = placement == NextToPam ? 19 - i : i;
                if (placement == Anywhere)
                    std::shuffle(positions.begin(), positions.end(), rng);
                for (unsigned m = 0; m < mismatches; ++m)
                {
                    size_t const at = positions[m];
                    site[at] = static_cast<char>(std::tolower("ACGT"[(std::string("ACGT").find(guide[at]) + 1 + rng() % 3) % 4]));
                }
                std::string withN = site;
                if (trial % 4 == 0)
                    withN[positions[rng() % 20]] = 'n';  // the site may cut: no mismatch
                std::string const pam = std::string(1, "ACGT"[rng() % 4]) + randomLetters(rng, 2);
                SCOPED_TRACE(guide + " " + withN + " " + pam);
                double const cfd = independent::cfd(guide, withN, pam), mit = independent::mit(guide, withN);
                EXPECT_NEAR(cfdScore(guide, withN, pam), cfd, 1e-12 * std::max(1.0, cfd));
                EXPECT_NEAR(mitScore(guide, withN), mit, 1e-12);
                // Upper-case letters score as lower-case ones.
                std::string upper = withN;
                for (char & c : upper)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                EXPECT_EQ(cfdScore(guide, upper, pam), cfdScore(guide, withN, pam));
                ++compared;
            }
    EXPECT_EQ(compared, 7u * 3 * 60);
}

// A site is scored only without bulges, for a 20-letter guide and a 3' PAM
// of 3 letters.
TEST(GuideScores, DefinedOnlyWhereTheModelsReach)
{
    GuideRules_s cas9;
    GuideRules_s cas12a;
    cas12a.pam = "TTTV";
    cas12a.pamAfter = false;
    GuideSite_s plain;
    plain.pam = "TGG";
    plain.guideAligned = "ACGTACGTACGTACGTACGT";
    plain.siteAligned = "ACGTACGTACGTACGTACGa";
    GuideSite_s bulged = plain;
    bulged.dnaBulges = 1;
    bulged.guideAligned = "ACGTACGTAC-GTACGTACGT";
    bulged.siteAligned = "ACGTACGTACTGTACGTACGT";
    GuideSite_s shorter = plain;
    shorter.guideAligned = shorter.siteAligned = "ACGTACGTACGTACGTAC";
    struct Case
    {
        GuideSite_s site;
        GuideRules_s rules;
        bool defined;
    };
    for (Case const & c : std::vector<Case>{{plain, cas9, true}, {bulged, cas9, false}, {shorter, cas9, false},
                                            {plain, cas12a, false}})
    {
        SiteScores_s const scores = siteScores(c.site, c.rules);
        EXPECT_EQ(scores.defined, c.defined) << c.site.guideAligned;
        if (c.defined)
        {
            EXPECT_NEAR(scores.mit, independent::mit(c.site.guideAligned, c.site.siteAligned), 1e-12);
        }
    }
}

// Every candidate of random targets in a random record with N runs, as a
// scan of every PAM on both strands finds them: stretch and PAM inside the
// target (its edges included), A, C, G, T only, the cut where each nuclease cuts.
TEST(GuideDesign, CandidatesOfRandomTargetsAreThoseOfAScanOfTheirPams)
{
    struct Case
    {
        std::string pam;
        bool pamAfter;
        size_t length;
    };
    std::mt19937 rng(4343);
    std::string record = randomLetters(rng, 4000);
    for (size_t at : {500, 1800, 3990})
        record.replace(at, 7, std::string(7, 'N'));
    size_t found = 0;
    for (Case const & c : std::vector<Case>{{"NGG", true, 20}, {"NRG", true, 17}, {"TTTV", false, 23}, {"NNGRRT", true, 21}})
    {
        GuideRules_s rules;
        rules.pam = c.pam;
        rules.pamAfter = c.pamAfter;
        int64_t const p = static_cast<int64_t>(c.pam.size()), l = static_cast<int64_t>(c.length);
        for (int trial = 0; trial < 12; ++trial)
        {
            GuideTarget_s target;
            target.name = "t";
            target.start = trial == 0 ? 0 : rng() % 3900;
            target.end = trial == 1 ? record.size() : std::min<uint64_t>(record.size(), target.start + 1 + rng() % 700);
            SCOPED_TRACE(c.pam + " " + std::to_string(target.start) + "-" + std::to_string(target.end));
            std::vector<GuideCandidate_s> candidates;
            appendCandidates(candidates, target, 0, record.substr(target.start, target.end - target.start), rules,
                             c.length);
            // The scan: every PAM start q, the stretch on its side.
            std::vector<std::tuple<uint64_t, int, std::string, std::string, uint64_t> > expected;
            for (int64_t q = 0; q + p <= static_cast<int64_t>(record.size()); ++q)
                for (char const strand : {'+', '-'})
                {
                    std::string const forwardPam = record.substr(static_cast<size_t>(q), static_cast<size_t>(p));
                    std::string const pam = strand == '+' ? forwardPam : reverseComplementOf(forwardPam);
                    if (!pamHolds(c.pam, pam))
                        continue;
                    // The stretch lies 5' of a 3' PAM on the strand: left of it on plus, right on minus.
                    bool const left = (strand == '+') == c.pamAfter;
                    int64_t const from = left ? q - l : q + p;
                    if (from < 0 || from + l > static_cast<int64_t>(record.size()))
                        continue;
                    int64_t const start = std::min(from, q), end = std::max(from + l, q + p);
                    if (start < static_cast<int64_t>(target.start) || end > static_cast<int64_t>(target.end))
                        continue;
                    std::string const forward = record.substr(static_cast<size_t>(from), static_cast<size_t>(l));
                    if (forward.find('N') != std::string::npos)
                        continue;
                    int64_t const cut = c.pamAfter ? (strand == '+' ? q - 3 : q + p + 3) : (strand == '+' ? q + p + 18 : q - 18);
                    expected.emplace_back(start, strand == '+' ? 0 : 1, pam,
                                          strand == '+' ? forward : reverseComplementOf(forward), cut);
                }
            std::sort(expected.begin(), expected.end());
            std::vector<std::tuple<uint64_t, int, std::string, std::string, uint64_t> > got;
            for (GuideCandidate_s const & candidate : candidates)
            {
                got.emplace_back(candidate.start, candidate.strand == '+' ? 0 : 1, candidate.pam, candidate.sequence,
                                 candidate.cut);
                EXPECT_EQ(candidate.end - candidate.start, c.length + c.pam.size());
                EXPECT_EQ(candidate.name, "t:" + std::to_string(candidate.start) + ":" + candidate.strand);
                size_t const gc = static_cast<size_t>(std::count(candidate.sequence.begin(), candidate.sequence.end(), 'G') +
                                                      std::count(candidate.sequence.begin(), candidate.sequence.end(), 'C'));
                EXPECT_DOUBLE_EQ(candidate.gc, static_cast<double>(gc) / static_cast<double>(c.length));
            }
            EXPECT_EQ(got, expected);
            found += got.size();
        }
    }
    EXPECT_GT(found, 300u);
}

// Targets as BED lines and regions: read where they fit a record, else one
// message naming the line.
TEST(GuideDesign, TargetsReadAndRefused)
{
    RecordTable_s records;
    records.records.resize(2);
    records.records[0].name = "chr1";
    records.records[0].length = 1000;
    records.records[1].name = "gi|12|x:y";
    records.records[1].length = 50;
    struct Case
    {
        std::string bed;    // or a region, when it does not hold a tab
        std::string names;  // name record start end of each target read, or the message
    };
    std::vector<Case> const cases = {
        {"chr1\t10\t200\texon1\n#comment\ntrack name=x\nchr1\t0\t1000\r\n", "exon1 0 10 200,chr1:1-1000 0 0 1000,"},
        {"gi|12|x:y\t5\t50\n", "gi|12|x:y:6-50 1 5 50,"},
        {"chr1:11-200", "chr1:11-200 0 10 200,"},
        {"gi|12|x:y:1-50", "gi|12|x:y:1-50 1 0 50,"},
        {"chr2\t1\t5\n", "the targets line 1: no record chr2 in the index"},
        {"chr1\t10\t1001\n", "the targets line 1: 10 to 1001 is no stretch of record chr1 (1000 letters)"},
        {"chr1\t10\t10\n", "the targets line 1: 10 to 10 is no stretch of record chr1 (1000 letters)"},
        {"\nchr1\t-1\t10\n", "the targets line 2: '-1' is no whole number"},
        {"chr1 10 20\n", "the targets line 1: a target is a record, a start and an end, tab-separated"},
        {"chr1:0-10", "--region chr1:0-10: regions count from 1"},
        {"chr1:5", "--region chr1:5: a region is written REC:START-END, 1-based and inclusive"},
        {"chr1:5-1001", "--region chr1:5-1001: 4 to 1001 is no stretch of record chr1 (1000 letters)"},
    };
    for (Case const & c : cases)
    {
        SCOPED_TRACE(c.bed);
        std::vector<GuideTarget_s> targets;
        std::string got;
        try
        {
            if (c.bed.find('\t') != std::string::npos || c.bed.find('\n') != std::string::npos)
            {
                std::istringstream in(c.bed);
                readTargets(targets, in, "the targets", records);
            }
            else
                targets.push_back(regionTarget(c.bed, records));
            for (GuideTarget_s const & target : targets)
                got += target.name + " " + std::to_string(target.record) + " " + std::to_string(target.start) + " " +
                       std::to_string(target.end) + ",";
        }
        catch (InputError const & error)
        {
            got = error.what();
        }
        EXPECT_EQ(got, c.names);
    }
    std::vector<GuideTarget_s> twice(2);
    twice[0].name = twice[1].name = "exon";
    EXPECT_THROW(checkTargetNames(twice), InputError);
}
