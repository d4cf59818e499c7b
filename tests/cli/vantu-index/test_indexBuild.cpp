// The block by block build against the suffix order by brute force and
// against the files of the in-memory build; the program's budget, its
// temporary files on interruption and on a failed write; position widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "index/BlockwiseSuffixSort.h"
#include "index/IndexBuild.h"
#include "index/IndexIntegrity.h"
#include "index/RecordTable.h"
#include "output/HitWriter.h"
#include "search/Hit.h"
#include "TestSupport.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

struct NamedText
{
    std::string name;
    std::string letters;
};

// Texts that make suffix sorting hard: long runs (past the sort's cover
// period), short and long tandem repeats, near-identical copies, runs of A
// where a genome had N, and the shortest texts.
std::vector<NamedText> hardTexts(std::mt19937 & rng)
{
    std::string const unit = randomDna(rng, 1500);
    std::string copies;
    for (int i = 0; i < 5; ++i)
        copies += mutate(rng, unit, 15) + randomDna(rng, 40);
    std::string records = randomDna(rng, 3000) + std::string(2500, 'A') + randomDna(rng, 2000) +
                          std::string(100, 'A') + randomDna(rng, 500) + std::string(1200, 'A');
    std::string tandem;
    while (tandem.size() < 4000)
        tandem += "ACGTTG";
    std::string longTandem;
    std::string const motif = randomDna(rng, 1100);
    while (longTandem.size() < 5000)
        longTandem += motif;
    return {{"random", randomDna(rng, 5000)},
            {"one letter repeated", std::string(5000, 'C')},
            {"short tandem repeat", tandem + "A"},
            {"tandem repeat longer than the cover", longTandem},
            {"near-identical copies", copies},
            {"records with runs of N", records},
            {"two letters", "GA"},
            {"one letter", "T"}};
}

std::vector<uint8_t> codesOf(std::string const & letters)
{
    std::vector<uint8_t> codes;
    for (char c : letters)
        codes.push_back(static_cast<uint8_t>(std::string("ACGT").find(c)));
    return codes;
}

std::vector<uint64_t> suffixesByBruteForce(std::string const & letters)
{
    std::vector<uint64_t> order(letters.size());
    std::iota(order.begin(), order.end(), 0);
    std::string_view const text(letters);
    std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return text.substr(a) < text.substr(b); });
    return order;
}

std::vector<uint64_t> suffixesInBlocks(std::string const & letters, uint64_t blockSuffixes, unsigned threads)
{
    std::vector<uint8_t> const codes = codesOf(letters);
    PackedText_s packed;
    packText(packed, codes.data(), codes.size());
    SuffixSortSettings_s settings;
    settings.blockSuffixes = blockSuffixes;
    settings.threads = threads;
    CoverSample_s sample;
    rankCoverSample(packed, sample);
    std::vector<uint64_t> order;
    sortSuffixesInBlocks(packed, sample, settings, [&](SortedSuffix_s const * suffixes, size_t count) {
        for (size_t i = 0; i < count; ++i)
            order.push_back(suffixes[i].pos);
    });
    return order;
}

TEST(BlockwiseSuffixSort, GivesTheSuffixOrderOfHardAndRandomTexts)
{
    std::mt19937 rng(2026);
    for (NamedText const & text : hardTexts(rng))
    {
        std::vector<uint64_t> const expected = suffixesByBruteForce(text.letters);
        for (uint64_t blockSuffixes : {uint64_t(1), uint64_t(7), uint64_t(300), uint64_t(1) << 20})
        {
            if (blockSuffixes == 1 && text.letters.size() > 2000)
                continue;  // a pass over the text per suffix
            for (unsigned threads : {1u, 2u})
                EXPECT_EQ(suffixesInBlocks(text.letters, blockSuffixes, threads), expected)
                    << text.name << ", blocks of " << blockSuffixes << ", " << threads << " threads";
        }
    }
    // Random texts over two, three and four letters, random block sizes.
    for (int trial = 0; trial < 150; ++trial)
    {
        size_t const length = 1 + rng() % 1500;
        std::string letters;
        for (size_t i = 0; i < length; ++i)
            letters += "ACGT"[rng() % (2 + trial % 3)];
        uint64_t const blockSuffixes = 1 + rng() % 100;
        EXPECT_EQ(suffixesInBlocks(letters, blockSuffixes, 1 + trial % 2), suffixesByBruteForce(letters))
            << "trial " << trial << ": " << letters.size() << " letters, blocks of " << blockSuffixes;
    }
}

std::vector<std::string> fileNamesIn(std::string const & folder)
{
    std::vector<std::string> names;
    for (auto const & entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every file of two index folders, byte for byte.
void expectSameFiles(std::string const & expected, std::string const & got, std::string const & what)
{
    std::vector<std::string> const names = fileNamesIn(expected);
    EXPECT_EQ(fileNamesIn(got), names) << what;
    for (std::string const & name : names)
        EXPECT_TRUE(readFile(expected + "/" + name) == readFile(got + "/" + name)) << what << ": " << name << " differs";
}

// The suffix array of an opened index keeps the rows whose text position is
// a multiple of the sample rate, and locates every row where the suffix
// order puts it.
void expectSampledEvery(std::string const & base, std::string const & letters, unsigned every)
{
    SavedIndex saved(base);
    auto const & sparse = seqan::getFibre(seqan::indexSA(saved.index), seqan::FibreSparseString());
    auto const & marks = seqan::getFibre(sparse, seqan::FibreIndicators());
    std::vector<uint64_t> const order = suffixesByBruteForce(letters);
    ASSERT_EQ(seqan::length(seqan::indexSA(saved.index)), order.size() + 1);
    for (uint64_t row = 1; row <= order.size(); ++row)
    {
        uint64_t pos = 0;
        ASSERT_EQ(seqan::getValue(marks, row), order[row - 1] % every == 0) << "row " << row;
        ASSERT_TRUE(locateRow(saved.index, row, pos));
        ASSERT_EQ(pos, order[row - 1]) << "row " << row;
    }
}

TEST(IndexBuild, BlockwiseFilesEqualTheInMemoryBuildsFiles)
{
    std::mt19937 rng(17);
    TempDir dir;
    int index = 0;
    for (NamedText const & text : hardTexts(rng))
    {
        std::string const inMemory = dir.file("memory" + std::to_string(index));
        std::string const blockwise = dir.file("blocks" + std::to_string(index));
        fs::create_directory(inMemory);
        fs::create_directory(blockwise);
        // The default sample rate, and denser ones.
        unsigned const every = std::vector<unsigned>{DEFAULT_SAMPLE_EVERY, 1, 4, 7}[index % 4];
        SCOPED_TRACE(text.name + ", one position in " + std::to_string(every));
        ++index;
        seqan::String<seqan::Dna> copy = dna(text.letters);
        IndexBuildSettings_s whole;
        whole.sampleEvery = every;
        ASSERT_FALSE(buildsBlockwise(text.letters.size(), whole));
        ASSERT_TRUE(writeIndexFiles(copy, inMemory + "/i", whole));
        copy = dna(text.letters);
        IndexBuildSettings_s blocks;
        blocks.sampleEvery = every;
        blocks.blockSuffixes = 53;
        blocks.threads = 2;
        ASSERT_TRUE(writeIndexFiles(copy, blockwise + "/i", blocks));
        expectSameFiles(inMemory, blockwise, text.name);
        expectSampledEvery(inMemory + "/i", text.letters, every);
    }
}

// The backward-read text's table is the searched LF table of the reversed
// text's own index, in memory and block by block alike, and the build
// leaves nothing else of that index behind.
TEST(IndexBuild, ReverseTableIsTheIndexOfTheTextReadBackward)
{
    std::mt19937 rng(29);
    TempDir dir;
    int index = 0;
    for (NamedText const & text : hardTexts(rng))
    {
        SCOPED_TRACE(text.name);
        std::string const folder = dir.file("t" + std::to_string(index++));
        for (std::string const sub : {"/memory", "/blocks", "/forward", "/backward"})
            fs::create_directories(folder + sub);
        IndexBuildSettings_s whole;
        whole.withReverse = true;
        seqan::String<seqan::Dna> copy = dna(text.letters);
        ASSERT_TRUE(writeIndexFiles(copy, folder + "/memory/i", whole));
        IndexBuildSettings_s blocks = whole;
        blocks.blockSuffixes = 53;
        blocks.threads = 2;
        copy = dna(text.letters);
        ASSERT_TRUE(writeIndexFiles(copy, folder + "/blocks/i", blocks));
        expectSameFiles(folder + "/memory", folder + "/blocks", text.name);

        copy = dna(text.letters);
        ASSERT_TRUE(writeIndexFiles(copy, folder + "/forward/i", IndexBuildSettings_s()));
        std::string const reversed(text.letters.rbegin(), text.letters.rend());
        copy = dna(reversed);
        ASSERT_TRUE(writeIndexFiles(copy, folder + "/backward/i", IndexBuildSettings_s()));
        std::vector<std::string> names = fileNamesIn(folder + "/forward");
        for (std::string const part : {"drp", "drs", "drv", "pst"})
        {
            names.push_back("i.rev.lf4." + part);
            EXPECT_TRUE(readFile(folder + "/memory/i.rev.lf4." + part) == readFile(folder + "/backward/i.lf4." + part))
                << part;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(fileNamesIn(folder + "/memory"), names);
    }
}

std::string const K12 = std::string(VANTU_DATA_DIR) + "/ecoli-k12-mg1655.fasta.gz";

TEST(IndexBuild, ProgramBuildsWithinItsBudgetIntoTheSameFiles)
{
    TempDir dir;
    RunResult const whole = run(vantuIndex() + " -f " + K12 + " -i " + dir.file("whole/k12"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    // 4.6 Mbp: too much for the whole suffix array in 90 MB, not for the blocks.
    fs::create_directory(dir.file("scratch"));
    RunResult const blocks = run(vantuIndex() + " -v --memory 90M -t 2 --tmp " + dir.file("scratch") + " -f " + K12 +
                                 " -i " + dir.file("blocks/k12"));
    ASSERT_EQ(blocks.status, 0) << blocks.err;
    EXPECT_NE(blocks.err.find("block by block within 90M on 2 thread(s)"), std::string::npos) << blocks.err;
    EXPECT_NE(blocks.err.find("min left"), std::string::npos) << blocks.err;
    EXPECT_EQ(blocks.out, whole.out);
    expectSameFiles(dir.file("whole"), dir.file("blocks"), "K-12 in 90M");
    EXPECT_TRUE(fileNamesIn(dir.file("scratch")).empty());

    // Too small a budget is refused before the build, with the least that works.
    RunResult const tooSmall = run(vantuIndex() + " --memory 20M -f " + K12 + " -i " + dir.file("small/k12"));
    EXPECT_EQ(tooSmall.status, 1);
    EXPECT_NE(tooSmall.err.find("the index of 4639675 letters needs a memory budget of at least "),
              std::string::npos) << tooSmall.err;
    EXPECT_FALSE(fs::exists(dir.file("small")));
    for (std::string const bad : {"lots", "0", "-5G", "12Q", "1e30"})
    {
        RunResult const r = run(vantuIndex() + " --memory " + bad + " -f " + K12 + " -i " + dir.file("bad/k12"));
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.err, "vantu-index: --memory takes a size such as 8G or 512M, not '" + bad +
                             "' (see vantu-index --help)\n");
    }
    for (std::string const bad : {"two", "-1", "5000", "010x"})
        EXPECT_EQ(run(vantuIndex() + " -t " + bad + " -f " + K12 + " -i " + dir.file("bad/k12")).err,
                  "vantu-index: -t takes a whole number from 0 to 1024, not '" + bad + "' (see vantu-index --help)\n");
    for (std::string const bad : {"0", "11", "-4", "4x", "three", "18446744073709551620"})
    {
        RunResult const r = run(vantuIndex() + " --sample-every " + bad + " -f " + K12 + " -i " + dir.file("bad/k12"));
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.err, "vantu-index: --sample-every takes a whole number from 1 to 10, not '" + bad +
                             "' (see vantu-index --help)\n");
    }
    EXPECT_FALSE(fs::exists(dir.file("bad")));
}

// A denser sample of text positions: a larger suffix array, the same hits.
TEST(IndexBuild, ProgramBuildsADenserSampleThatFindsTheSame)
{
    TempDir dir;
    std::string const patterns = std::string(VANTU_DATA_DIR) + "/../examples/patterns.fa";
    RunResult const usual = run(vantuIndex() + " -f " + K12 + " -i " + dir.file("usual"));
    RunResult const dense = run(vantuIndex() + " --sample-every 3 -f " + K12 + " -i " + dir.file("dense"));
    ASSERT_EQ(usual.status, 0) << usual.err;
    ASSERT_EQ(dense.status, 0) << dense.err;
    EXPECT_EQ(fs::file_size(dir.file("dense.sa.val")), 8 * (4639675 / 3 + 1));
    EXPECT_EQ(fs::file_size(dir.file("usual.sa.val")), 8 * (4639675 / 10 + 1));
    RunResult const fromUsual = run(vantu() + " -s -4 -f " + patterns + " -i " + dir.file("usual"));
    RunResult const fromDense = run(vantu() + " -s -4 -f " + patterns + " -i " + dir.file("dense"));
    EXPECT_EQ(fromDense.status, 0) << fromDense.err;
    EXPECT_GT(std::count(fromUsual.out.begin(), fromUsual.out.end(), '\n'), 10);
    EXPECT_EQ(fromDense.out, fromUsual.out);
}

TEST(IndexBuild, LeavesNothingWhenInterruptedOrWhenAWriteFails)
{
    TempDir dir;
    // Interrupted once the build has written its first temporary file.
    RunResult const interrupted =
        run("(" + vantuIndex() + " --memory 90M -t 1 -f " + K12 + " -i " + dir.file("int/k12") +
            " & pid=$!; tries=0; until ls -a " + dir.file("int") + " 2>/dev/null | grep -q 'tmp.*txt' ||"
            " [ $tries -gt 3000 ]; do sleep 0.01; tries=$((tries + 1)); done; kill -INT $pid; wait $pid; echo $?)");
    EXPECT_EQ(interrupted.out, "130\n") << interrupted.err;
    EXPECT_FALSE(fs::exists(dir.file("int"))) << "the folder the build made is left";

    // The temporary file goes to --tmp, and is gone after an interruption too.
    fs::create_directory(dir.file("scratch"));
    RunResult const elsewhere =
        run("(" + vantuIndex() + " --memory 90M -t 1 --tmp " + dir.file("scratch") + " -f " + K12 + " -i " +
            dir.file("int/k12") + " & pid=$!; tries=0; until ls -a " + dir.file("scratch") +
            " | grep -q bwt || [ $tries -gt 3000 ]; do sleep 0.01; tries=$((tries + 1)); done; kill -INT $pid;"
            " wait $pid; echo $?)");
    EXPECT_EQ(elsewhere.out, "130\n") << elsewhere.err;
    EXPECT_FALSE(fs::exists(dir.file("int")));
    EXPECT_TRUE(fileNamesIn(dir.file("scratch")).empty());
    RunResult const noFolder =
        run(vantuIndex() + " --tmp " + dir.file("none") + " -f " + K12 + " -i " + dir.file("int/k12"));
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_NE(noFolder.err.find("cannot write temporary files under " + dir.file("none") + ": not a folder"),
              std::string::npos) << noFolder.err;

    // A file-size limit stands in for a full disk, in memory and block by block.
    for (std::string const budget : {"", "--memory 90M"})
    {
        RunResult const full = run("(trap '' XFSZ; ulimit -f 1024; " + vantuIndex() + " " + budget + " -f " + K12 +
                                   " -i " + dir.file("full/k12") + ")");
        EXPECT_EQ(full.status, 1) << budget;
        EXPECT_NE(full.err.find("vantu-index: cannot write the index under " + dir.file("full/k12") +
                                ": File too large"),
                  std::string::npos) << budget << ": " << full.err;
        EXPECT_FALSE(fs::exists(dir.file("full"))) << budget;
    }

    // A failed build removes the folders it made for the index, and only those.
    fs::create_directory(dir.file("kept"));
    writeFile(dir.file("protein.fa"), ">p\nMKVLAAGIVGLLLAQPEFILWSDERKH\n");
    std::mt19937 rng(4);
    writeFile(dir.file("late.fa"), ">a\n" + randomDna(rng, 3000) + "\n>p\nMKVLAAGIVGLLLAQPEFILWSDERKH\n");  // after a shard
    struct LeftoverCase
    {
        std::string arguments, made, kept;  // made: the top folder it made, to be gone
    };
    for (LeftoverCase const & c : std::vector<LeftoverCase>{
             {"-f " + dir.file("nosuch.fa") + " -i " + dir.file("x/idx"), dir.file("x"), dir.path()},
             {"-f " + dir.file("nosuch.fa") + " -i " + dir.file("kept/y/z/idx"), dir.file("kept/y"), dir.file("kept")},
             {"-f " + dir.file("protein.fa") + " -i " + dir.file("p/idx"), dir.file("p"), dir.path()},
             {"-f " + dir.file("late.fa") + " --shard-size 1K -i " + dir.file("s/idx"), dir.file("s"), dir.path()}})
    {
        RunResult const failed = run(vantuIndex() + " " + c.arguments);
        EXPECT_EQ(failed.status, 1) << c.arguments;
        EXPECT_FALSE(fs::exists(c.made)) << c.arguments;
        EXPECT_TRUE(fs::is_directory(c.kept)) << c.arguments;
    }
}

// Under a limit of the address space (as cluster schedulers set) a build
// that fits writes sums that say its structures were checked, or, should the
// check not fit, says so in one line, never silently (every later start would
// check the whole index); a build that does not fit leaves nothing and says
// which limit it hit and what to do.
TEST(IndexBuild, AStructureCheckThatDidNotFitIsSaid)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than any limit here";
#endif
    TempDir dir;
    std::mt19937 rng(9);
    writeFile(dir.file("g.fa"), ">r\n" + randomDna(rng, 1000000) + "\n");
    size_t said = 0, refused = 0;
    for (unsigned const limit : {13000u, 14000u, 15000u, 16000u, 18000u, 24000u, 200000u})
    {
        std::string const base = dir.file("l" + std::to_string(limit) + "/g");
        RunResult const built =
            run("(ulimit -v " + std::to_string(limit) + "; " + vantuIndex() + " -f " + dir.file("g.fa") + " -i " + base + ")");
        if (built.status != 0)
        {
            EXPECT_FALSE(fs::exists(dir.file("l" + std::to_string(limit)))) << limit;
            // Too little for the build in memory, so no smaller budget helps.
            EXPECT_EQ(built.err, "vantu-index: out of memory building the index of 1000000 letters within the address "
                                 "space this process may use (" + std::to_string(limit / 1024) + " MiB, ulimit -v): "
                                 "raise that limit; in memory the build takes about 8 bytes a letter (8 MiB) besides "
                                 "the program\n") << limit;
            ++refused;
            continue;
        }
        std::string const sums = readFile(base + ".sums");
        bool const checked = sums.substr(0, sums.find('\n')) == "#xxh3-64 chunks checked";
        std::string const note = "vantu-index: note: the structures of the index could not be checked after the "
                                 "build within the address space this process may use (" +
                                 std::to_string(limit / 1024) + " MiB, ulimit -v), so every start checks the whole "
                                 "index; build it again with more memory, or check it once with vantu-index --check -i " +
                                 base + "\n";
        EXPECT_EQ(built.err, checked ? "" : note) << limit;
        said += checked ? 0 : 1;
        if (limit == 200000u)
        {
            EXPECT_TRUE(checked);
        }
    }
    // The check maps the index once, after the sums let go of their mapping:
    // here it fits wherever the build does.
    EXPECT_EQ(said, 0u);
    EXPECT_GT(refused, 0u) << "the smallest limit must not fit";

    // A text whose build in memory passes the limit where one block by block
    // fits below it: that budget is named.
    writeFile(dir.file("g16.fa"), ">r\n" + randomDna(rng, 16000000) + "\n");
    RunResult const larger =
        run("(ulimit -v 110000; " + vantuIndex() + " -t 2 -f " + dir.file("g16.fa") + " -i " + dir.file("l16/g") + ")");
    EXPECT_EQ(larger.status, 1);
    EXPECT_EQ(larger.err, "vantu-index: out of memory building the index of 16000000 letters within the address space "
                          "this process may use (107 MiB, ulimit -v): raise that limit, or give a --memory budget well "
                          "below it (at least 97M)\n");
    EXPECT_FALSE(fs::exists(dir.file("l16")));
}

// Threads whose stacks would pass the address-space limit (1 GB each, under
// ulimit -v) are done without: those made do the work, into the same files
// and lines, where a thread that could not start ended the process.
TEST(IndexBuild, ThreadsPastTheAddressSpaceAreDoneWithout)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than any limit here";
#endif
    TempDir dir;
    std::string const limited = "ulimit -s 1000000 && ulimit -v 3500000 && ";
    ASSERT_EQ(run(vantuIndex() + " -f " + K12 + " -i " + dir.file("whole/k12")).status, 0);
    RunResult const blocks =
        run("(" + limited + vantuIndex() + " -t 8 --memory 90M -f " + K12 + " -i " + dir.file("blocks/k12") + ")");
    ASSERT_EQ(blocks.status, 0) << blocks.err;
    expectSameFiles(dir.file("whole"), dir.file("blocks"), "K-12 in 90M on the threads that could start");
    std::string const search = vantuFind() + " -q -i " + dir.file("whole/k12") + " -f " + std::string(VANTU_DATA_DIR) +
                               "/../examples/primers.fa";
    RunResult const one = run(search + " -t 1");
    RunResult const eight = run("(" + limited + search + " -t 8)");
    EXPECT_EQ(eight.status, 0) << eight.err;
    EXPECT_GT(std::count(one.out.begin(), one.out.end(), '\n'), 8);
    EXPECT_EQ(eight.out, one.out);
}

// Every type that holds a text position or a suffix-array row is 64 bits
// wide, and positions past 2^32 go through the record table and the output.
TEST(IndexBuild, PositionsPast4GbpFitEveryType)
{
    using seqan::Dna;
    using seqan::String;
    static_assert(sizeof(TIndexSize) == 8, "suffix-array rows");
    static_assert(sizeof(seqan::SAValue<String<Dna> >::Type) == 8, "suffix-array values");
    static_assert(sizeof(seqan::Value<seqan::Fibre<TSavedLF, seqan::FibrePrefixSums>::Type>::Type) == 8, "letter counts");
    static_assert(sizeof(seqan::Value<seqan::Fibre<TSearchLF, seqan::FibrePrefixSums>::Type>::Type) == 8,
                  "letter counts");
    static_assert(sizeof(seqan::value(std::declval<TIndexIt &>()).range.i1) == 8, "iterator intervals");
    static_assert(sizeof(SortedSuffix_s::pos) == 8, "block sort");
    static_assert(sizeof(SequenceRecord_s::start) == 8 && sizeof(SequenceRecord_s::length) == 8, "record table");
    static_assert(sizeof(MaskedRun_s::start) == 8, "record table");
    static_assert(sizeof(Hit_s::start) == 8 && sizeof(Hit_s::end) == 8, "hits");
    static_assert(sizeof(FinalOccurence<String<Dna> >::beginPosition) == 8, "occurrences");
    static_assert(sizeof(CandidateFingerPrint_s::rangeBegin) == 8, "candidates");

    // A record table of a 6 Gbp text, written and read back.
    TempDir dir;
    RecordTable_s table;
    std::string const first(10, 'A');
    addRecord(table, "chrBig", first.c_str(), 10);
    table.records[0].length = uint64_t(5) << 30;
    addRecord(table, "chrNext one", "ACGTN", 5);
    table.records[1].start = table.records[0].length;
    ASSERT_TRUE(writeRecordTable(table, dir.file("big") + RECORD_TABLE_SUFFIX));
    RecordTable_s loaded;
    uint64_t const textLength = (uint64_t(5) << 30) + 5;
    ASSERT_TRUE(loadRecordTable(loaded, dir.file("big"), textLength));
    ASSERT_EQ(loaded.records.size(), 2u);
    EXPECT_EQ(loaded.records[1].start, uint64_t(5) << 30);
    EXPECT_EQ(recordAt(loaded, (uint64_t(5) << 30) + 2), 1u);

    // SAM and BAM hold positions below 2^31 only: such a record is named before any output.
    ASSERT_NE(recordPastSamPositions(loaded), nullptr);
    EXPECT_EQ(recordPastSamPositions(loaded)->name, "chrBig");
    loaded.records[0].length = INT32_MAX;
    EXPECT_EQ(recordPastSamPositions(loaded), nullptr);
    loaded.records[0].length = uint64_t(5) << 30;

    // A hit past 4G in the TSV and BED output.
    Hit_s hit;
    hit.record = 0;
    hit.start = (uint64_t(1) << 32) + 7;
    hit.end = hit.start + 4;
    hit.stretch = "ACGT";
    hit.cigar = {{'M', 4}};
    for (HitFormat format : {HitFormat::Tsv, HitFormat::Bed})
    {
        std::ostringstream out;
        {
            HitWriter writer(format, out, loaded, "test");
            writer.write({"p", "ACGT", ""}, {hit});
            EXPECT_TRUE(writer.finish());
        }
        EXPECT_NE(out.str().find("4294967303\t4294967307"), std::string::npos) << out.str();
    }
}

}  // namespace

// The text's bases counted eight at a time, against one at a time: every
// length around a word, every place of a byte that is no base.
TEST(IndexChecks, TextBasesCountedAsOneByOne)
{
    std::mt19937 rng(5);
    for (size_t length = 0; length < 70; ++length)
    {
        std::vector<uint8_t> letters(length);
        for (uint8_t & letter : letters)
            letter = static_cast<uint8_t>(rng() % 4);
        std::array<uint64_t, 4> expected{}, counted{};
        for (uint8_t letter : letters)
            ++expected[letter];
        ASSERT_TRUE(countTextBases(letters.data(), length, counted)) << length;
        EXPECT_EQ(counted, expected) << length;
        for (size_t at = 0; at < length; ++at)
            for (uint8_t bad : {uint8_t(4), uint8_t(7), uint8_t(0x80), uint8_t(0xFF)})
            {
                std::vector<uint8_t> damaged = letters;
                damaged[at] = bad;
                counted = {};
                EXPECT_FALSE(countTextBases(damaged.data(), length, counted)) << length << " at " << at;
            }
    }
}

// The checks of a loaded index run in parts side by side: an intact index
// passes and a changed bit of either rank table (the transform's, the
// sampled rows') is caught, in the first block, the last full one or between,
// for any number of parts. (The last block is partly unused, and the bit
// changed may lie past the table's end.)
TEST(IndexChecks, RankTablesAreCheckedAlikeInAnyNumberOfParts)
{
    std::mt19937 rng(19);
    std::string text = randomDna(rng, 9000);
    for (int i = 0; i < 40; ++i)
        text += text.substr(rng() % 8000, 300);  // repeats, as in related strains
    SmallIndex small(text);
    seqan::indexRequire(small.index, seqan::FibreSALF());
    unsigned const partCounts[] = {1, 2, 3, 7, 64, 100000};
    for (unsigned parts : partCounts)
        EXPECT_TRUE(loadedIndexIsConsistent(small.index, parts)) << parts << " parts";

    auto & transform = seqan::indexLF(small.index).bwt;
    auto & marks = seqan::getFibre(seqan::getFibre(seqan::indexSA(small.index), seqan::FibreSparseString()),
                                   seqan::FibreIndicators());
    auto const flipAndCheck = [&](unsigned char * bytes, std::string const & where) {
        bytes[0] ^= 1;
        for (unsigned parts : partCounts)
            EXPECT_FALSE(loadedIndexIsConsistent(small.index, parts)) << where << ", " << parts << " parts";
        bytes[0] ^= 1;
    };
    size_t const transformBlocks = seqan::length(transform.blocks);
    size_t const markBlocks = seqan::length(marks.blocks);
    ASSERT_GT(transformBlocks, 100u);
    for (size_t block : {size_t(0), size_t(1), transformBlocks / 3, transformBlocks / 2, transformBlocks - 2})
        flipAndCheck(reinterpret_cast<unsigned char *>(&transform.blocks[block].values),
                     "transform block " + std::to_string(block));
    for (size_t block : {size_t(0), markBlocks / 2, markBlocks - 2})
        flipAndCheck(reinterpret_cast<unsigned char *>(&marks.blocks[block].values),
                     "marks block " + std::to_string(block));
    EXPECT_TRUE(loadedIndexIsConsistent(small.index, 3));
}
