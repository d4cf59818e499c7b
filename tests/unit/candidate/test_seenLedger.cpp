/*
 * Checks the fingerprint that identifies a candidate's place in the index and the log keyed by it.
 * A fingerprint is taken from the candidate's suffix-array interval and depth, and exploredMasks
 * maps it to the error kinds recorded there. add and update leave that map empty, so the tests
 * that need a filled log write to it directly and then read it back through contains and clear.
 */
#include <gtest/gtest.h>

#include "candidate/seenLedger.h"
#include "TestSupport.h"

using namespace testsupport;
using candidate::Candidate_s;
using candidate::makeCandidate;

TEST(CandidateFingerPrint, RootUsesTheSuffixArrayLengthAndHashFollowsTheFormula)
{
    SmallIndex small("ACGTTGCA");
    CandidateFingerPrint_s const root = fingerPrintOf(makeCandidate(small.root, ERR_ALL));
    EXPECT_EQ(root.rangeBegin, 0u);
    EXPECT_EQ(root.rangeEnd, 9u);  // text length + 1 rows
    EXPECT_EQ(root.repLen, 0u);

    std::hash<CandidateFingerPrint_s> hash;
    // Both values agree with begin ^ end ^ (repLen << 2): 4 ^ 7 = 3 and 3 ^ 4 = 7, then 5 ^ 9 = 12
    // and 12 ^ 12 = 0.
    EXPECT_EQ(hash(CandidateFingerPrint_s{4, 7, 1}), 7u);
    EXPECT_EQ(hash(CandidateFingerPrint_s{5, 9, 3}), 0u);
}

TEST(CandidateFingerPrint, OnlyIntervalAndDepthCount)
{
    SmallIndex small("AAAAAAAACGT");
    // "A" then "A": same interval reached with another last letter and parent
    // is impossible, so compare a candidate with its own copy altered.
    Candidate_s a = makeCandidate(walk(small.root, "A"), ERR_ALL);
    Candidate_s b = a;
    b.firstErrMask = 5;
    seqan::value(b.indexIt).lastChar = seqan::Dna('T');
    b.indexIt._parentDesc = seqan::value(small.root);
    EXPECT_TRUE(fingerPrintOf(a) == fingerPrintOf(b));

    Candidate_s deeper = a;
    seqan::value(deeper.indexIt).repLen += 1;
    EXPECT_FALSE(fingerPrintOf(a) == fingerPrintOf(deeper));
}

TEST(SeenLedger, NothingIsEverEnteredSoLookupsGiveTheCandidatesOwnMask)
{
    SmallIndex small("ACGTTGCA");
    seenLedger::CadidateLogger_s log;
    for (uint8_t mask : {uint8_t(7), uint8_t(6), uint8_t(5)})
    {
        Candidate_s const c = makeCandidate(walk(small.root, "G"), mask);
        // 99 is none of the masks tried, so the check on out fails unless contains writes its
        // output for an unknown position too.
        unsigned char out = 99;
        EXPECT_FALSE(seenLedger::contains(out, log, c));
        EXPECT_EQ(out, mask);
        EXPECT_FALSE(seenLedger::add(log, c));
        EXPECT_FALSE(seenLedger::update(log, c, 3));
        EXPECT_TRUE(log.exploredMasks.empty());
        EXPECT_FALSE(seenLedger::contains(out, log, c));
    }
    seenLedger::clear(log);
    EXPECT_TRUE(log.exploredMasks.empty());
}

TEST(SeenLedger, ALoggedPositionGivesTheKindsNotYetRecorded)
{
    SmallIndex small("ACGTTGCA");
    Candidate_s const c = makeCandidate(walk(small.root, "T"), ERR_ALL);
    seenLedger::CadidateLogger_s log;
    unsigned char out;

    log.exploredMasks[fingerPrintOf(c)] = ERR_SUBSTITUTION;
    EXPECT_TRUE(seenLedger::contains(out, log, c));
    EXPECT_EQ(out, 3);

    log.exploredMasks[fingerPrintOf(c)] = ERR_ALL;
    EXPECT_TRUE(seenLedger::contains(out, log, c));
    // Nothing is left to explore, yet the position still counts as contained: the return value and
    // the mask answer separate questions.
    EXPECT_EQ(out, 0);

    seenLedger::clear(log);
    EXPECT_TRUE(log.exploredMasks.empty());
    EXPECT_FALSE(seenLedger::contains(out, log, c));
}

// Clearing skips a log that holds nothing, but still gives back the table of
// one that held positions and was emptied since.
TEST(SeenLedger, ClearingGivesBackTheTableOfALogThatHeldPositions)
{
    SmallIndex small("ACGTTGCA");
    seenLedger::CadidateLogger_s log;
    seenLedger::clear(log);
    EXPECT_TRUE(log.exploredMasks.empty());
    for (char const * s : {"A", "C", "G", "T", "TT", "GC"})
        log.exploredMasks[fingerPrintOf(makeCandidate(walk(small.root, s), ERR_ALL))] = ERR_ALL;
    // The map's own clear removes the entries but may keep the buckets; the assertion below makes
    // sure a table is still there for the ledger's clear to release.
    log.exploredMasks.clear();
    ASSERT_GT(log.exploredMasks.bucket_count(), 1u);
    seenLedger::clear(log);
    EXPECT_TRUE(log.exploredMasks.empty());
    EXPECT_LE(log.exploredMasks.bucket_count(), 1u);
}
