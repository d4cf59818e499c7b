#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "browse/SegmentErrBrowse.h"
#include "TestSupport.h"

using namespace testsupport;
using namespace SegmentErrBrowse;
using candidate::Candidate_s;
using candidate::makeCandidate;
using Strings = std::vector<std::string>;

namespace {

// Long enough to hold every string of three letters.
SmallIndex & everyTriplet()
{
    static std::mt19937 rng(3);
    static SmallIndex small(randomDna(rng, 2000));
    return small;
}

}  // namespace

TEST(ExactSegmentSearch, WalksTheSegmentAndLiftsTheMask)
{
    SmallIndex small("ACGTT");
    TCandidates out;
    filtrateExactSegment(out, makeCandidate(small.root, 5), dna(""));           // empty: unchanged copy
    filtrateExactSegment(out, makeCandidate(small.root, 6), dna("G"));          // one letter from the root
    filtrateExactSegment(out, makeCandidate(walk(small.root, "T"), 5), dna("TG"));
    filtrateExactSegment(out, makeCandidate(small.root, 7), dna("GG"));         // absent
    filtrateExactSegment(out, makeCandidate(small.root, 7), dna("ACGTTA"));     // longer than the text
    EXPECT_EQ(described(small, out), (Strings{"/7", "G/7", "TTG/7"}));
    EXPECT_EQ(seqan::value(out[0].indexIt).range.i2, seqan::value(small.root).range.i2);

    Candidate_s partial = makeCandidate(small.root, 5);
    EXPECT_FALSE(exactSegmentIterate(partial, dna("TTA")));  // "ATT" is not in the text
    EXPECT_EQ(walkedOf(small, partial), "TT");
    EXPECT_EQ(partial.firstErrMask, 5);
}

TEST(SingleEditSteps, EdgesOfTheSegment)
{
    SmallIndex & small = everyTriplet();
    seqan::String<seqan::Dna> const segment = dna("CG");
    TSegmentIt const first = seqan::begin(segment, seqan::Rooted());
    TSegmentIt const last = first + 1;

    TIndexIt it = walk(small.root, "A");
    EXPECT_TRUE(deletionErrIterate(it, last));  // nothing left to walk
    EXPECT_EQ(walked(small, it), "A");
    EXPECT_FALSE(substitutionErrIterate(it, first, seqan::Dna('C')));  // same letter is no substitution
    EXPECT_EQ(walked(small, it), "A");
    EXPECT_TRUE(insertionErrIterate(it, seqan::end(segment, seqan::Rooted()), seqan::Dna('T')));
    EXPECT_EQ(walked(small, it), "AT");
    EXPECT_TRUE(insertionErrIterate(it, first, seqan::Dna('C')));  // same letter twice is an insertion
    EXPECT_EQ(walked(small, it), "ATCCG");
}

TEST(ErrorBrowsing, OrderAndMasksOfEachOperation)
{
    SmallIndex & small = everyTriplet();
    seqan::String<seqan::Dna> const segment = dna("CG");
    TSegmentIt const first = seqan::begin(segment, seqan::Rooted());
    Candidate_s const start = makeCandidate(walk(small.root, "T"), 5);  // its mask must not matter

    TCandidates out;
    browseErr(out, start, first, false);
    EXPECT_EQ(described(small, out),
              (Strings{"TG/7", "TACG/7", "TAG/7", "TCCG/7", "TGCG/7", "TGG/7", "TTCG/7", "TTG/7"}));
    clear(out);
    browseErr(out, start, first + 1, true);
    EXPECT_EQ(described(small, out), (Strings{"T/6", "TAG/7", "TA/7", "TCG/7", "TC/7", "TGG/7", "TTG/7", "TT/7"}));
    clear(out);
    browseErrWoDeletion(out, start, first + 1, true);
    EXPECT_EQ(described(small, out), (Strings{"TAG/7", "TA/7", "TCG/7", "TC/7", "TGG/7", "TTG/7", "TT/7"}));
    clear(out);
    browseErrWoInsertion(out, start, first + 1, false);
    EXPECT_EQ(described(small, out), (Strings{"T/7", "TA/7", "TC/7", "TT/7"}));
    clear(out);
    browseLastInsertion(out, start);
    EXPECT_EQ(described(small, out), (Strings{"TA/5", "TC/5", "TG/5", "TT/5"}));
}

TEST(ErrorBrowsing, LettersMissingFromTheTextGiveNothing)
{
    SmallIndex small("AAAAAAAC");
    seqan::String<seqan::Dna> const segment = dna("A");
    TCandidates out;
    browseErr(out, makeCandidate(small.root, 7), seqan::begin(segment, seqan::Rooted()), true);
    EXPECT_EQ(described(small, out), (Strings{"/6", "AA/7", "CA/7", "C/7"}));
}

namespace {

struct WithErrorCase
{
    uint8_t inputMask;
    std::string segment;
    Strings expected;
};

class SegmentWithOneError : public ::testing::TestWithParam<WithErrorCase>
{
};

Strings const REST_OF_CG = {"C/6",   "CAG/7", "CA/7",  "CCG/7", "CC/7", "CGG/7", "CTG/7", "CT/7",
                            "CGA/5", "CGC/5", "CGG/5", "CGT/5"};

Strings concat(Strings a, Strings const & b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_P(SegmentWithOneError, ResultsInPositionOrderWithTheFirstPositionRule)
{
    WithErrorCase const & c = GetParam();
    SmallIndex & small = everyTriplet();
    TCandidates out;
    filtrateSegmentWithError(out, makeCandidate(small.root, c.inputMask), dna(c.segment));
    EXPECT_EQ(described(small, out), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, SegmentWithOneError,
    ::testing::Values(
        WithErrorCase{7, "CG", concat({"G/7", "ACG/7", "AG/7", "CCG/7", "GCG/7", "GG/7", "TCG/7", "TG/7"}, REST_OF_CG)},
        WithErrorCase{3, "CG", concat({"G/7", "ACG/7", "AG/7", "CCG/7", "GCG/7", "GG/7", "TCG/7", "TG/7"}, REST_OF_CG)},
        WithErrorCase{5, "CG", concat({"ACG/7", "AG/7", "CCG/7", "GCG/7", "GG/7", "TCG/7", "TG/7"}, REST_OF_CG)},
        WithErrorCase{6, "CG", concat({"G/7", "AG/7", "GG/7", "TG/7"}, REST_OF_CG)},
        WithErrorCase{7, "C", {"/6", "AC/7", "A/7", "CC/7", "GC/7", "G/7", "TC/7", "T/7", "CA/5", "CC/5", "CG/5", "CT/5"}},
        // An empty segment holds one edit only as an inserted text letter.
        WithErrorCase{7, "", {"A/5", "C/5", "G/5", "T/5"}}),
    [](::testing::TestParamInfo<WithErrorCase> const & info) {
        return "mask" + std::to_string(info.param.inputMask) + "_" +
               (info.param.segment.empty() ? std::string("empty") : info.param.segment);
    });

TEST(SegmentWithOneErrorAbsentStart, StopsAfterTheFirstPositionWhenItsLetterIsMissing)
{
    SmallIndex small("GGGGTTTTGT");
    TCandidates out;
    // "A" never occurs: only first-position edits after which "GT" matches.
    filtrateSegmentWithError(out, makeCandidate(small.root, 7), dna("AGT"));
    EXPECT_EQ(described(small, out), (Strings{"GT/7", "TGT/7"}));
}

namespace {

// Everything of a candidate the search relies on: mask and vertex (its text
// position when of one row, held either way, else its interval), depth and
// last letter.
std::vector<std::string> fullStates(SmallIndex const & small, TCandidates const & candidates)
{
    std::vector<std::string> out;
    for (Candidate_s const & c : candidates)
        out.push_back(std::to_string(c.firstErrMask) + " " + vertexKey(small, c.indexIt, c.textPos));
    return out;
}

}  // namespace

// A candidate of one suffix-array row has its walks read off the text: the
// same candidates, iterators and all, in the same order as step by step, for
// every mask, on repetitive texts, near the text's begin, with segments that
// occur, occur with one edit, or do not; and the exact search done with it.
TEST(SegmentWithOneError, AlongTheTextAgreesWithTheStepwiseSearch)
{
    std::mt19937 rng(1712);
    uint8_t const masks[] = {ERR_ALL, ERR_INSERTION | ERR_SUBSTITUTION, ERR_DELETION | ERR_SUBSTITUTION, 0};
    unsigned compared = 0, withResults = 0, exactFound = 0;
    for (unsigned round = 0; round < 800; ++round)
    {
        std::string text;
        for (size_t i = 0, n = 10 + rng() % 120; i < n; ++i)
            text += "ACGT"[rng() % (2 + round % 3)];
        SmallIndex small(text);
        // The candidate: the text string at q, grown until it occurs once.
        size_t const q = rng() % text.size();
        TIndexIt it = small.root;
        for (size_t r = 1; q + r <= text.size(); ++r)
        {
            std::string grown = text.substr(q, r);
            it = walk(small.root, std::string(grown.rbegin(), grown.rend()));
            if (seqan::value(it).range.i1 + 1 == seqan::value(it).range.i2)
                break;
        }
        if (seqan::value(it).range.i1 + 1 != seqan::value(it).range.i2)
            continue;
        // The segment: the letters before it, read backwards, with an edit.
        std::string segment;
        for (size_t i = 0, n = 1 + rng() % 8; i < n; ++i)
            segment += i < q ? text[q - 1 - i] : "ACGT"[rng() % 4];
        size_t const at = rng() % segment.size();
        switch (rng() % 4)
        {
        case 0: segment[at] = "ACGT"[rng() % 4]; break;
        case 1: if (segment.size() > 1) segment.erase(at, 1); break;
        case 2: segment.insert(at, 1, "ACGT"[rng() % 4]); break;
        default: break;
        }
        Candidate_s const candidate = makeCandidate(it, masks[rng() % 4]);
        TCandidates alongText, stepwise;
        ASSERT_TRUE(filtrateSegmentWithErrorAlongText(alongText, candidate, dna(segment)));
        filtrateSegmentWithErrorStepwise(stepwise, candidate, dna(segment));
        ASSERT_EQ(fullStates(small, alongText), fullStates(small, stepwise))
            << "text " << text << " at " << q << " segment " << segment << " mask " << int(candidate.firstErrMask);
        // Both searches in one: the same lists as each search alone.
        TCandidates withOneEdit, exact, exactAlone;
        filtrateSegmentBothWays(withOneEdit, exact, candidate, dna(segment));
        filtrateExactSegment(exactAlone, candidate, dna(segment));
        ASSERT_EQ(fullStates(small, withOneEdit), fullStates(small, stepwise));
        ASSERT_EQ(fullStates(small, exact), fullStates(small, exactAlone)) << "text " << text << " at " << q << " segment " << segment;
        ++compared;
        withResults += !seqan::empty(stepwise);
        exactFound += !seqan::empty(exactAlone);
    }
    EXPECT_GT(compared, 600u);
    EXPECT_GT(withResults, 300u);
    EXPECT_GT(exactFound, 100u);
}

TEST(SegmentWithOneError, OnlyACandidateOfOneRowGoesAlongTheText)
{
    SmallIndex small("ACACACGT");
    TCandidates out;
    EXPECT_FALSE(filtrateSegmentWithErrorAlongText(out, makeCandidate(walk(small.root, "CA"), ERR_ALL), dna("C")));
    EXPECT_FALSE(filtrateSegmentWithErrorAlongText(out, makeCandidate(small.root, ERR_ALL), dna("C")));
    EXPECT_FALSE(filtrateSegmentWithErrorAlongText(out, makeCandidate(walk(small.root, "T"), ERR_ALL), dna("")));
    EXPECT_TRUE(seqan::empty(out));
}

// Exact walks taken in turn append, walk by walk, what each walk alone
// appends: the same vertices, held the same way, from the root, from walks
// begun, from vertices of one row held by their row or by their position;
// on random and repetitive texts, with text positions in use or not, with
// segments that occur, occur with an edit, or run off the text's begin.
TEST(ExactSegmentSearch, WalksInTurnAppendWhatEachWalkAloneAppends)
{
    std::mt19937 rng(2024);
    unsigned found = 0, heldFound = 0, compared = 0;
    auto keysOf = [](SmallIndex const & small, TCandidates const & list) {
        std::vector<std::string> keys = fullStates(small, list);
        for (size_t i = 0; i < keys.size(); ++i)
            keys[i] += isHeldByPosition(list[i].textPos) ? " held" : " row";
        return keys;
    };
    for (unsigned round = 0; round < 300; ++round)
    {
        std::string text;
        if (round % 3 == 0)
        {
            std::string const unit = randomDna(rng, 30 + rng() % 60);
            for (int copy = 0; copy < 5; ++copy)
                text += mutate(rng, unit, rng() % 3);
        }
        else
            text = randomDna(rng, 50 + rng() % 1500);
        SmallIndex small(text);
        PositionsInUse const inUse(round % 4 != 1);
        size_t const walkCount = 1 + rng() % 7;
        std::vector<seqan::String<seqan::Dna> > segments(walkCount);
        std::vector<TCandidates> inTurn(walkCount), alone(walkCount);
        std::vector<ExactWalk_s> walks;
        for (size_t w = 0; w < walkCount; ++w)
        {
            // The segment: text letters before a place, read backwards.
            size_t const end = rng() % (text.size() + 1);
            std::string segment;
            for (size_t i = 0, n = rng() % 24; i < n; ++i)
                segment += i < end ? text[end - 1 - i] : "ACGT"[rng() % 4];
            if (!segment.empty() && rng() % 4 == 0)
                segment[rng() % segment.size()] = "ACGT"[rng() % 4];
            segments[w] = dna(segment);
            Candidate_s start = makeCandidate(small.root, static_cast<uint8_t>(rng() % 8));
            size_t walked = 0;
            switch (rng() % 3)
            {
            case 0:  // begun: some letters walked already
                walked = std::min<size_t>(segment.size(), rng() % 9);
                if (!exactSegmentIterate(start, dna(segment.substr(0, walked))))
                    walked = 0, start = makeCandidate(small.root, start.firstErrMask);
                break;
            case 1:  // a vertex of one row, held either way
            {
                std::string grown;
                for (size_t p = end; p < text.size(); ++p)
                {
                    grown.insert(grown.begin(), text[p]);
                    start.indexIt = walk(small.root, grown);  // down to the text string at `end`
                    if (isSingleRow(start.indexIt))
                        break;
                }
                if (isSingleRow(start.indexIt) && rng() % 2 == 0)
                    holdLocated(start.indexIt, start.textPos);
                break;
            }
            default:
                break;
            }
            walks.push_back(ExactWalk_s{&inTurn[w], start, &segments[w], walked});
            filtrateExactSegment(alone[w], start, segments[w], walked);
        }
        // Walks may share a list too: each appends in its turn.
        TCandidates shared, sharedAlone;
        std::vector<ExactWalk_s> sharing = walks;
        for (ExactWalk_s & walk : sharing)
            walk.found = &shared;
        filtrateExactSegmentsInTurn(walks);
        filtrateExactSegmentsInTurn(sharing);
        for (size_t w = 0; w < walkCount; ++w)
        {
            ASSERT_EQ(keysOf(small, inTurn[w]), keysOf(small, alone[w]))
                << "round " << round << " walk " << w << " text " << text << " segment " << letters(segments[w]);
            append(sharedAlone, alone[w]);
            found += !seqan::empty(alone[w]);
            heldFound += !seqan::empty(alone[w]) && isHeldByPosition(alone[w][0].textPos);
            ++compared;
        }
        ASSERT_EQ(keysOf(small, shared), keysOf(small, sharedAlone)) << "round " << round;
    }
    EXPECT_GT(compared, 800u);
    EXPECT_GT(found, compared / 3);
    EXPECT_GT(heldFound, 100u);
}

namespace {

// The stepwise search as browseErr and its two narrower forms take it, a
// position at a time, each walk taken anew.
void browsedPositionByPosition(TCandidates & out, Candidate_s const & candidate, seqan::String<seqan::Dna> const & segment)
{
    Candidate_s working = candidate;
    TSegmentIt it = seqan::begin(segment, seqan::Rooted());
    for (size_t i = 0; i < seqan::length(segment); ++i, ++it)
    {
        bool const isLast = i + 1 == seqan::length(segment);
        if (i == 0 && candidate.firstErrMask == (ERR_INSERTION | ERR_SUBSTITUTION))
            browseErrWoDeletion(out, working, it, isLast);
        else if (i == 0 && candidate.firstErrMask == (ERR_DELETION | ERR_SUBSTITUTION))
            browseErrWoInsertion(out, working, it, isLast);
        else
            browseErr(out, working, it, isLast);
        if (!seqan::goDown(working.indexIt, *it))
            return;
    }
    browseLastInsertion(out, working);
}

// A candidate whole: mask, interval, depth, last letter, count of smaller
// letters and the vertex it came down from.
std::vector<std::string> wholeStates(TCandidates const & candidates)
{
    std::vector<std::string> out;
    for (Candidate_s const & c : candidates)
    {
        auto const & v = seqan::value(c.indexIt);
        auto const & parent = c.indexIt._parentDesc;
        std::ostringstream key;
        key << int(c.firstErrMask) << " [" << v.range.i1 << "," << v.range.i2 << ") " << v.repLen << " "
            << int(seqan::ordValue(v.lastChar)) << " " << v.smaller << " from [" << parent.range.i1 << ","
            << parent.range.i2 << ") " << parent.repLen << " " << c.textPos;
        out.push_back(key.str());
    }
    return out;
}

}  // namespace

// The stepwise search, which takes some walks once for two positions (an
// inserted letter beside the same letter, a deleted letter of a run), appends
// what browseErr position by position appends, vertex and mask alike: from
// the root and from vertices of many rows, on random and repetitive texts,
// with segments of runs, for every mask.
TEST(SegmentWithOneError, StepwiseSearchAppendsWhatBrowsingEachPositionAppends)
{
    std::mt19937 rng(4646);
    uint8_t const masks[] = {ERR_ALL, ERR_INSERTION | ERR_SUBSTITUTION, ERR_DELETION | ERR_SUBSTITUTION, 0};
    unsigned compared = 0, withRuns = 0;
    for (unsigned round = 0; round < 1500; ++round)
    {
        unsigned const alphabet = 1 + round % 4;
        std::string text;
        for (size_t i = 0, n = 5 + rng() % 200; i < n; ++i)
            text += "ACGT"[rng() % alphabet];
        SmallIndex small(text);
        std::string start;  // the candidate's letters: a text string or random ones
        for (size_t i = 0, n = rng() % 4; i < n; ++i)
            start += "ACGT"[rng() % alphabet];
        TIndexIt it = small.root;
        if (!start.empty() && !seqan::goDown(it, dna(start)))
            it = small.root;
        std::string segment;
        for (size_t i = 0, n = rng() % 9; i < n; ++i)
            segment += (i > 0 && rng() % 3 == 0) ? segment.back() : "ACGT"[rng() % alphabet];
        Candidate_s const candidate = makeCandidate(it, masks[rng() % 4]);
        TCandidates stepwise, byPositions;
        filtrateSegmentWithErrorStepwise(stepwise, candidate, dna(segment));
        if (segment.empty())
            browseLastInsertion(byPositions, candidate);
        else
            browsedPositionByPosition(byPositions, candidate, dna(segment));
        ASSERT_EQ(wholeStates(stepwise), wholeStates(byPositions))
            << "text " << text << " from " << start << " segment " << segment << " mask " << int(candidate.firstErrMask);
        ++compared;
        bool runs = false;
        for (size_t i = 1; i < segment.size(); ++i)
            runs |= segment[i] == segment[i - 1];
        withRuns += runs && !seqan::empty(stepwise);
    }
    EXPECT_EQ(compared, 1500u);
    EXPECT_GT(withRuns, 400u);
}
