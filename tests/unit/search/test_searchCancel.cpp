// A cancel flag handed to the search: polled inside the walks (its listener
// is called while they run), the hits unchanged while it stays down, and a
// search or a build stopped with SearchCancelled once it is raised.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "index/IndexBuild.h"
#include "index/RecordTable.h"
#include "search/Hit.h"
#include "search/PatternHits.h"
#include "SearchCancel.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// A flag whose listener counts its calls and raises it at the call given (0: never).
struct CountingFlag
{
    explicit CountingFlag(unsigned raiseAt)
        : flag([this, raiseAt]() {
              if (++listened == raiseAt)
                  flag.raise();
          })
    {
    }
    unsigned listened = 0;
    CancelFlag flag;
};

struct Genome
{
    explicit Genome(std::string const & text) : letters(text), small(text)
    {
        addRecord(records, "chr", text.c_str(), text.size());
    }
    std::string letters;
    SmallIndex small;
    RecordTable_s records;
};

struct SearchCase
{
    char const * name;
    size_t length;
    uint16_t k;
    bool everyEnd;
};

// The search by segments at a k high enough for many polls, every end of
// each place, and a pattern short enough for the scan of the records.
std::vector<SearchCase> const SEARCHES = {
    {"segments", 30, 8, false}, {"every end", 30, 6, true}, {"scan", 14, 6, false}};

std::vector<Hit_s> hitsOf(Genome const & genome, std::string const & pattern, SearchCase const & search,
                          CancelFlag const * cancel)
{
    FindSettings_s settings;
    settings.k = search.k;
    settings.everyEnd = settings.allStretches = search.everyEnd;
    settings.cancel = cancel;
    std::vector<Hit_s> hits;
    findPatternHits(hits, {dna(pattern)}, genome.small.root, genome.records, settings);
    return hits;
}

}  // namespace

TEST(SearchCancel, FlagDownIsPolledInsideTheWalksAndChangesNoHit)
{
    std::mt19937 rng(44);
    Genome const genome(randomDna(rng, 200000));
    for (SearchCase const & search : SEARCHES)
    {
        SCOPED_TRACE(search.name);
        std::string const pattern = mutate(rng, genome.letters.substr(1000, search.length), 2);
        CountingFlag down(0);
        std::vector<Hit_s> const plain = hitsOf(genome, pattern, search, nullptr);
        std::vector<Hit_s> const flagged = hitsOf(genome, pattern, search, &down.flag);
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(flagged.size(), plain.size());
        for (size_t i = 0; i < plain.size() && i < flagged.size(); ++i)
            EXPECT_TRUE(flagged[i].start == plain[i].start && flagged[i].end == plain[i].end &&
                        flagged[i].distance == plain[i].distance && flagged[i].strand == plain[i].strand)
                << "hit " << i;
        EXPECT_GT(down.listened, 1u) << "the walks never polled the flag";
    }
}

TEST(SearchCancel, RaisedFlagStopsTheSearch)
{
    std::mt19937 rng(45);
    Genome const genome(randomDna(rng, 200000));
    for (SearchCase const & search : SEARCHES)
        for (unsigned raiseAt : {1u, 3u})
        {
            SCOPED_TRACE(std::string(search.name) + ", raised at listen " + std::to_string(raiseAt));
            std::string const pattern = genome.letters.substr(5000, search.length);
            CountingFlag raised(raiseAt);
            EXPECT_THROW(hitsOf(genome, pattern, search, &raised.flag), SearchCancelled);
            EXPECT_EQ(raised.listened, raiseAt);
        }
    // Raised before (by another thread): the search does not begin.
    CancelFlag before;
    before.raise();
    EXPECT_THROW(hitsOf(genome, "ACGTACGTTGCAACGTTAGCATGCA", SEARCHES[0], &before), SearchCancelled);
}

// In memory and block by block: polled between the stages and per block,
// and stopped there (on one thread, so that the polls come in one order).
TEST(SearchCancel, RaisedFlagStopsTheIndexBuild)
{
    std::mt19937 rng(46);
    std::string const text = randomDna(rng, 5000);
    TempDir dir;
    for (uint64_t blockSuffixes : {uint64_t(0), uint64_t(97)})
    {
        SCOPED_TRACE(blockSuffixes == 0 ? "in memory" : "block by block");
        IndexBuildSettings_s settings;
        settings.blockSuffixes = blockSuffixes;
        settings.threads = 1;
        std::string const base = dir.file(std::to_string(blockSuffixes)) + "/i";
        std::filesystem::create_directory(dir.file(std::to_string(blockSuffixes)));
        CountingFlag down(0);
        settings.cancel = &down.flag;
        {
            CancelScope const scope(&down.flag);
            seqan::String<seqan::Dna> copy = dna(text);
            ASSERT_TRUE(writeIndexFiles(copy, base, settings));
        }
        unsigned const listens = down.listened;
        EXPECT_GE(listens, blockSuffixes == 0 ? 3u : 6u) << "too few polls";
        for (unsigned raiseAt : {1u, std::min(4u, listens), listens})
        {
            CountingFlag raised(raiseAt);
            settings.cancel = &raised.flag;
            CancelScope const scope(&raised.flag);
            seqan::String<seqan::Dna> copy = dna(text);
            EXPECT_THROW(writeIndexFiles(copy, base + "-raised", settings), SearchCancelled) << "at " << raiseAt;
        }
    }
}
