// Outputs that cannot be written, or must not be: a full device, a closed
// pipe and a file past its size limit, for every program and format, with
// outputs well past the 64 KiB a stream buffers; a side output that fails;
// an output naming an input, a file of the index or another output; a
// dangling link; BGZF for names ending in .gz; record names SAM needs unique.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "Errors.h"
#include "find/FinalOutput.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string reverseComplement(std::string const & letters)
{
    std::string out(letters.rbegin(), letters.rend());
    for (char & c : out)
        c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return out;
}

// The names in a folder.
std::set<std::string> listing(std::string const & folder)
{
    std::set<std::string> names;
    for (auto const & entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A genome whose every program writes far more than 64 KiB: 1,000 copies of a
// primer pair's product, 2,000 sites of a guide with its PAM (searched
// thrice, under three names), and random
// letters that 8,000 patterns are cut from.
class LargeOutputs : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        std::mt19937 rng(40);
        std::string const random = randomDna(rng, 60000);
        std::string const forward = randomDna(rng, 20), reverse = randomDna(rng, 20);
        std::string const guide = randomDna(rng, 20);
        std::string genome = random;
        for (int i = 0; i < 1000; ++i)
            genome += forward + randomDna(rng, 400) + reverseComplement(reverse) + randomDna(rng, 50);
        for (int i = 0; i < 2000; ++i)
            genome += guide + "TGG" + randomDna(rng, 20);
        writeFile(dir->file("g.fa"), ">chr one\n" + genome + "\n");
        RunResult const built = run(vantuIndex() + " -f " + dir->file("g.fa") + " -i " + dir->file("g"));
        ASSERT_EQ(built.status, 0) << built.err;
        std::string patterns;
        for (int i = 0; i < 8000; ++i)
            patterns += ">p" + std::to_string(i) + "\n" + random.substr(static_cast<size_t>(i) * 7, 40) + "\n";
        writeFile(dir->file("patterns.fa"), patterns);
        writeFile(dir->file("guides.fa"), ">g1\n" + guide + "\n>g2\n" + guide + "\n>g3\n" + guide + "\n");
        writeFile(dir->file("pairs.tsv"), "pcr1\t" + forward + "\t" + reverse + "\n");
    }
    static void TearDownTestSuite() { delete dir; }

    // Each program with its input, quiet, its output format left to the caller.
    static std::string find() { return vantuFind() + " -q -k 1 -i " + dir->file("g") + " -f " + dir->file("patterns.fa"); }
    static std::string pcr() { return vantuPcr() + " -q -k 1 -i " + dir->file("g") + " -P " + dir->file("pairs.tsv"); }
    static std::string guides() { return vantuGuides() + " -q -i " + dir->file("g") + " -g " + dir->file("guides.fa"); }

    static TempDir * dir;
};

TempDir * LargeOutputs::dir = nullptr;

struct Program_s
{
    std::string name;
    std::string command;  // with its format
};

std::vector<Program_s> everyFormat(std::string const & find, std::string const & pcr, std::string const & guides)
{
    std::vector<Program_s> programs;
    for (char const * format : {"tsv", "bed", "sam", "bam"})
        programs.push_back({"vantu-find", find + " --format " + format});
    for (char const * format : {"tsv", "bed", "fasta"})
        programs.push_back({"vantu-pcr", pcr + " --format " + format});
    for (char const * format : {"tsv", "bed"})
        programs.push_back({"vantu-guides", guides + " --format " + format});
    return programs;
}

// A full device, a pipe whose reader has gone (SIGPIPE ignored, as a shell
// script's trap may leave it) and a file past the size limit, as ulimit -f
// sets it (the programs ignore SIGXFSZ themselves): one line with the system's cause, status 1, and the file an
// earlier run wrote kept as it was, with no temporary file beside it.
TEST_F(LargeOutputs, EveryFailedWriteIsNamedWithItsCause)
{
    TempDir out;
    for (Program_s const & program : everyFormat(find(), pcr(), guides()))
    {
        SCOPED_TRACE(program.command);
        RunResult const whole = run(program.command + " -o " + out.file("whole"));
        ASSERT_EQ(whole.status, 0) << whole.err;
        ASSERT_GT(fs::file_size(out.file("whole")), 2u * 65536) << "the output must pass what a stream or a pipe holds";

        // Not quiet: a failed run says its failure alone, no summary of rows it did not write.
        std::string said = program.command;
        said.erase(said.find(" -q "), 3);
        RunResult const full = run(said + " -o /dev/full");
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, program.name + ": cannot write the results to the output file /dev/full: No space left on device\n");

        RunResult const pipe =
            run("(trap '' PIPE; { " + program.command + "; echo $? > " + out.file("status") + "; } | true)");
        EXPECT_EQ(readFile(out.file("status")), "1\n");
        EXPECT_EQ(pipe.err, program.name + ": cannot write the results to standard output: Broken pipe\n");

        writeFile(out.file("kept"), "an earlier run's\n");
        RunResult const limited = run("(ulimit -f 128; " + program.command + " -o " + out.file("kept") + ")");
        EXPECT_EQ(limited.status, 1);
        EXPECT_EQ(limited.err, program.name + ": cannot write the results to the output file " + out.file("kept") +
                                   ": File too large\n");
        EXPECT_EQ(readFile(out.file("kept")), "an earlier run's\n");
        EXPECT_EQ(listing(out.path()), (std::set<std::string>{"kept", "status", "whole"}));
        fs::remove(out.file("whole"));
    }
}

// A side output that fails, at once or only when it is finished, leaves no
// main output: neither a new one nor a change to an earlier one.
TEST_F(LargeOutputs, AFailedSideOutputLeavesNoMainOutput)
{
    TempDir out;
    std::string const unmatched = vantuFind() + " -q -k 0 -i " + dir->file("g") + " -p none=" + std::string(30, 'A') +
                                  " -p some=" + readFile(dir->file("g.fa")).substr(100, 30);
    for (std::string const & command : {find() + " --counts /dev/full", unmatched + " --unmatched /dev/full",
                                        guides() + " --summary /dev/full"})
    {
        SCOPED_TRACE(command);
        for (bool earlier : {false, true})
        {
            if (earlier)
                writeFile(out.file("main.tsv"), "an earlier run's\n");
            RunResult const failed = run(command + " -o " + out.file("main.tsv"));
            EXPECT_EQ(failed.status, 1);
            EXPECT_NE(failed.err.find("cannot write the results to the output file /dev/full: No space left on device\n"),
                      std::string::npos) << failed.err;
            EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
            EXPECT_EQ(listing(out.path()), earlier ? std::set<std::string>{"main.tsv"} : std::set<std::string>{});
            if (earlier)
            {
                EXPECT_EQ(readFile(out.file("main.tsv")), "an earlier run's\n");
            }
        }
        fs::remove(out.file("main.tsv"));
    }
}

// An output that would replace what the run reads, or another output, is
// refused in one line naming both, before anything is written: by name,
// through a link and through a hard link.
TEST(OutputClashes, AnOutputNeverReplacesAnInputOrAnotherOutput)
{
    TempDir dir;
    std::mt19937 rng(41);
    std::string const genome = randomDna(rng, 3000);
    writeFile(dir.file("g.fa"), ">chr\n" + genome + "\n");
    ASSERT_EQ(run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("g")).status, 0);
    writeFile(dir.file("p.fa"), ">p\n" + genome.substr(200, 30) + "\n");
    writeFile(dir.file("pairs.tsv"), "pair\t" + genome.substr(100, 20) + "\t" + reverseComplement(genome.substr(900, 20)) + "\n");
    writeFile(dir.file("guides.fa"), ">g\n" + genome.substr(500, 20) + "\n");
    ASSERT_EQ(run("ln -s p.fa " + dir.file("link.fa") + " && ln " + dir.file("g.records") + " " + dir.file("hard.tsv")).status, 0);
    std::string const find = vantuFind() + " -q -i " + dir.file("g") + " -f " + dir.file("p.fa");
    std::string const pcr = vantuPcr() + " -q -i " + dir.file("g") + " -P " + dir.file("pairs.tsv");
    std::string const guides = vantuGuides() + " -q -i " + dir.file("g") + " -g " + dir.file("guides.fa");
    std::string const ofIndex = " a file of the index " + dir.file("g") + ", which it would replace; give another name";
    auto const is = [&](std::string const & output, std::string const & input, std::string const & what) {
        return output + " is " + what + " " + input + ", which it would replace; give another name";
    };
    struct Case
    {
        std::string program;
        std::string arguments;
        std::string message;
    };
    std::string const p = dir.file("p.fa");
    for (Case const & c : std::vector<Case>{
             {"vantu-find", find + " -o " + p, is("-o " + p, p, "the pattern file")},
             {"vantu-find", find + " --unmatched " + p, is("--unmatched " + p, p, "the pattern file")},
             {"vantu-find", find + " --counts " + dir.file("link.fa"), is("--counts " + dir.file("link.fa"), p, "the pattern file")},
             {"vantu-find", find + " -o " + dir.file("g.records"), "-o " + dir.file("g.records") + " is" + ofIndex},
             {"vantu-find", find + " -o " + dir.file("g.lf4.drv"), "-o " + dir.file("g.lf4.drv") + " is" + ofIndex},
             {"vantu-find", find + " -o " + dir.file("g.shards"), "-o " + dir.file("g.shards") + " is" + ofIndex},
             {"vantu-find", find + " -o " + dir.file("hard.tsv"), "-o " + dir.file("hard.tsv") + " is" + ofIndex},
             {"vantu-find", find + " -o " + dir.file("x.tsv") + " --counts " + dir.file("x.tsv"),
              "-o " + dir.file("x.tsv") + " and --counts " + dir.file("x.tsv") + " name the same file; give each its own"},
             {"vantu-find", vantuFind() + " -q -i " + dir.file("g") + " --merge -o " + p + " " + p,
              is("-o " + p, p, "the partial output")},
             {"vantu-pcr", pcr + " -o " + dir.file("pairs.tsv"), is("-o " + dir.file("pairs.tsv"), dir.file("pairs.tsv"), "the primer file")},
             {"vantu-pcr", pcr + " -o " + dir.file("g.sums"), "-o " + dir.file("g.sums") + " is" + ofIndex},
             {"vantu-guides", guides + " -o " + dir.file("guides.fa"),
              is("-o " + dir.file("guides.fa"), dir.file("guides.fa"), "the guide file")},
             {"vantu-guides", guides + " --summary " + dir.file("g.txt"), "--summary " + dir.file("g.txt") + " is" + ofIndex},
             {"vantu-guides", guides + " -o " + dir.file("s.tsv") + " --summary " + dir.file("s.tsv"),
              "-o " + dir.file("s.tsv") + " and --summary " + dir.file("s.tsv") + " name the same file; give each its own"},
             {"vantu-index", vantuIndex() + " -f " + dir.file("g.txt") + " -i " + dir.file("g"),
              "the sequence file " + dir.file("g.txt") + " is a file of the index " + dir.file("g") +
                  ", which the build would replace; give another BASE"},
             {"vantu-index", vantuIndex() + " -f " + dir.file("hard.tsv") + " -i " + dir.file("g"),
              "the sequence file " + dir.file("hard.tsv") + " is a file of the index " + dir.file("g") +
                  ", which the build would replace; give another BASE"}})
    {
        SCOPED_TRACE(c.arguments);
        std::map<std::string, std::string> before;
        for (std::string const & name : listing(dir.path()))
            before[name] = readFile(dir.file(name));
        RunResult const refused = run(c.arguments);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, c.program + ": " + c.message + "\n");
        EXPECT_EQ(refused.out, "");
        std::map<std::string, std::string> after;
        for (std::string const & name : listing(dir.path()))
            after[name] = readFile(dir.file(name));
        EXPECT_TRUE(before == after) << "a file was written, changed or left";
    }
    // Devices may be named twice, and a name beside the index that is none of its files is free.
    EXPECT_EQ(run(find + " -o /dev/null --counts /dev/null --unmatched /dev/null").status, 0);
    RunResult const beside = run(find + " -o " + dir.file("g.tsv"));
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(readFile(dir.file("g.tsv")), run(find).out);
}

// A symbolic link whose target does not exist yet: the target is written,
// the link stays a link.
TEST(OutputClashes, ADanglingLinkHasItsTargetWritten)
{
    TempDir dir;
    std::mt19937 rng(42);
    std::string const genome = randomDna(rng, 3000);
    std::string const base = buildIndex(dir, genome);
    writeFile(dir.file("guides.fa"), ">g\n" + genome.substr(500, 20) + "\n");
    std::string const find = vantuFind() + " -q -i " + base + " -p " + genome.substr(100, 30);
    std::string const guides = vantuGuides() + " -q -i " + base + " -g " + dir.file("guides.fa");
    ASSERT_EQ(run("mkdir " + dir.file("results")).status, 0);
    for (std::string const & command : {find, guides})
    {
        SCOPED_TRACE(command);
        fs::remove(dir.file("results/hits.tsv"));
        fs::remove(dir.file("link.tsv"));
        fs::create_symlink("results/hits.tsv", dir.file("link.tsv"));
        RunResult const written = run(command + " -o " + dir.file("link.tsv"));
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.file("link.tsv"))));
        EXPECT_EQ(readFile(dir.file("results/hits.tsv")), run(command).out);
        EXPECT_EQ(listing(dir.file("results")), std::set<std::string>{"hits.tsv"});
    }
}

// Every line but the SAM header's @PG, which holds the command line.
std::string withoutProgramLine(std::string const & text)
{
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("@PG", 0) != 0)
            kept += line + '\n';
    return kept;
}

// A name ending in .gz is written as BGZF: gzip in blocks that samtools,
// zcat and gzip read, holding what the format's plain output holds.
TEST_F(LargeOutputs, ANameEndingInGzIsWrittenAsBgzf)
{
    TempDir out;
    struct Case
    {
        std::string command;  // without -o
        std::string name;
    };
    for (Case const & c : std::vector<Case>{{find() + " --format sam", "hits.sam.gz"},
                                            {find(), "hits.tsv.gz"},
                                            {find(), "hits.bed.gz"},
                                            {pcr(), "products.fasta.gz"},
                                            {guides(), "sites.bed.gz"}})
    {
        SCOPED_TRACE(c.name);
        RunResult const written = run(c.command + " -o " + out.file(c.name));
        ASSERT_EQ(written.status, 0) << written.err;
        std::string const stored = readFile(out.file(c.name));
        // A BGZF block: gzip with the extra field BC; the empty end block last.
        ASSERT_GT(stored.size(), 28u);
        EXPECT_EQ(stored.substr(0, 4), std::string("\x1f\x8b\x08\x04", 4));
        EXPECT_EQ(stored.substr(12, 2), "BC");
        EXPECT_EQ(stored.substr(stored.size() - 28, 4), std::string("\x1f\x8b\x08\x04", 4));
        std::string const format = c.name.substr(c.name.find('.') + 1, c.name.rfind('.') - c.name.find('.') - 1);
        std::string const plain = run(c.command + " --format " + format).out;
        EXPECT_EQ(withoutProgramLine(run("zcat " + out.file(c.name)).out), withoutProgramLine(plain));
        EXPECT_EQ(run("gzip -t " + out.file(c.name)).status, 0);
    }
    RunResult const counted = run("samtools view -c " + out.file("hits.sam.gz"));
    ASSERT_EQ(counted.status, 0) << counted.err;
    std::string const sam = run(find() + " --format sam").out;
    size_t records = 0;
    for (size_t at = 0; (at = sam.find('\n', at)) != std::string::npos && at + 1 < sam.size(); ++at)
        records += sam[at + 1] != '@' ? 1 : 0;
    EXPECT_EQ(counted.out, std::to_string(records) + "\n");
    // BAM is BGZF already; a share of a run is read back by --merge as text.
    std::string const bam = "BAM is compressed (BGZF) already; name it .bam, without .gz";
    for (auto const & refused : std::vector<std::pair<std::string, std::string> >{
             {find() + " -o " + out.file("hits.bam.gz"), out.file("hits.bam.gz") + ": " + bam},
             {find() + " --format bam -o " + out.file("hits.gz"), out.file("hits.gz") + ": " + bam},
             {find() + " --chunk 1/2 -o " + out.file("part.gz"),
              out.file("part.gz") + ": a partial output is text for --merge; name it without .gz"}})
    {
        RunResult const result = run(refused.first);
        EXPECT_EQ(result.status, 1) << refused.first;
        EXPECT_EQ(result.err, "vantu-find: " + refused.second + " (see vantu-find --help)\n");
    }
    EXPECT_EQ(listing(out.path()).size(), 5u);
}

// Two records of one name are refused before any index file is left, also
// when the second comes after a shard was built; unique names give one @SQ
// each, all before @PG, in one run over shards and in a merge, so that
// samtools sorts the output.
TEST(RecordNames, DuplicateNamesAreRefusedAndShardsGiveOneHeader)
{
    TempDir dir;
    std::mt19937 rng(43);
    std::vector<std::string> records;
    for (int i = 0; i < 3; ++i)
        records.push_back(randomDna(rng, 1500));
    writeFile(dir.file("dup.fa"), ">a first\n" + records[0] + "\n>b\n" + records[1] + "\n>a second\n" + records[2] + "\n");
    for (std::string const & options : {std::string(), std::string(" --shard-size 1600")})
    {
        RunResult const refused = run(vantuIndex() + options + " -f " + dir.file("dup.fa") + " -i " + dir.file("dup"));
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "vantu-index: records 1 and 3 of the sequence file " + dir.file("dup.fa") +
                                   " are both named a; give each record its own name\n");
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"dup.fa"}) << options;
    }

    writeFile(dir.file("g.fa"), ">a first\n" + records[0] + "\n>b\n" + records[1] + "\n>c\n" + records[2] + "\n");
    ASSERT_EQ(run(vantuIndex() + " --shard-size 1600 -f " + dir.file("g.fa") + " -i " + dir.file("g")).status, 0);
    std::string patterns;
    for (int i = 0; i < 3; ++i)
        patterns += ">p" + std::to_string(i) + "\n" + records[i].substr(300, 30) + "\n";
    writeFile(dir.file("p.fa"), patterns);
    std::string const find = vantuFind() + " -q -i " + dir.file("g") + " -f " + dir.file("p.fa");
    ASSERT_EQ(run(find + " -o " + dir.file("whole.sam")).status, 0);
    ASSERT_EQ(run(find + " --shard 1 -o " + dir.file("part1")).status, 0);
    ASSERT_EQ(run(find + " --shard 2-3 -o " + dir.file("part2")).status, 0);
    RunResult const merged = run(vantuFind() + " -q -i " + dir.file("g") + " --merge -o " + dir.file("merged.sam") + " " +
                                 dir.file("part2") + " " + dir.file("part1"));
    ASSERT_EQ(merged.status, 0) << merged.err;
    for (char const * sam : {"whole.sam", "merged.sam"})
    {
        SCOPED_TRACE(sam);
        RunResult const header = run("samtools view -H --no-PG " + dir.file(sam));
        ASSERT_EQ(header.status, 0) << header.err;
        std::vector<std::string> kinds;
        std::istringstream lines(header.out);
        for (std::string line; std::getline(lines, line);)
            kinds.push_back(line.substr(0, line.rfind("@SQ", 0) == 0 ? line.find("\tLN:") : 3));
        EXPECT_EQ(kinds, (std::vector<std::string>{"@HD", "@SQ\tSN:a", "@SQ\tSN:b", "@SQ\tSN:c", "@PG"}));
        RunResult const sorted = run("samtools sort -o " + dir.file("sorted.bam") + " " + dir.file(sam));
        EXPECT_EQ(sorted.status, 0) << sorted.err;
    }
}

// An index built before duplicate names were refused: SAM and BAM refuse
// it, naming both records, TSV and BED still take it.
TEST(RecordNames, SamAndBamRefuseAnIndexWhoseRecordsShareAName)
{
    RecordTable_s records;
    for (char const * name : {"a", "b", "a"})
        records.records.push_back(SequenceRecord_s{name, std::string(name) + " header", 0, 100});
    for (HitFormat format : {HitFormat::Tsv, HitFormat::Bed, HitFormat::Sam, HitFormat::Bam})
    {
        FindOptions_s options;
        options.format = format;
        bool const alignments = format == HitFormat::Sam || format == HitFormat::Bam;
        try
        {
            refuseSamDuplicateNames(options, records);
            EXPECT_FALSE(alignments);
        }
        catch (ProgramError const & refused)
        {
            EXPECT_TRUE(alignments);
            EXPECT_EQ(std::string(refused.what()).rfind("records 1 and 3 of the index are both named a, ", 0), 0u)
                << refused.what();
        }
        records.records[2].name = "c";
        EXPECT_NO_THROW(refuseSamDuplicateNames(options, records));
        records.records[2].name = "a";
    }
}

}  // namespace
