// The memory a search holds beyond its mapped index stays within a budget
// (--max-memory, by default a quarter of what the process may use): under
// an address-space cap a run completes with the lines it writes uncapped,
// or refuses one pattern in one line; never the allocator's failure.
#include <gtest/gtest.h>

#include <algorithm>

#include "search/Hit.h"
#include "search/MemoryBudget.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;  // the sanitizers reserve more address space than any cap here
#else
    return false;
#endif
}

}  // namespace

// A genome of one 1000-letter unit repeated: each of 4096 patterns of 900
// letters cut from the unit has a hit of 900 letters at every copy on its
// strand, 0.6 MB a pattern's hits are. A batch of 4096 of them holds more
// than the cap leaves; the batches fit the budget instead.
TEST(MemoryBudget, ManyHitsUnderAnAddressSpaceCapAsUncapped)
{
    if (sanitized())
        GTEST_SKIP() << "an address-space cap and a sanitizer's shadow memory do not go together";
    TempDir dir;
    std::mt19937 rng(41);
    std::string const unit = randomDna(rng, 1000);
    std::string genome;
    for (int copy = 0; copy < 60; ++copy)
        genome += unit;
    writeFile(dir.file("g.fa"), ">rep\n" + genome + "\n");
    ASSERT_EQ(run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("g")).status, 0);
    std::string patterns;
    for (int i = 0; i < 4096; ++i)
        patterns += ">q" + std::to_string(i) + "\n" + (unit + unit).substr(i % 1000, 900) + "\n";
    writeFile(dir.file("p.fa"), patterns);
    std::string const search = vantuFind() + " -q -k 0 -t 2 -i " + dir.file("g") + " -f " + dir.file("p.fa");
    // Each pipe in a subshell of its own: the standard input run() gives is the whole pipe's.
    RunResult const uncapped = run("(" + search + " | md5sum)");
    ASSERT_EQ(uncapped.status, 0) << uncapped.err;
    ASSERT_NE(uncapped.out, run("(printf '' | md5sum)").out);
    std::string const status = dir.file("status");
    for (std::string const limit : {"prlimit --as=300000000 ", "prlimit --as=200000000 ", ""})
    {
        SCOPED_TRACE(limit.empty() ? "--max-memory 64M" : limit);
        RunResult const capped =
            run("((" + limit + search + (limit.empty() ? " --max-memory 64M" : "") + "; echo $? > " + status + ") | md5sum)");
        EXPECT_EQ(readFile(status), "0\n") << capped.err;
        EXPECT_EQ(capped.err, "");
        EXPECT_EQ(capped.out, uncapped.out);
    }
}

// A pattern whose exact alignment within k would take more than the budget
// (a megabase at k = 65533 takes 122 GB) is refused in one line, naming the
// budget; a size --max-memory does not take is a usage error.
TEST(MemoryBudget, PatternsAlignedBeyondTheBudgetAreRefused)
{
    if (sanitized())
        GTEST_SKIP() << "an address-space cap and a sanitizer's shadow memory do not go together";
    TempDir dir;
    std::mt19937 rng(42);
    std::string const genome = randomDna(rng, 3000);
    writeFile(dir.file("g.fa"), ">chr\n" + genome + "\n");
    ASSERT_EQ(run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("g")).status, 0);
    writeFile(dir.file("mega.fa"), ">mega\n" + randomDna(rng, 1000000) + "\n");
    RunResult const refused =
        run("prlimit --as=2000000000 " + vantuFind() + " -q -k 65533 -i " + dir.file("g") + " -f " + dir.file("mega.fa"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("vantu-find: pattern mega has 1000000 letters: aligning it within 65533 edits takes "
                                "122.1 GB, more than the memory budget of ", 0), 0u) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_EQ(refused.out, "");
    RunResult const given = run(vantuFind() + " -q -k 65533 --max-memory 2G -i " + dir.file("g") + " -f " + dir.file("mega.fa"));
    EXPECT_EQ(given.status, 1);
    EXPECT_EQ(given.err, "vantu-find: pattern mega has 1000000 letters: aligning it within 65533 edits takes 122.1 GB, "
                         "more than the memory budget of 2.0 GB (--max-memory); give a smaller k\n");
    // A budget of a few bytes or of about what the pattern takes: both sizes as they are, never 0 KB or two alike.
    struct Tiny
    {
        std::string budget, says;
    };
    for (Tiny const & tiny : {Tiny{"1", "takes 1.0 KB, more than the memory budget of 1 byte"},
                              Tiny{"1000", "takes 1.0 KB, more than the memory budget of 1000 bytes"},
                              Tiny{"1K", "takes 1050 bytes, more than the memory budget of 1024 bytes"}})
    {
        RunResult const small = run(vantuFind() + " -q -k 3 --max-memory " + tiny.budget + " -i " + dir.file("g") +
                                    " -p " + genome.substr(0, 150));
        EXPECT_EQ(small.status, 1) << tiny.budget;
        EXPECT_EQ(small.err, "vantu-find: pattern pattern has 150 letters: aligning it within 3 edits " + tiny.says +
                                 " (--max-memory); give a smaller k\n");
    }
    for (std::string const bad : {"0", "-1G", "2X", "G", "1e30"})
    {
        RunResult const usage = run(vantuFind() + " --max-memory " + bad + " -i " + dir.file("g") + " -p ACGTACGTAC");
        EXPECT_EQ(usage.status, 1) << bad;
        EXPECT_EQ(usage.err.rfind("vantu-find: --max-memory takes a size such as 2G or 500M, not '" + bad + "'", 0), 0u)
            << usage.err;
    }
}

// A circular record's windows across its origin are indexed in memory,
// under an address-space cap too: the lines of an uncapped run, or one line
// and status 1, never a fault (SeqAn's own construction of them, through
// external buffers, faulted under such a cap).
TEST(MemoryBudget, HitsAcrossAnOriginUnderAnAddressSpaceCap)
{
    if (sanitized())
        GTEST_SKIP() << "an address-space cap and a sanitizer's shadow memory do not go together";
    TempDir dir;
    std::mt19937 rng(7);
    std::string const genome = randomDna(rng, 20000);
    writeFile(dir.file("c.fa"), ">c\n" + genome + "\n");
    ASSERT_EQ(run(vantuIndex() + " --circular all -f " + dir.file("c.fa") + " -i " + dir.file("c")).status, 0);
    writeFile(dir.file("p.fa"), ">across\n" + genome.substr(19985) + genome.substr(0, 15) + "\n");
    std::vector<std::string> const commands = {
        vantuFind() + " -q -t 1 -i " + dir.file("c") + " -f " + dir.file("p.fa"),
        vantuPcr() + " -q -i " + dir.file("c") + " -F " + genome.substr(19900, 20) + " -R " +
            reverseComplementLetters(genome.substr(100, 20))};
    for (std::string const & command : commands)
    {
        RunResult const uncapped = run(command);
        ASSERT_EQ(uncapped.status, 0) << uncapped.err;
        ASSERT_NE(uncapped.out.find("\tc\t19"), std::string::npos) << uncapped.out;  // across the origin
        size_t completed = 0;
        for (std::string const cap : {"30000", "40000"})
        {
            RunResult const capped = run("(ulimit -v " + cap + "; " + command + ")");
            if (capped.status == 0)
            {
                EXPECT_EQ(capped.out, uncapped.out) << cap;
                ++completed;
            }
            else
            {
                EXPECT_EQ(capped.status, 1) << cap << ": " << command;
                EXPECT_EQ(std::count(capped.err.begin(), capped.err.end(), '\n'), 1) << capped.err;
            }
        }
        EXPECT_GT(completed, 0u) << command;
    }
}

// Sizes in messages, each in a unit that shows it.
TEST(MemoryBudget, SizesAreWrittenInAUnitThatShowsThem)
{
    struct Case
    {
        uint64_t bytes;
        std::string text;
    };
    for (Case const & c : std::vector<Case>{{0, "0 bytes"},
                                            {1, "1 byte"},
                                            {1023, "1023 bytes"},
                                            {1024, "1.0 KB"},
                                            {1434, "1.4 KB"},
                                            {10188, "9.9 KB"},
                                            {10189, "10 KB"},
                                            {100 << 10, "100 KB"},
                                            {(uint64_t(1) << 20) - 1, "1024 KB"},
                                            {uint64_t(5) << 19, "2.5 MB"},
                                            {uint64_t(750) << 20, "750 MB"},
                                            {uint64_t(4) << 30, "4.0 GB"}})
        EXPECT_EQ(memoryText(c.bytes), c.text) << c.bytes;
}

// vantu-pcr holds every pair's products to the end: a pair whose products
// pass its share of the budget is refused in one line, and within it the
// products are those of any larger budget.
TEST(MemoryBudget, PcrProductsWithinTheBudget)
{
    TempDir dir;
    std::mt19937 rng(43);
    std::string const unit = randomDna(rng, 1000);
    std::string genome;
    for (int copy = 0; copy < 40; ++copy)
        genome += mutate(rng, unit, 2);
    writeFile(dir.file("g.fa"), ">rep\n" + genome + "\n");
    ASSERT_EQ(run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("g")).status, 0);
    std::string const pcr = vantuPcr() + " -q -k 2 --size 50-50000 -i " + dir.file("g") + " -F " + unit.substr(100, 20) +
                            " -R " + reverseComplementLetters(unit.substr(400, 20));
    RunResult const whole = run(pcr);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_GT(std::count(whole.out.begin(), whole.out.end(), '\n'), 500);
    RunResult const fits = run(pcr + " --max-memory 16M");
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(fits.out, whole.out);
    RunResult const refused = run(pcr + " --max-memory 100K");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vantu-pcr: pair pair has more products than fit the memory budget of 100 KB (--max-memory); "
                           "give a smaller k, a narrower --size or a larger --max-memory\n");
    EXPECT_EQ(refused.out, "");
}
