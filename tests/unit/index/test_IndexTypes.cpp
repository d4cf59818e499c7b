// The searched index's step down by a letter against SeqAn's own step, on
// every vertex of small random and repetitive texts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "index/IndexBuild.h"
#include "TestSupport.h"

namespace {

using testsupport::dna;

std::string randomText(std::mt19937 & rng, size_t length, unsigned alphabet)
{
    std::uniform_int_distribution<unsigned> letter(0, alphabet - 1);
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += "ACGT"[letter(rng)];
    return text;
}

// Walks every string up to maxDepth: each step must give what SeqAn's own
// interval mapping gives on this index, and the interval the wavelet-tree
// index gives for the same string.
void compareSubtree(TIndexIt const & it, seqan::Iterator<TSavedIndex, seqan::TopDown<seqan::Preorder> >::Type const & saved,
                    unsigned depth, unsigned maxDepth, unsigned & singleRowSteps)
{
    if (depth == maxDepth)
        return;
    for (unsigned letter = 0; letter < 4; ++letter)
    {
        seqan::Dna const c = letter;
        seqan::Pair<TIndexSize> expectedRange;
        TIndexSize expectedSmaller = 0;
        bool const expected = seqan::_getNodeByChar(it, seqan::value(it), expectedRange, expectedSmaller, c);

        TIndexIt child = it;
        auto savedChild = saved;
        bool const found = seqan::goDown(child, c);
        ASSERT_EQ(found, seqan::goDown(savedChild, c));
        ASSERT_EQ(found, expected) << "depth " << depth << " letter " << letter;
        if (seqan::value(it).range.i1 + 1 == seqan::value(it).range.i2)
            ++singleRowSteps;
        if (!found)
        {
            EXPECT_EQ(seqan::value(child).range, seqan::value(it).range);
            EXPECT_EQ(seqan::value(child).repLen, seqan::value(it).repLen);
            continue;
        }
        ASSERT_EQ(seqan::value(child).range, expectedRange);
        ASSERT_EQ(seqan::value(child).range, seqan::value(savedChild).range);
        EXPECT_EQ(seqan::value(child).smaller, expectedSmaller);
        EXPECT_EQ(seqan::value(child).repLen, seqan::value(it).repLen + 1);
        EXPECT_EQ(seqan::value(child).lastChar, c);
        EXPECT_EQ(child._parentDesc.range, seqan::value(it).range);
        EXPECT_EQ(child._parentDesc.repLen, seqan::value(it).repLen);
        compareSubtree(child, savedChild, depth + 1, maxDepth, singleRowSteps);
    }
}

TEST(SearchedIndexStep, EveryStepMatchesSeqAnsOwnOnRandomAndRepetitiveTexts)
{
    std::mt19937 rng(20261217);
    std::vector<std::string> texts = {"A", "ACGT", "AAAAAAAAAAAA", "CACACACACAC", "GATTACA"};
    for (unsigned round = 0; round < 30; ++round)
        texts.push_back(randomText(rng, 1 + rng() % 300, 2 + round % 3));
    unsigned singleRowSteps = 0;  // the steps the one-row shortcut takes
    for (std::string const & letters : texts)
    {
        SCOPED_TRACE(letters);
        seqan::String<seqan::Dna> text = dna(letters);
        TIndex index(text);
        TSavedIndex saved(text);
        TIndexIt root(index);
        seqan::Iterator<TSavedIndex, seqan::TopDown<seqan::Preorder> >::Type savedRoot(saved);
        compareSubtree(root, savedRoot, 0, 9, singleRowSteps);
    }
    EXPECT_GT(singleRowSteps, 10000u);
}

}  // namespace

// The LF mapping by a letter, with its count of smaller letters, and the
// step back by a row's own letter, as SeqAn's table gives them, at every row and its end of texts over one to four
// letters whose lengths fall at every place in a block, before and after
// the row of the text's first suffix, whose substitute the mapping leaves out.
TEST(SearchedIndexStep, MappingByALetterIsSeqAnsAtEveryRow)
{
    std::mt19937 rng(4606);
    unsigned afterFirstSuffix = 0;
    for (unsigned round = 0; round < 60; ++round)
    {
        std::string letters = randomText(rng, 1 + rng() % 700, 1 + round % 4);
        if (round % 4 == 0)  // one letter, each in turn
            for (char & l : letters)
                l = "ACGT"[round / 4 % 4];
        seqan::String<seqan::Dna> text = dna(letters);
        TIndex index(text);
        TIndexIt const root(index);  // builds the index
        TSearchLF const & lf = seqan::indexLF(index);
        for (TIndexSize pos = 0; pos <= rowCount(index); ++pos)
            for (unsigned c = 0; c < 4; ++c)
            {
                TIndexSize expectedLess = 0, less = 0;
                TIndexSize const expected = lf(pos, seqan::Dna(c), expectedLess);
                ASSERT_EQ(mappedByLetter(lf, pos, c, less), expected) << letters << " row " << pos << " letter " << c;
                ASSERT_EQ(less, expectedLess) << letters << " row " << pos << " letter " << c;
                afterFirstSuffix += c == seqan::ordValue(lf.sentinelSubstitute) && pos > lf.sentinels;
            }
        for (TIndexSize row = 0; row < rowCount(index); ++row)
            ASSERT_EQ(stepBack(lf, row), lf(row)) << letters << " row " << row;
    }
    EXPECT_GT(afterFirstSuffix, 1000u);
}

// The checked locate finds every row where SeqAn's compressed suffix array
// does, on random and repetitive texts whose lengths end at every sampling phase.
TEST(CheckedLocate, EveryRowAsSeqAnLocatesIt)
{
    std::mt19937 rng(9);
    for (int round = 0; round < 40; ++round)
    {
        size_t const n = 1 + rng() % 300;
        std::string text = round % 3 == 0 ? std::string(n, 'A') : testsupport::randomDna(rng, n);
        if (round % 3 == 1)
            text = (text.substr(0, 7) + text.substr(0, 7) + text.substr(0, 7) + text).substr(0, n);
        testsupport::SmallIndex small(text);
        uint64_t const rows = seqan::length(seqan::indexSA(small.index));
        for (uint64_t row = 0; row < rows; ++row)
        {
            uint64_t pos = 0;
            ASSERT_TRUE(locateRow(small.index, row, pos)) << text << " row " << row;
            EXPECT_EQ(pos, seqan::indexSA(small.index)[row]) << text << " row " << row;
        }
    }
}

namespace {

// The one-row vertex whose string is text[q, q + r) for the least r, or the
// root when none is (the string at q runs into the text's end first).
TIndexIt oneRowVertexAt(testsupport::SmallIndex const & small, std::string const & text, size_t q)
{
    for (size_t r = 1; q + r <= text.size(); ++r)
    {
        std::string const piece = text.substr(q, r);
        TIndexIt it = small.root;
        for (auto c = piece.rbegin(); c != piece.rend(); ++c)
            seqan::goDown(it, seqan::Dna(*c));
        if (isSingleRow(it))
            return it;
    }
    return small.root;
}

}  // namespace

// A vertex of one row held by its text position goes down by the same
// letters as held by its row, to the same strings, and the walk along the
// text reads the same letters, located or not, on random and repetitive
// texts, up to the text's begin.
TEST(HeldByPosition, StepsAndWalksReadWhatTheRowsHold)
{
    std::mt19937 rng(2026);
    unsigned compared = 0, reachedBegin = 0;
    for (unsigned round = 0; round < 300; ++round)
    {
        std::string const text = randomText(rng, 5 + rng() % 200, 2 + round % 3);
        testsupport::SmallIndex small(text);
        size_t const q = rng() % text.size();
        TIndexIt const byRow = oneRowVertexAt(small, text, q);
        if (!isSingleRow(byRow))
            continue;
        ASSERT_EQ(locatedStart(byRow), q) << text;
        uint64_t heldPos = q;
        TIndexIt held = byRow;
        holdByPosition(held, seqan::value(byRow).repLen, seqan::value(byRow).lastChar);
        TIndexIt row = byRow;
        TextPath fromRow, fromPosition;
        fromRow.restart(byRow, NO_TEXT_POS);
        fromPosition.restart(held, q);
        for (size_t d = 0;; ++d)
        {
            // Mostly the text's letter before, sometimes another.
            seqan::Dna const c = d < q && rng() % 8 ? seqan::Dna(text[q - d - 1]) : seqan::Dna(rng() % 4);
            ASSERT_TRUE(fromRow.reach(d) && fromPosition.reach(d));
            EXPECT_EQ(fromRow.hasLetterBefore(d, c), fromPosition.hasLetterBefore(d, c));
            EXPECT_EQ(fromRow.atTextBegin(d), d == q);
            EXPECT_EQ(fromPosition.atTextBegin(d), d == q);
            bool const byRowWent = seqan::goDown(row, c);
            ASSERT_EQ(goDownAt(held, heldPos, c), byRowWent) << text << " at " << q << " step " << d;
            if (!byRowWent)
                break;
            ++compared;
            EXPECT_EQ(heldPos, seqan::indexSA(small.index)[seqan::value(row).range.i1]);
            EXPECT_EQ(seqan::value(held).repLen, seqan::value(row).repLen);
            fromRow.locate();
            EXPECT_EQ(fromRow.heldPosition(d + 1), heldPos);
            EXPECT_EQ(fromPosition.position(d + 1), heldPos);
            // A vertex whose row the walk knows stays held by it.
            if (fromRow.position(d + 1) == NO_TEXT_POS)
                EXPECT_EQ(seqan::value(fromRow.vertex(d + 1)).range.i1, seqan::value(row).range.i1);
            else
                EXPECT_EQ(fromRow.position(d + 1), heldPos);
            reachedBegin += heldPos == 0;
        }
    }
    EXPECT_GT(compared, 1000u);
    EXPECT_GT(reachedBegin, 20u);
}

// A sample changed to another text position, or past the text, is caught
// where a walk reads it: locating through it, walking the text from a row
// before it, or stepping onto its row.
TEST(HeldByPosition, ADoctoredSampleIsCaughtWhereAWalkReadsIt)
{
    std::mt19937 rng(31);
    std::string const text = randomText(rng, 3000, 4);
    for (uint64_t doctored : {uint64_t(1500), uint64_t(2990), uint64_t(2999)})
    {
        SCOPED_TRACE(doctored);
        testsupport::SmallIndex small(text);
        auto & sparse = seqan::getFibre(seqan::indexSA(small.index), seqan::FibreSparseString());
        auto const & marks = seqan::getFibre(sparse, seqan::FibreIndicators());
        TIndexIt const past1000 = oneRowVertexAt(small, text, 1004);
        ASSERT_TRUE(isSingleRow(past1000));
        TIndexIt atRow = past1000;  // walked on to the row of position 1000, which is sampled
        for (size_t d = 1; d <= 4; ++d)
            seqan::goDown(atRow, seqan::Dna(text[1004 - d]));
        TIndexSize const row = seqan::value(atRow).range.i1;
        ASSERT_TRUE(seqan::getValue(marks, row));
        EXPECT_EQ(locatedStart(past1000), 1004u);

        seqan::getFibre(sparse, seqan::FibreValues())[seqan::getRank(marks, row) - 1] = doctored;
        EXPECT_THROW(locatedStart(past1000), DamagedIndexError);
        TextPath path;
        path.restart(past1000, NO_TEXT_POS);
        EXPECT_THROW(path.reach(8), DamagedIndexError);
        uint64_t pos = NO_TEXT_POS;
        EXPECT_THROW(holdWhenSampled(atRow, pos), DamagedIndexError);
    }
}

// The tables read at random start on a 2 MB boundary once they reach a
// megabyte, through growth and copies, and are freed as they were allocated
// (the sanitizer build checks the pairing); other strings are left as they are.
TEST(ReadAtRandom, LargeRankTablesStartOnLargePages)
{
    using namespace testsupport;
    auto aligned = [](void const * p) { return reinterpret_cast<uintptr_t>(p) % LARGE_PAGE_BYTES == 0; };
    size_t const entries = LARGE_PAGE_BYTES / sizeof(seqan::Value<TSearchRankBlocks>::Type);
    TSearchRankBlocks blocks;
    seqan::resize(blocks, 10);
    seqan::resize(blocks, entries * 3 / 2, seqan::Exact());
    EXPECT_TRUE(aligned(seqan::begin(blocks, seqan::Standard())));
    TSearchRankBlocks copy = blocks;
    EXPECT_TRUE(aligned(seqan::begin(copy, seqan::Standard())));
    seqan::resize(copy, entries * 5, seqan::Generous());
    EXPECT_TRUE(aligned(seqan::begin(copy, seqan::Standard())));
    seqan::shrinkToFit(copy);

    TSearchMarkBlocks marks;
    seqan::resize(marks, LARGE_PAGE_BYTES / sizeof(seqan::Value<TSearchMarkBlocks>::Type), seqan::Exact());
    EXPECT_TRUE(aligned(seqan::begin(marks, seqan::Standard())));

    EXPECT_FALSE(takesLargePages(LARGE_PAGE_BYTES / 2 - 1));
    EXPECT_TRUE(takesLargePages(LARGE_PAGE_BYTES / 2));

    // A saved index opens into them: its search finds what the in-memory index does.
    std::mt19937 rng(41);
    std::string const text = randomDna(rng, 3000000);
    TempDir dir;
    seqan::String<seqan::Dna> letters = dna(text);
    ASSERT_TRUE(writeIndexFiles(letters, dir.file("big"), IndexBuildSettings_s()));
    SavedIndex saved(dir.file("big"));
    TSearchLF const & lf = seqan::indexLF(saved.index);
    EXPECT_TRUE(aligned(seqan::begin(seqan::getFibre(lf.bwt, seqan::FibreRanks()), seqan::Standard())));
    SmallIndex small(text);
    for (size_t at : {0ul, 1234567ul, 2999950ul})
    {
        std::string const pattern = mutate(rng, text.substr(at, 50), 2);
        EXPECT_EQ(printed(saved, pattern, 3), printed(small, pattern, 3));
        EXPECT_FALSE(printed(saved, pattern, 3).empty());
    }
}
