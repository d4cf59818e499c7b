// An index held open and searched from several threads at once, patterns of
// new lengths making their windows across circular origins meanwhile: the
// same hits as searched one after the other, records numbered in the whole
// file over shards.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "Errors.h"
#include "HitsText.h"
#include "search/IndexSearch.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

TEST(WholeIndex, ThreadsShareOneIndexOfShards)
{
    std::mt19937 rng(31);
    TempDir dir;
    std::string const circular = randomDna(rng, 3000);
    std::vector<std::string> const records = {randomDna(rng, 5000), circular, randomDna(rng, 4000)};
    std::string const fasta = ">a\n" + records[0] + "\n>b circular=true\n" + records[1] + "\n>c\n" + records[2] + "\n";
    writeFile(dir.file("g.fa"), fasta);
    RunResult const built =
        run(vantuIndex() + " -f '" + dir.file("g.fa") + "' -i '" + dir.file("g") + "' --shard-size 6000");
    ASSERT_EQ(built.status, 0) << built.err;

    // Patterns of many lengths, some across b's origin, on both strands.
    std::vector<PreparedPattern_s> patterns(240);
    for (size_t i = 0; i < patterns.size(); ++i)
    {
        size_t const length = 16 + (i * 7) % 45;
        std::string const & from = records[i % 3];
        std::string cut = i % 4 == 1 ? from.substr(from.size() - length / 2) + from.substr(0, length - length / 2)
                                     : from.substr(rng() % (from.size() - length), length);
        cut = mutate(rng, cut, static_cast<unsigned>(rng() % 3));
        preparePattern(patterns[i], "p" + std::to_string(i), cut.data(), cut.size(), "", PatternLimits_s{2, 256, false});
    }
    FindSettings_s settings;
    settings.k = 2;

    std::vector<std::string> alone(patterns.size()), together(patterns.size());
    size_t acrossOrigin = 0, inLastRecord = 0;
    {
        WholeIndex const index(dir.file("g"));
        for (size_t i = 0; i < patterns.size(); ++i)
        {
            std::vector<Hit_s> hits;
            index.findHits(hits, patterns[i], settings);
            alone[i] = hitsText(hits);
            for (Hit_s const & hit : hits)
            {
                acrossOrigin += hit.record == 1 && hit.end > circular.size() ? 1 : 0;
                inLastRecord += hit.record == 2 ? 1 : 0;  // the third shard's, numbered in the whole file
            }
        }
    }
    WholeIndex const index(dir.file("g"));  // a fresh one: the windows are made while the threads search
    ASSERT_EQ(index.shardCount(), 3u);  // a record a shard
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&, t]() {
            for (size_t i = t; i < patterns.size(); i += 4)
            {
                std::vector<Hit_s> hits;
                index.findHits(hits, patterns[i], settings);
                together[i] = hitsText(hits);
            }
        });
    for (std::thread & thread : threads)
        thread.join();
    EXPECT_EQ(together, alone);
    EXPECT_GT(acrossOrigin, 0u);
    EXPECT_GT(inLastRecord, 0u);
}

TEST(WholeIndex, FailuresOfKinds)
{
    TempDir dir;
    EXPECT_THROW(WholeIndex{dir.file("none")}, FileError);
    std::string const base = buildIndex(dir, "ACGTTGCAAGGCTTACCGGATACGATCAGCTAGCATCGACTAGCATTACG");
    WholeIndex const index(base);
    PreparedPattern_s pattern;
    EXPECT_THROW(preparePattern(pattern, "x", "ACGTX", 5, "", PatternLimits_s{}), InputError);
    preparePattern(pattern, "x", "ACGTTGCAAGGCTTAC", 16, "", PatternLimits_s{3, 256, false});
    FindSettings_s settings;
    settings.maxHits = 0;  // any stretch is one too many
    std::vector<Hit_s> hits;
    EXPECT_THROW(index.findHits(hits, pattern, settings), InputError);
    writeFile(base + ".txt", "ACGT");  // no longer the text its sums name
    EXPECT_THROW(WholeIndex{base}, DamagedIndexError);
}

}  // namespace
