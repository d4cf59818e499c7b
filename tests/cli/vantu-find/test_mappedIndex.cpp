// The index searched where its files are mapped: the hits of the index read
// into memory, the sums that decide what a start checks, indexes of earlier
// builds, files cut short under a search, searches side by side, and
// vantu-index --check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "HitsText.h"
#include "index/ChunkSum.h"
#include "index/IndexIntegrity.h"
#include "index/IndexOpening.h"
#include "index/IndexSums.h"
#include "search/IndexSearch.h"
#include "search/OpenedIndex.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Three records, one circular, and patterns cut from them with edits.
class MappedIndex : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        std::mt19937 rng(57);
        records = new std::vector<std::string>{randomDna(rng, 9000), randomDna(rng, 4000), randomDna(rng, 6000)};
        writeFile(dir->file("g.fa"), ">a\n" + (*records)[0] + "\n>b circular=true\n" + (*records)[1] + "\n>c\n" +
                                         (*records)[2] + "\n");
        RunResult const built = run(vantuIndex() + " -f " + dir->file("g.fa") + " -i " + dir->file("idx"));
        ASSERT_EQ(built.status, 0) << built.err;
        std::string patterns;
        for (int i = 0; i < 120; ++i)
        {
            std::string const & from = (*records)[i % 3];
            size_t const length = 20 + i % 30;
            std::string cut = mutate(rng, from.substr(rng() % (from.size() - length), length), rng() % 3);
            patterns += ">p" + std::to_string(i) + "\n" + (i % 2 ? reverseComplementLetters(cut) : cut) + "\n";
        }
        writeFile(dir->file("patterns.fa"), patterns);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        delete records;
    }
    static std::string indexCopy(std::string const & name)
    {
        std::string const base = dir->file("idx");
        run("for f in " + base + ".*; do cp \"$f\" \"" + dir->file(name) + "${f#" + base + "}\"; done");
        return dir->file(name);
    }
    // Every pattern of the suite searched in both indexes at k = 2: the same
    // hits, and enough of them to tell.
    static void expectTheSameHits(OpenedIndex_s & expected, OpenedIndex_s & searched)
    {
        IndexSearcher expectedSearch(expected), search(searched);
        std::istringstream lines(readFile(dir->file("patterns.fa")));
        std::string name, letters;
        FindSettings_s settings;
        settings.k = 2;
        size_t hits = 0;
        while (std::getline(lines, name) && std::getline(lines, letters))
        {
            PreparedPattern_s pattern;
            preparePattern(pattern, name.substr(1), letters.data(), letters.size(), "", PatternLimits_s{2, 256, false});
            expectedSearch.prepare(letters.size(), 2);
            search.prepare(letters.size(), 2);
            std::vector<Hit_s> fromExpected, found;
            expectedSearch.findHits(fromExpected, pattern.readings, settings);
            search.findHits(found, pattern.readings, settings);
            EXPECT_EQ(hitsText(found), hitsText(fromExpected)) << name;
            hits += fromExpected.size();
        }
        EXPECT_GE(hits, 120u);
    }
    static RunResult find(std::string const & base, std::string const & options = "-k 2")
    {
        return run(vantuFind() + " " + options + " -f " + dir->file("patterns.fa") + " -i " + base);
    }

    static TempDir * dir;
    static std::vector<std::string> * records;
};

TempDir * MappedIndex::dir = nullptr;
std::vector<std::string> * MappedIndex::records = nullptr;

// The files of an index under base as listed in its sums, one by one.
std::vector<std::string> listedFiles(std::string const & base)
{
    std::ifstream sums(base + ".sums");
    std::string line, suffix;
    std::vector<std::string> files;
    while (std::getline(sums, line))
        if (!line.empty() && line[0] != '#' && std::istringstream(line) >> suffix)
            files.push_back(suffix);
    return files;
}

// Sums as builds before this one wrote them: XXH3 of whole files under a
// first line of its own, or CRC-32 with no first line.
void writeEarlierSums(std::string const & base, bool crc)
{
    std::string lines = crc ? "" : "#xxh3-64\n";
    for (std::string const & suffix : listedFiles(base))
    {
        std::string const bytes = readFile(base + suffix);
        uint64_t const sum = crc ? crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<Bytef const *>(bytes.data()),
                                         static_cast<uInt>(bytes.size()))
                                 : XXH3_64bits(bytes.data(), bytes.size());
        std::ostringstream line;
        line << suffix << '\t' << bytes.size() << '\t' << std::hex << sum << '\n';
        lines += line.str();
    }
    writeFile(base + ".sums", lines);
}

// `size` random bytes.
std::string randomBytes(std::mt19937 & rng, size_t size)
{
    std::string bytes(size, '\0');
    for (char & byte : bytes)
        byte = static_cast<char>(rng());
    return bytes;
}

// The file at path mapped by `files` as "f", or nullptr.
void const * mapNamedF(MappedFiles & files, std::string const & path, size_t size)
{
    int const fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return nullptr;
    void const * const mapped = files.map(fd, size, "f");
    ::close(fd);
    return mapped;
}

}  // namespace

// A copy in place of a mapping: the same bytes at the same address, in
// anonymous read-only memory, to the last byte of a file that ends inside a
// page; the file's mapping gone. Sizes below, at and past the large pages'.
TEST(MappedFiles, CopyInPlaceHoldsEveryByteWhereTheMappingWas)
{
    TempDir dir;
    std::mt19937 rng(7);
    for (size_t const size : {size_t(5000), size_t(4) << 20, (size_t(6) << 20) + 123})
    {
        SCOPED_TRACE(size);
        std::string const bytes = randomBytes(rng, size);
        writeFile(dir.file("f"), bytes);
        MappedFiles files;
        void const * const mapped = mapNamedF(files, dir.file("f"), size);
        ASSERT_NE(mapped, nullptr);
        char const * const last = static_cast<char const *>(mapped) + size - 1;
        EXPECT_EQ(mappingAt(mapped), "r--p " + dir.file("f"));
        EXPECT_FALSE(files.copyInPlace(last, 2));  // not where a mapping starts
        ASSERT_TRUE(files.copyInPlace(mapped, 3));
        EXPECT_EQ(mappingAt(mapped), "r--p ");
        EXPECT_EQ(mappingAt(last), "r--p ");
        EXPECT_TRUE(std::string(static_cast<char const *>(mapped), size) == bytes);
        EXPECT_EQ(files.at(mapped), files.find("f"));
    }
}

// A collapse into large pages is advice: the bytes under the mapping stay
// the file's; refused where no mapping starts, nothing to do in a file below
// two large pages; where the kernel collapses (0), smaps shows the large pages. EINVAL
// (a kernel or file system that cannot) skips.
TEST(MappedFiles, CollapseKeepsEveryByteAndShowsLargePages)
{
    TempDir dir;
    std::mt19937 rng(11);
    size_t const sizes[] = {size_t(5000), (size_t(6) << 20) + 123};
    for (size_t const size : sizes)
    {
        SCOPED_TRACE(size);
        std::string const bytes = randomBytes(rng, size);
        {
            // Written a page at a time: the page cache holds it in small pages.
            int const out = ::open(dir.file("f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(out, 0);
            for (size_t from = 0; from < size; from += 4096)
                ASSERT_GT(::write(out, bytes.data() + from, std::min<size_t>(4096, size - from)), 0);
            ::close(out);
        }
        MappedFiles files;
        void const * const mapped = mapNamedF(files, dir.file("f"), size);
        ASSERT_NE(mapped, nullptr);
        EXPECT_EQ(files.collapse(static_cast<char const *>(mapped) + 1, 2), EINVAL);  // not where a mapping starts
        int const collapsed = files.collapse(mapped, 2);
        EXPECT_EQ(mappingAt(mapped), "r--p " + dir.file("f"));
        EXPECT_TRUE(std::string(static_cast<char const *>(mapped), size) == bytes);
        if (size < (size_t(4) << 20))
        {
            EXPECT_EQ(collapsed, 0);  // no whole large page on a 2 MB boundary
            continue;
        }
        if (collapsed == EINVAL)
            GTEST_SKIP() << "the kernel collapses no page cache of " << dir.file("f");
        EXPECT_EQ(collapsed, 0);
        if (collapsed == 0 && pmdMappedKb(mapped) >= 0)
        {
            EXPECT_EQ(pmdMappedKb(mapped), long(size >> 21) * 2048);
        }
    }
}

// The programs map the index; the library's other users read it whole. The
// same patterns find the same hits either way.
TEST_F(MappedIndex, SearchesWhatTheIndexReadWholeSearches)
{
    std::string const base = dir->file("idx");
    OpenedIndex_s mapped;
    openIndex(mapped, base);
    ASSERT_GE(mapped.mapped.files().size(), 4u);  // text, kept positions, marks, LF table
    OpenedIndex_s read;
    ASSERT_TRUE(openCheckedIndex(read.index, base));
    ASSERT_TRUE(loadRecordTable(read.records, base, seqan::length(seqan::indexText(read.index))));

    expectTheSameHits(mapped, read);
}

// --copy-index: the rank tables the search reads at random copied out of
// the mappings (which then name no file) find what the mapped ones find,
// in the library and through vantu-find, in every format and on threads.
TEST_F(MappedIndex, CopiedRankTablesFindWhatTheMappedOnesFind)
{
    std::string const base = dir->file("idx");
    OpenedIndex_s mapped, copied;
    openIndex(mapped, base);
    openIndex(copied, base);
    void const * const blocks = seqan::begin(seqan::indexLF(copied.index).bwt.blocks, seqan::Standard());
    uint64_t const bytes = randomReadBytes(copied);
    EXPECT_EQ(bytes, seqan::length(seqan::indexLF(copied.index).bwt.blocks) * sizeof(seqan::Value<TSearchRankBlocks>::Type) +
                         std::filesystem::file_size(base + ".sa.ind"));
    EXPECT_EQ(mappingAt(blocks), "r--p " + base + ".lf4.drv");
    ASSERT_TRUE(copyRandomReadTables(copied, 2));
    EXPECT_EQ(mappingAt(blocks), "r--p ");
    EXPECT_EQ(seqan::begin(seqan::indexLF(copied.index).bwt.blocks, seqan::Standard()), blocks);
    EXPECT_EQ(randomReadBytes(copied), bytes);

    expectTheSameHits(mapped, copied);

    auto const withoutProgramLine = [](std::string const & out) {  // SAM's @PG names the command
        std::string kept;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("@PG\t", 0) != 0)
                kept += line + "\n";
        return kept;
    };
    for (std::string const options : {"-q -k 2 -t 2", "-q -k 3 --all -t 1", "-q -k 2 -t 2 --format sam"})
    {
        RunResult const plain = find(base, options), copy = find(base, options + " --copy-index");
        RunResult const collapsed = find(base, options + " --collapse-index");  // too small: advice declined
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(copy.status, 0) << copy.err;
        EXPECT_EQ(copy.err, "");
        EXPECT_EQ(collapsed.status, 0) << collapsed.err;
        EXPECT_EQ(withoutProgramLine(collapsed.out), withoutProgramLine(plain.out)) << options;
        EXPECT_GT(plain.out.size(), 5000u);
        EXPECT_EQ(withoutProgramLine(copy.out), withoutProgramLine(plain.out)) << options;
    }
}

// A chunk's sum is XXH3's, through either build of it, and the bases check
// finds a byte that is no base wherever it stands.
TEST(ChunkSum, IsXxh3AndFindsBytesThatAreNoBases)
{
    std::mt19937 rng(5);
    bool const avx2 = __builtin_cpu_supports("avx2");
    for (size_t size : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(1000), (size_t(1) << 20) - 1,
                        size_t(1) << 20, (size_t(1) << 20) + 5, size_t(3) << 20})
    {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes(size);
        for (uint8_t & byte : bytes)
            byte = static_cast<uint8_t>(rng() % 4);
        uint64_t const expected = XXH3_64bits(bytes.data(), bytes.size());
        uint64_t plain = 0, wide = 0;
        EXPECT_TRUE(chunkSumPlain(bytes.data(), size, true, plain));
        EXPECT_EQ(plain, expected);
        if (avx2)
        {
            EXPECT_TRUE(chunkSumAvx2(bytes.data(), size, true, wide));
            EXPECT_EQ(wide, expected);
        }
        if (size == 0)
            continue;
        for (size_t at : {size_t(0), size / 2, size - 1})
        {
            std::vector<uint8_t> damaged = bytes;
            damaged[at] = static_cast<uint8_t>(4 + rng() % 252);
            EXPECT_FALSE(chunkSum(damaged.data(), size, true, plain)) << at;
            EXPECT_TRUE(chunkSum(damaged.data(), size, false, plain)) << at;
            EXPECT_EQ(plain, XXH3_64bits(damaged.data(), size));
        }
    }
}

// Indexes whose sums an earlier build wrote, or with no sums, or whose
// structures did not hold together when their sums were written: each
// start checks every structure, and finds what the start of a checked
// index finds; the same damage is caught by each.
TEST_F(MappedIndex, EarlierSumsNoSumsAndUncheckedSumsAreCheckedWhole)
{
    RunResult const expected = find(dir->file("idx"));
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_EQ(readFile(dir->file("idx") + ".sums").rfind("#xxh3-64 chunks checked\n", 0), 0u);
    struct Sums
    {
        std::string name;
        std::function<void(std::string const &)> write;
    };
    std::vector<Sums> const kinds = {
        {"crc32", [](std::string const & base) { writeEarlierSums(base, true); }},
        {"xxh3", [](std::string const & base) { writeEarlierSums(base, false); }},
        {"none", [](std::string const & base) { run("rm " + base + ".sums"); }},
        {"unchecked", [](std::string const & base) {
             ASSERT_TRUE(writeIndexChecksums(base));
             run("sed -i '1s/.*/#xxh3-64 chunks/' " + base + ".sums");
         }},
    };
    for (Sums const & kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        std::string const base = indexCopy("earlier-" + kind.name);
        kind.write(base);
        RunResult const found = find(base);
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(found.out, expected.out);

        // Marks moved: only a whole check sees it before the search does.
        std::string const damaged = indexCopy("earlier-damaged-" + kind.name);
        ASSERT_EQ(run("(printf '\\377\\000\\377' | dd of=" + damaged + ".sa.ind bs=1 seek=200 conv=notrunc) 2>/dev/null")
                      .status,
                  0);
        kind.write(damaged);
        RunResult const caught = run(vantuFind() + " -p ACGT -i " + damaged);
        EXPECT_EQ(caught.status, 1);
        EXPECT_EQ(caught.err, "vantu-find: the index under " + damaged +
                                  " is damaged or incomplete; build it again with vantu-index\n");
    }
}

// A file of the index cut short while the search holds it mapped: reads
// past its new end fault, and the run ends with one line, status 1 and no
// output file, never a crash.
TEST_F(MappedIndex, FileCutShortUnderTheSearchEndsItCleanly)
{
    for (std::string const suffix : {".lf4.drv", ".txt", ".sa.val"})
    {
        SCOPED_TRACE(suffix);
        std::string const base = indexCopy("cut-while-mapped");
        std::string const out = dir->file("cut.tsv");
        // The patterns come through a FIFO: the file is cut once the index is
        // mapped and before the first pattern is read.
        RunResult const cut = run("cd " + dir->path() + " && rm -f q.fifo " + out + " && mkfifo q.fifo && (" +
                                  vantuFind() + " -k 2 -f q.fifo -i " + base + " -o " + out +
                                  " 2> cut.err & pid=$!; exec 3> q.fifo; mapped=no; for i in $(seq 400); do "
                                  "grep -q '" + base + suffix + "' /proc/$pid/maps 2>/dev/null && { mapped=yes; "
                                  "break; }; sleep 0.02; done; truncate -s 0 " + base + suffix + "; cat " +
                                  dir->file("patterns.fa") + " >&3; exec 3>&-; wait $pid; echo \"$mapped $?\")");
        EXPECT_EQ(cut.out, "yes 1\n") << cut.err;
        EXPECT_EQ(readFile(dir->file("cut.err")), "vantu-find: a file of the index was cut short while it was read\n");
        EXPECT_FALSE(std::ifstream(out).good());
    }
}

// Two searches of one index at once, each on its threads, print what one
// prints alone: they share the page cache's one copy and write nothing to it.
TEST_F(MappedIndex, SearchesSideBySideWriteWhatOneWritesAlone)
{
    std::string const base = dir->file("idx");
    RunResult const alone = find(base, "-k 3 -t 2");
    ASSERT_EQ(alone.status, 0) << alone.err;
    std::string const command = vantuFind() + " -k 3 -t 2 -f " + dir->file("patterns.fa") + " -i " + base;
    RunResult const both = run("cd " + dir->path() + " && (" + command + " > one.tsv & " + command +
                               " > two.tsv & wait; cat one.tsv; echo ==; cat two.tsv)");
    EXPECT_EQ(both.out, alone.out + "==\n" + alone.out);
}

// vantu-index --check: every sum and every structure, then the records (the
// circular ones named), the size and the kind of sums; a damaged index is the one message of a search.
TEST_F(MappedIndex, CheckReportsAWholeIndexAndRefusesADamagedOne)
{
    std::string const base = dir->file("idx");
    RunResult const checked = run(vantuIndex() + " --check -i " + base);
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
    std::string const records =
        "name\tstart\tlength\na\t0\t9000\nb\t9000\t4000\nc\t13000\t6000\ncircular records: b\n";
    EXPECT_EQ(checked.out.rfind(records + "records: 3, letters: 19000, shards: 1\nindex files: 0.", 0), 0u)
        << checked.out;
    EXPECT_NE(checked.out.find("\nsums: XXH3 by chunks, structures checked when they were written; a search checks "
                               "the sums at start\nthe index under " + base +
                               " is whole: every sum and every structure checked\n"),
              std::string::npos)
        << checked.out;

    std::string const earlier = indexCopy("check-earlier");
    writeEarlierSums(earlier, true);
    RunResult const old = run(vantuIndex() + " --check -i " + earlier);
    EXPECT_EQ(old.status, 0) << old.err;
    EXPECT_NE(old.out.find("\nsums: CRC-32; every search checks every structure at start"), std::string::npos)
        << old.out;

    RunResult const sharded = run(vantuIndex() + " -f " + dir->file("g.fa") + " -i " + dir->file("sh") +
                                  " --shard-size 10000 && " + vantuIndex() + " --check -i " + dir->file("sh"));
    EXPECT_EQ(sharded.status, 0) << sharded.err;
    EXPECT_NE(sharded.out.find(records + "records: 3, letters: 19000, shards: 2\n"), std::string::npos)
        << sharded.out;

    // Damages --check finds; the search reads none of the second's bytes
    // and goes on (a start only measures files it does not read).
    struct Refused
    {
        std::string name, damage, damagedBase;
    };
    std::string const copy = dir->file("check-damaged");
    std::vector<Refused> const refused = {
        {"a kept position changed", "printf '\\001' | dd of=" + copy + ".sa.val bs=1 seek=800 conv=notrunc", copy},
        {"a byte changed in a file the search does not read",
         "printf '\\001' | dd of=" + copy + ".lf.drv.wtc.0 bs=1 seek=100 conv=notrunc", copy},
        {"a shard's text cut", "truncate -s 100 " + dir->file("sh") + ".shard2.txt", dir->file("sh") + ".shard2"},
    };
    for (Refused const & r : refused)
    {
        SCOPED_TRACE(r.name);
        indexCopy("check-damaged");
        ASSERT_EQ(run("(" + r.damage + ") 2>/dev/null").status, 0);
        std::string const checkedBase = r.damagedBase == copy ? copy : dir->file("sh");
        RunResult const damaged = run(vantuIndex() + " --check -i " + checkedBase);
        EXPECT_EQ(damaged.status, 1);
        EXPECT_EQ(damaged.out, "");
        EXPECT_EQ(damaged.err, "vantu-index: the index under " + r.damagedBase +
                                   " is damaged or incomplete; build it again with vantu-index\n");
        RunResult const searched = run(vantuFind() + " -p ACGTACGTAC -i " + checkedBase);
        EXPECT_EQ(searched.status, r.name == "a byte changed in a file the search does not read" ? 0 : 1)
            << searched.err;
    }
    RunResult const usage = run(vantuIndex() + " --check -f " + dir->file("g.fa") + " -i " + base);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "vantu-index: --check reads the index only: give -i BASE without -f (see vantu-index "
                         "--help)\n");
}

// Suffix-array samples doctored within the text's range, the sums written
// anew and marked checked: each file is as its sums say and every count
// holds, but a sample is no longer its row's position. --check walks every
// row and refuses them; the same procedure without a change stays whole.
TEST_F(MappedIndex, CheckRefusesSamplesMovedUnderForgedSums)
{
    struct Doctored
    {
        std::string name, samples;  // Python over v, the samples as 64-bit words
        bool whole;
    };
    std::vector<Doctored> const cases = {
        {"no sample changed", "pass", true},
        {"a sample moved by 256", "v[100] = (v[100] + 256) % n", false},
        {"two samples swapped", "v[100], v[300] = v[300], v[100]", false},
        {"the last two samples swapped", "v[-1], v[-2] = v[-2], v[-1]", false},
    };
    for (Doctored const & d : cases)
    {
        SCOPED_TRACE(d.name);
        std::string const copy = indexCopy("doctored-samples");
        ASSERT_EQ(run("python3 -c 'import struct, sys\n"
                      "d = open(sys.argv[1], \"rb\").read()\n"
                      "v = list(struct.unpack(\"<%dQ\" % (len(d) // 8), d))\n"
                      "n = 19000\n"
                      "assert 300 < len(v) and max(v) < n\n" +
                      d.samples +
                      "\nopen(sys.argv[1], \"wb\").write(struct.pack(\"<%dQ\" % len(v), *v))' " + copy +
                      ".sa.val && rm " + copy + ".sums")
                      .status,
                  0);
        ASSERT_TRUE(writeIndexChecksums(copy));
        ASSERT_EQ(run("sed -i '1s/.*/#xxh3-64 chunks checked/' " + copy + ".sums").status, 0);
        // The walk cut into pieces, each proven by the one before, answers as one walk.
        TIndex index;
        ASSERT_TRUE(openSearchIndex(index, copy));
        for (unsigned const parts : {1u, 3u, 16u})
            EXPECT_EQ(everyRowWalksToItsPosition(index, parts), d.whole) << parts << " parts";
        RunResult const checked = run(vantuIndex() + " --check -i " + copy);
        if (d.whole)
        {
            EXPECT_EQ(checked.status, 0) << checked.err;
            EXPECT_NE(checked.out.find("the index under " + copy + " is whole: every sum and every structure checked\n"),
                      std::string::npos)
                << checked.out;
            continue;
        }
        EXPECT_EQ(checked.status, 1);
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.err, "vantu-index: the index under " + copy +
                                   " is damaged or incomplete; build it again with vantu-index\n");
    }
}
