// The searched index's step down by a letter against SeqAn's own step, on
// every vertex of small random and repetitive texts.
#include <gtest/gtest.h>

#include <random>
#include <string>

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
