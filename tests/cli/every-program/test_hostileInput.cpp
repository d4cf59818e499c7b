// Damaged and doctored index files, pattern files with bytes that have no
// place in them, odd output targets and signals: every one ends in a clear
// message and status 1, or is written as asked; never a crash, a wrong hit
// or a file destroyed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <map>
#include <thread>

#include "index/IndexSums.h"
#include "output/OutputTarget.h"
#include "search/Hit.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Two records of random letters; patterns cut from both, on both strands.
class HostileInput : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        std::mt19937 rng(15);
        first = new std::string(randomDna(rng, 12000));
        second = new std::string(randomDna(rng, 7990));
        writeFile(dir->file("genome.fa"), ">first\n" + *first + "\n>second\n" + *second + "\n");
        RunResult const built = run(vantuIndex() + " -f " + dir->file("genome.fa") + " -i " + dir->file("idx"));
        ASSERT_EQ(built.status, 0) << built.err;
        std::string patterns;
        for (int i = 0; i < 60; ++i)
        {
            std::string const & record = i % 2 ? *second : *first;
            std::string piece = mutate(rng, record.substr(rng() % (record.size() - 40), 36), rng() % 3);
            patterns += ">p" + std::to_string(i) + "\n" + (i % 3 ? piece : reverseComplementLetters(piece)) + "\n";
        }
        // Text position 3000 is one the suffix array keeps (every tenth is).
        // The search finds where a string stands by walking back from it to
        // the nearest kept position: a pattern ending a few letters past
        // 3000 has its last letters found there.
        patterns += ">at3000\n" + first->substr(3000, 36) + "\n";
        patterns += ">past3000\n" + first->substr(2975, 36) + "\n";
        // Long pieces are followed along the text from the position found.
        patterns += ">past3000long\n" + first->substr(2951, 60) + "\n";
        writeFile(dir->file("patterns.fa"), patterns);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        delete first;
        delete second;
    }
    static std::string indexCopy(std::string const & name)
    {
        std::string const base = dir->file("idx");
        run("for f in " + base + ".*; do cp \"$f\" \"" + dir->file(name) + "${f#" + base + "}\"; done");
        return dir->file(name);
    }
    // What vantu prints for the patterns of a file searched one by one, up to
    // and with the first whose search fails.
    static std::string printedOneAtATime(std::string const & base, std::string const & fasta)
    {
        std::istringstream lines(fasta);
        std::string line, printed;
        while (std::getline(lines, line))
        {
            if (line.empty() || line[0] == '>')
                continue;
            RunResult const alone = run(vantu() + " -s -2 -p " + line + " -i " + base);
            printed += alone.out;
            if (alone.status != 0)
                break;
        }
        return printed;
    }
    static std::string recordLetters(std::string const & name) { return name == "first" ? *first : *second; }

    // Every TSV line vantu-find printed is a true hit: its stretch is the
    // record's text there, within 2 edits of its pattern on its strand.
    static void expectTrueHits(std::string const & tsv, std::map<std::string, std::string> const & patterns)
    {
        std::istringstream lines(tsv);
        std::string line;
        while (std::getline(lines, line))
        {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string pattern, record, strand, stretch;
            size_t start, end;
            unsigned distance;
            ASSERT_TRUE(fields >> pattern >> record >> start >> end >> strand >> distance >> stretch) << line;
            ASSERT_TRUE(record == "first" || record == "second") << line;
            std::string const text = recordLetters(record);
            ASSERT_LE(end, text.size()) << line;
            std::string const forward = text.substr(start, end - start);
            EXPECT_EQ(stretch, strand == "+" ? forward : reverseComplementLetters(forward)) << line;
            EXPECT_LE(editDistance(patterns.at(pattern), stretch), distance) << line;
            EXPECT_LE(distance, 2u) << line;
        }
    }

    static TempDir * dir;
    static std::string * first;
    static std::string * second;
};

TempDir * HostileInput::dir = nullptr;
std::string * HostileInput::first = nullptr;
std::string * HostileInput::second = nullptr;

std::map<std::string, std::string> patternsOf(std::string const & fasta)
{
    std::map<std::string, std::string> patterns;
    std::istringstream lines(fasta);
    std::string name, letters;
    while (std::getline(lines, name) && std::getline(lines, letters))
        patterns[name.substr(1)] = letters;
    return patterns;
}

// Rewrites the 8-byte values of a file through a small Python program that
// sees them as the list v (n: the text's length).
std::string rewriteWords(std::string const & file, std::string const & program)
{
    return "python3 -c 'import struct, sys\n"
           "d = open(sys.argv[1], \"rb\").read()\n"
           "v = list(struct.unpack(\"<%dQ\" % (len(d) // 8), d))\n"
           "n = 19990\n" +
           program +
           "\nopen(sys.argv[1], \"wb\").write(struct.pack(\"<%dQ\" % len(v), *v))' \"$I" + file + "\"";
}

// The one line of a run stopped by a damage of the index under base.
void expectDamageMessage(RunResult const & found, std::string const & damage, std::string const & base)
{
    bool const recordTable = damage.rfind("records-", 0) == 0;
    std::string const message = recordTable ? "vantu-find: the record table " + base + ".records does not fit"
                                             : "vantu-find: the index under " + base + " is damaged";
    EXPECT_EQ(found.err.rfind(message, 0), 0u) << found.err;
    EXPECT_EQ(std::count(found.err.begin(), found.err.end(), '\n'), 1) << found.err;
}

struct Damage
{
    std::string name;
    std::string command;  // run with $I set to the copy's base path
};

// Damages to an index's files, each a shell command.
std::vector<Damage> indexDamages()
{
    return {
        {"samples-near-the-end", rewriteWords(".sa.val", "v = [n - 1 - (x % 3) for x in v]")},
        {"sample-past-the-end", rewriteWords(".sa.val", "v[v.index(3000)] = n - 2")},
        {"sample-moved", rewriteWords(".sa.val", "v[v.index(3000)] = 7000")},
        {"samples-shifted", rewriteWords(".sa.val", "v = [x + 10 if x + 10 < n else x for x in v]")},
        {"marks-flipped", "printf '\\377\\000\\377' | dd of=\"$I.sa.ind\" bs=1 seek=200 conv=notrunc"},
        {"marks-moved-within-a-word",
         rewriteWords(".sa.ind", "v = [((x << 1) & (2**64 - 1)) | (x >> 63) if i % 2 else x for i, x in enumerate(v)]")},
        {"marks-empty", "truncate -s 0 \"$I.sa.ind\""},
        {"search-lf-empty", "truncate -s 0 \"$I.lf4.drv\""},
        {"search-lf-cut", "truncate -s 100 \"$I.lf4.drv\""},
        {"search-lf-random", "head -c $(stat -c %s \"$I.lf4.drv\") /dev/urandom > r && mv r \"$I.lf4.drv\""},
        {"search-lf-sums", rewriteWords(".lf4.pst", "v[2] += 5")},
        {"search-lf-sentinel-row", rewriteWords(".lf4.drp", "v[0] = n + 7")},
        {"text-shuffled", "python3 -c 'import random, sys; d = bytearray(open(sys.argv[1], \"rb\").read()); "
                          "random.seed(1); random.shuffle(d); open(sys.argv[1], \"wb\").write(d)' \"$I.txt\""},
        {"text-byte-past-the-alphabet", "printf '\\011' | dd of=\"$I.txt\" bs=1 seek=500 conv=notrunc"},
        {"saved-lf-only-cut", "rm \"$I\".lf4.* && truncate -s 100 \"$I.lf.drv.wtc.1\""},
        {"saved-lf-only-empty-root", "rm \"$I\".lf4.* && truncate -s 0 \"$I.lf.drv.wtc.0\""},
        {"saved-lf-only-tree-loop", "rm \"$I\".lf4.* && printf '\\000' | dd of=\"$I.lf.drv.wts.rtv\" bs=1 seek=1 conv=notrunc"},
        {"saved-lf-only-sentinel", "rm \"$I\".lf4.* && " + rewriteWords(".lf.drp", "v[0] = 2**40")},
        {"records-negative", "sed -i 's/\\t0\\t12000\\t/\\t0\\t-1\\t/; s/\\t12000\\t7990\\t/\\t-1\\t19991\\t/' \"$I.records\""},
        {"records-wrap", "sed -i 's/\\t0\\t12000\\t/\\t0\\t18446744073709551615\\t/; "
                         "s/\\t12000\\t7990\\t/\\t18446744073709551615\\t19991\\t/' \"$I.records\""},
        {"records-name-with-a-control-character", "sed -i 's/^record\\tsecond/record\\tsec\\x01ond/' \"$I.records\""},
        {"records-masked-run-wraps", "printf 'masked\\t\\t5\\t18446744073709551615\\t\\n' >> \"$I.records\""},
    };
}

}  // namespace

// Each damage is tried with the index's sums removed (an index from
// elsewhere) and with sums written anew over the damaged files (a doctored
// index): the sums prove nothing about what the files hold.
TEST_F(HostileInput, DamagedAndDoctoredIndexes)
{
    std::vector<Damage> const damages = indexDamages();
    std::string const patternFile = dir->file("patterns.fa");
    std::map<std::string, std::string> const patterns = patternsOf(readFile(patternFile));
    for (Damage const & d : damages)
        for (bool const newSums : {false, true})
        {
            SCOPED_TRACE(d.name + (newSums ? " with new sums" : " without sums"));
            std::string const base = indexCopy(d.name + (newSums ? "-sums" : ""));
            RunResult const damaged = run("(cd " + dir->path() + " && I=" + base + " && " + d.command + ")");
            ASSERT_EQ(damaged.status, 0) << damaged.err;
            run("rm -f " + base + ".sums");
            if (newSums)
            {
                ASSERT_TRUE(writeIndexChecksums(base));
            }

            RunResult const found = run(vantuFind() + " -k 2 -f " + patternFile + " -i " + base);
            EXPECT_EQ(found.status, 1) << found.out;
            expectDamageMessage(found, d.name, base);
            expectTrueHits(found.out, patterns);

            if (d.name.rfind("records-", 0) == 0)
                continue;  // vantu reads no record table
            RunResult const plain = run(vantu() + " -s -2 -f " + patternFile + " -i " + base);
            EXPECT_EQ(plain.status, 1);
            EXPECT_EQ(plain.err, "Error while opening index from file " + base + "\n");
            std::istringstream lines(plain.out);
            std::string line;
            std::string const joined = *first + *second;
            while (std::getline(lines, line))
            {
                size_t begin, end;
                unsigned errors;
                ASSERT_EQ(sscanf(line.c_str(), "%zu:%zu:-%u:", &begin, &end, &errors), 3) << line;
                ASSERT_LE(end, joined.size()) << line;
                std::string const pattern = line.substr(line.rfind(':') + 1);
                EXPECT_LE(editDistance(pattern, joined.substr(begin, end - begin)), errors) << line;
            }
        }

    // The same patterns on the intact index, and on one with new sums only.
    std::string const intact = indexCopy("intact");
    ASSERT_TRUE(writeIndexChecksums(intact));
    RunResult const found = run(vantuFind() + " -k 2 -f " + patternFile + " -i " + intact);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_GT(std::count(found.out.begin(), found.out.end(), '\n'), 60);
    expectTrueHits(found.out, patterns);
}

// Sums that say the index's structures were checked when they were
// written, forged over damaged files: a start then checks only what costs
// little, and the search checks every row and text position it reads. A
// run may go through or stop at the damage, but every hit it prints is
// true, a stop is one message, and nothing is read out of bounds.
TEST_F(HostileInput, DamageUnderForgedSumsIsCaughtWhereTheSearchReadsIt)
{
    std::string const patternFile = dir->file("patterns.fa");
    std::map<std::string, std::string> const patterns = patternsOf(readFile(patternFile));
    // Besides, counts of the LF table's rank blocks raised far past the
    // text mid-way through it, where a start does not look: LF steps from
    // the rows there land past the last row.
    std::vector<Damage> all = indexDamages();
    for (std::string const eighths : {"2", "4", "6"})
        for (std::string const word : {"1", "2", "5"})
            all.push_back({"rank-block-" + eighths + "-eighths-word-" + word,
                           rewriteWords(".lf4.drv", "e = 8 * (len(v) // 64 * " + eighths + ") + " + word +
                                                        "\nv[e] = (v[e] + 2**40) % 2**64")});
    unsigned stopped = 0, damages = 0;
    for (Damage const & d : all)
    {
        SCOPED_TRACE(d.name);
        std::string const base = indexCopy(d.name + "-forged");
        RunResult const damaged = run("(cd " + dir->path() + " && I=" + base + " && " + d.command + ")");
        ASSERT_EQ(damaged.status, 0) << damaged.err;
        run("rm -f " + base + ".sums");
        ASSERT_TRUE(writeIndexChecksums(base));
        ASSERT_EQ(run("sed -i '1s/.*/#xxh3-64 chunks checked/' " + base + ".sums").status, 0);

        RunResult const found = run(vantuFind() + " -k 2 -f " + patternFile + " -i " + base);
        ASSERT_TRUE(found.status == 0 || found.status == 1) << found.err;
        if (found.status == 1)
            expectDamageMessage(found, d.name, base);
        expectTrueHits(found.out, patterns);
        stopped += found.status == 1;
        ++damages;
    }
    // Most damages show in what 63 patterns read: a search that never stops
    // checks nothing.
    EXPECT_GT(stopped, damages / 2) << stopped << " of " << damages << " damages stopped the search";
}

namespace {

// The guides of the fixture, for the PAM N (any letter) after them: one
// whose site's string starts within the letters located from the kept
// position 3000, the others spread over both records and strands.
std::string fixtureGuides(std::string const & first, std::string const & second)
{
    std::string guides = ">at3000\n" + first.substr(3001, 20) + "\n";
    int count = 0;
    for (std::string const * record : {&first, &second})
        for (size_t at : {size_t(1000), size_t(5000), size_t(7000)})
        {
            std::string const guide = record->substr(at, 20);
            guides += ">g" + std::to_string(count) + "\n" + (count % 2 ? reverseComplementLetters(guide) : guide) + "\n";
            ++count;
        }
    return guides;
}

}  // namespace

// The same doctored indexes through vantu-guides and vantu-pcr, without
// sums, with sums written anew and with sums forged to say the structures
// held: a run stops in one line, or prints what the intact index gives.
// What the FM tables located is checked against the text, a contradiction
// being the index's damage, never a row left out.
TEST_F(HostileInput, DoctoredIndexesThroughGuidesAndPcr)
{
    writeFile(dir->file("guides.fa"), fixtureGuides(*first, *second));
    std::string const pcr = " -F " + first->substr(2980, 20) + " -R " +
                            reverseComplementLetters(first->substr(3300, 20)) + " -k 2 --size 50-3000";
    std::string const guides = " --pam N --mismatches 3 --dna-bulges 1 --rna-bulges 1 -g " + dir->file("guides.fa");
    std::string const intact = indexCopy("intact-companions");
    ASSERT_TRUE(writeIndexChecksums(intact));
    struct Program
    {
        std::string name, command, intactOut;
    };
    std::vector<Program> programs = {{"vantu-guides", vantuGuides() + " -q" + guides, ""},
                                     {"vantu-pcr", vantuPcr() + " -q" + pcr, ""}};
    for (Program & program : programs)
    {
        RunResult const found = run(program.command + " -i " + intact);
        ASSERT_EQ(found.status, 0) << found.err;
        program.intactOut = found.out;
        EXPECT_GE(std::count(found.out.begin(), found.out.end(), '\n'), program.name == "vantu-pcr" ? 2 : 7)
            << found.out;
    }
    unsigned stops = 0, runs = 0;
    for (Damage const & d : indexDamages())
        for (std::string const sums : {"none", "new", "forged"})
        {
            SCOPED_TRACE(d.name + ", sums " + sums);
            std::string const base = indexCopy("companions-" + sums);
            ASSERT_EQ(run("(cd " + dir->path() + " && I=" + base + " && " + d.command + ") && rm -f " + base + ".sums")
                          .status,
                      0);
            if (sums != "none")
            {
                ASSERT_TRUE(writeIndexChecksums(base));
            }
            if (sums == "forged")
            {
                ASSERT_EQ(run("sed -i '1s/.*/#xxh3-64 chunks checked/' " + base + ".sums").status, 0);
            }
            for (Program const & program : programs)
            {
                SCOPED_TRACE(program.name);
                RunResult const found = run(program.command + " -i " + base);
                ASSERT_TRUE(found.status == 0 || found.status == 1) << found.err;
                if (found.status == 1)
                {
                    bool const recordTable = d.name.rfind("records-", 0) == 0;
                    EXPECT_EQ(found.err, program.name + (recordTable ? ": the record table " + base +
                                                                           ".records does not fit the index under " + base
                                                                     : ": the index under " + base +
                                                                           " is damaged or incomplete; build it again "
                                                                           "with vantu-index") +
                                             "\n");
                }
                else
                {
                    EXPECT_EQ(found.out, program.intactOut);
                }
                stops += found.status == 1;
                ++runs;
            }
        }
    EXPECT_GT(stops, runs / 2) << stops << " of " << runs << " runs stopped";
}

// vantu searches a few patterns together; when the damage shows in the last
// one's walks, the ones before still print what they print one at a time,
// and the run fails where it fails one at a time.
TEST_F(HostileInput, PatternsSearchedTogetherPrintWhatTheyPrintAloneUpToTheDamage)
{
    std::string const base = indexCopy("sample-moved-together");
    RunResult const damaged = run("(cd " + dir->path() + " && I=" + base + " && " +
                                  rewriteWords(".sa.val", "v[v.index(3000)] = 7000") + " && rm -f \"$I.sums\")");
    ASSERT_EQ(damaged.status, 0) << damaged.err;
    // Long pieces hold their vertices by position: their walks from the root
    // read the kept position 3000, which the last piece covers.
    std::string patterns;
    for (int i = 0; i < 7; ++i)
        patterns += ">q" + std::to_string(i) + "\n" + first->substr(4000 + 1000 * i, 60) + "\n";
    patterns += ">past3000long\n" + first->substr(2951, 60) + "\n";
    std::string const patternFile = dir->file("together.fa");
    writeFile(patternFile, patterns);

    RunResult const together = run(vantu() + " -s -2 -f " + patternFile + " -i " + base);
    EXPECT_EQ(together.status, 1);
    EXPECT_EQ(together.err, "Error while opening index from file " + base + "\n");
    EXPECT_EQ(std::count(together.out.begin(), together.out.end(), '\n'), 7) << together.out;
    EXPECT_EQ(together.out, printedOneAtATime(base, patterns));
}

// Without sums, any file of the index emptied or cut in half is caught on
// opening, those the search does not read included.
TEST_F(HostileInput, EveryIndexFileEmptiedOrCutWithoutSums)
{
    std::string const piece = first->substr(3000, 30);
    std::vector<std::string> suffixes;
    std::istringstream names(run("cd " + dir->path() + " && ls idx.*").out);
    for (std::string name; names >> name;)
        if (name != "idx.sums")
            suffixes.push_back(name.substr(3));
    ASSERT_GE(suffixes.size(), 15u);
    for (std::string const & suffix : suffixes)
        for (bool const empty : {true, false})
        {
            SCOPED_TRACE(suffix + (empty ? " emptied" : " cut in half"));
            std::string const base = indexCopy("cut");
            std::string const file = base + suffix;
            run("rm " + base + ".sums && truncate -s " + (empty ? "0" : "$(( $(stat -c %s " + file + ") / 2 ))") + " " +
                file);
            RunResult const found = run(vantuFind() + " -p " + piece + " -i " + base);
            EXPECT_EQ(found.status, 1);
            EXPECT_EQ(found.out, "");
            bool const recordTable = suffix == ".records";
            EXPECT_EQ(found.err, recordTable ? "vantu-find: the record table " + base + ".records does not fit the index under " + base + "\n"
                                             : "vantu-find: the index under " + base +
                                                   " is damaged or incomplete; build it again with vantu-index\n");
        }
}

TEST_F(HostileInput, PatternFilesAreReadToTheEnd)
{
    std::string const piece = first->substr(3000, 30);
    std::string const index = dir->file("idx");
    auto const gzipped = [&](std::string const & name, std::string const & content) {
        writeFile(dir->file(name + ".plain"), content);
        run("(gzip -c " + dir->file(name + ".plain") + " > " + dir->file(name) + ")");
        return dir->file(name);
    };
    struct Case
    {
        std::string name;
        std::string content;
        std::string findMessage;  // how vantu-find's message begins, after "vantu-find: "; empty: searched
    };
    std::string const twoGood = ">a\n" + piece + "\n>b\n" + piece + "\n";
    std::vector<Case> const cases = {
        {"junk-after-records.fa", twoGood + std::string("\x8f\x02>\x01\xfe\x00zz\n", 9),
         "record 2 of the pattern file " + dir->file("junk-after-records.fa") +
             " cannot be read: byte 0x8f on line 5 is not FASTA or FASTQ text"},
        {"nul-in-letters.fa", ">a\n" + piece.substr(0, 10) + std::string(1, '\0') + piece.substr(10) + "\n",
         "record 1 of the pattern file " + dir->file("nul-in-letters.fa") +
             " cannot be read: byte 0x00 on line 2 is not FASTA or FASTQ text"},
        {"control-in-header.fa", twoGood + ">c\x1b[31m\n" + piece + "\n",
         "record 3 of the pattern file " + dir->file("control-in-header.fa") + " cannot be read: byte 0x1b on line 5"},
        {"utf8-in-letters.fa", ">a\n" + piece + "\xc3\xa9\n", "record 1 of the pattern file " +
                                                                 dir->file("utf8-in-letters.fa") + " cannot be read: byte 0xc3"},
        {"binary-quality.fq", "@q\n" + piece + "\n+\n" + std::string(29, 'I') + "\x07\n",
         "record 1 of the pattern file " + dir->file("binary-quality.fq") + " cannot be read: byte 0x07 on line 4"},
        {"utf8-header-tabs-crlf.fa", ">a caf\xc3\xa9\tnotes\r\n" + piece.substr(0, 15) + "\r\n" + piece.substr(15) + "\r\n",
         ""},
    };
    for (Case const & c : cases)
    {
        SCOPED_TRACE(c.name);
        writeFile(dir->file(c.name), c.content);
        RunResult const found = run(vantuFind() + " -q -f " + dir->file(c.name) + " -i " + index);
        RunResult const plain = run(vantu() + " -f " + dir->file(c.name) + " -i " + index);
        if (c.findMessage.empty())
        {
            EXPECT_EQ(found.status, 0) << found.err;
            EXPECT_NE(found.out.find("a\tfirst\t3000\t3030\t+\t0\t" + piece), std::string::npos) << found.out;
            EXPECT_EQ(plain.out, "3000:3030:-0:" + piece + ":" + piece + "\n");
            continue;
        }
        EXPECT_EQ(found.status, 1);
        EXPECT_EQ(found.err.rfind("vantu-find: " + c.findMessage, 0), 0u) << found.err;
        EXPECT_EQ(std::count(found.err.begin(), found.err.end(), '\n'), 1) << found.err;
        EXPECT_EQ(plain.status, 1);
        EXPECT_EQ(plain.err, "Error while reading sequence in fasta file " + dir->file(c.name) + "\n");
        EXPECT_EQ(plain.out, "");
    }

    // A record that expands past the limit is refused before it is held
    // whole: 64 MB of letters in a 60 KB gzip file, read with a 1 MB limit.
    std::string const bomb = dir->file("bomb.fa.gz");
    run("((printf '>big\\n'; head -c 67108864 /dev/zero | tr '\\0' A) | gzip -c > " + bomb + ")");
    RunResult const refused = run(vantuFind() + " --max-pattern-length 1000000 -f " + bomb + " -i " + index);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vantu-find: record 1 of the pattern file " + bomb +
                               " is longer than 1000000 letters (--max-pattern-length)\n");
    EXPECT_EQ(run(vantuFind() + " --max-pattern-length 30 -f " + gzipped("thirty.fa.gz", twoGood) + " -i " + index).status,
              0);
    EXPECT_EQ(run(vantuFind() + " --max-pattern-length 29 -f " + dir->file("thirty.fa.gz") + " -i " + index).status, 1);
}

TEST_F(HostileInput, OutputTargetsAreWrittenAsWhatTheyAre)
{
    std::string const index = dir->file("idx");
    std::string const piece = first->substr(5000, 30);
    std::string const search = vantuFind() + " -q -i " + index + " -p " + piece + " -o ";
    std::string const expected = run(vantuFind() + " -q -i " + index + " -p " + piece).out;
    ASSERT_NE(expected.find("pattern\tfirst\t5000"), std::string::npos);

    // Device nodes stay device nodes: /dev/null's twin takes the output,
    // /dev/full's refuses it with a message.
    std::string const nullDevice = dir->file("null"), fullDevice = dir->file("full");
    ASSERT_EQ(mknod(nullDevice.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(fullDevice.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    EXPECT_EQ(run(search + nullDevice).status, 0);
    RunResult const full = run(search + fullDevice);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("vantu-find: cannot write"), std::string::npos) << full.err;
    for (std::string const & device : {nullDevice, fullDevice})
    {
        struct stat info;
        ASSERT_EQ(stat(device.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << device;
    }

    // A link stays a link; what it points to gets the output, and a failed
    // run leaves that as it was.
    std::string const target = dir->file("target.tsv"), link = dir->file("link.tsv");
    writeFile(target, "old\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(run(search + link).status, 0);
    EXPECT_EQ(readFile(target), expected);
    EXPECT_EQ(run("readlink " + link).out, target + "\n");
    writeFile(target, "old\n");
    writeFile(dir->file("fails-late.fa"), ">a\n" + piece + "\n>b\x01\n" + piece + "\n");
    EXPECT_EQ(run(vantuFind() + " -q --batch 1 -i " + index + " -f " + dir->file("fails-late.fa") + " -o " + link).status,
              1);
    EXPECT_EQ(readFile(target), "old\n");
    EXPECT_EQ(run("ls -A " + dir->path() + " | grep -c partial").out, "0\n");

    // A FIFO is written as a stream, not replaced.
    std::string const fifo = dir->file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(run("(cat " + fifo + " > " + dir->file("from-fifo") + " & " + search + fifo + "; wait)").status, 0);
    EXPECT_EQ(readFile(dir->file("from-fifo")), expected);

    // The temporary file of a killed run is removed by the next run for the same name.
    std::string const out = dir->file("out.tsv");
    pid_t const gone = 999999999;
    writeFile(temporaryNameFor(out, gone), "left by a killed run");
    writeFile(temporaryNameFor(out, getpid()), "a live run's");
    EXPECT_EQ(run(search + out).status, 0);
    EXPECT_EQ(readFile(out), expected);
    EXPECT_FALSE(std::ifstream(temporaryNameFor(out, gone)).good());
    EXPECT_TRUE(std::ifstream(temporaryNameFor(out, getpid())).good());
    std::remove(temporaryNameFor(out, getpid()).c_str());
}

TEST_F(HostileInput, SignalsLeaveNoTemporaryFile)
{
    // Enough patterns to run for seconds: random 14-letter patterns with k = 4.
    std::mt19937 rng(3);
    std::string many;
    for (int i = 0; i < 200000; ++i)
        many += ">r" + std::to_string(i) + "\n" + randomDna(rng, 14) + "\n";
    writeFile(dir->file("many.fa"), many);
    for (int const signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(signalNumber);
        TempDir outDir;
        std::string const out = outDir.file("out.tsv");
        pid_t const child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            if (freopen("/dev/null", "w", stderr) == nullptr)
                _exit(126);
            execl(VANTU_FIND_BIN, "vantu-find", "-q", "-t", "1", "-k", "4", "-i", dir->file("idx").c_str(), "-f",
                  dir->file("many.fa").c_str(), "-o", out.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // Wait until the run has its temporary file, then stop it.
        std::string const partial = temporaryNameFor(out, child);
        for (int i = 0; i < 500 && !std::ifstream(partial).good(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::ifstream(partial).good());
        kill(child, signalNumber);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(run("ls -A " + outDir.path()).out, "");
    }
}

TEST_F(HostileInput, ShortPatternsAndPatternsWithTooManyHits)
{
    std::string const index = dir->file("idx");
    // No empty record: it is refused, as a pattern of at most k letters is (test_inputChecks.cpp).
    writeFile(dir->file("short.fa"), ">long\n" + first->substr(100, 30) + "\n>s1\nACGT\n>s2\nTGCA\n");
    RunResult const warned = run(vantuFind() + " -q -k 3 -f " + dir->file("short.fa") + " -i " + index);
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.err, "vantu-find: warning: pattern s1 has 4 letters, fewer than k + 2 = 5: it matches a large "
                          "share of the text, and may take long\n"
                          "vantu-find: warning: 2 patterns in all were shorter than k + 2 = 5 letters\n");
    EXPECT_NE(warned.out.find("long\tfirst\t100\t130"), std::string::npos);

    RunResult const strict = run(vantuFind() + " --strict -k 3 -f " + dir->file("short.fa") + " -i " + index);
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err, "vantu-find: pattern s1 has 4 letters, fewer than k + 2 = 5 (--strict)\n");
    EXPECT_EQ(strict.out, "");
    // Found while the batch before is searched on other threads: they stop,
    // and nothing is written.
    std::string const out = dir->file("strict.tsv");
    RunResult const strictLate = run(vantuFind() + " --strict -t 2 --batch 1 -k 3 -f " + dir->file("short.fa") +
                                     " -i " + index + " -o " + out);
    EXPECT_EQ(strictLate.status, 1);
    EXPECT_EQ(strictLate.err, strict.err);
    EXPECT_FALSE(std::ifstream(out).good());

    RunResult const quiet = run(vantuFind() + " -q -k 1 -p " + first->substr(100, 30) + " -i " + index);
    EXPECT_EQ(quiet.err, "");

    RunResult const tooMany = run(vantuFind() + " --max-hits 1000 -k 2 -p ACGTAC -i " + index);
    EXPECT_EQ(tooMany.status, 1);
    EXPECT_EQ(tooMany.err, "vantu-find: pattern pattern has more than 1000 stretches within 2 edits on one strand; "
                           "give a smaller k, or a larger --max-hits\n");
    EXPECT_EQ(tooMany.out, "");
    RunResult const allowed = run(vantuFind() + " --max-hits 100000 -k 2 -p ACGTAC -i " + index);
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_GT(std::count(allowed.out.begin(), allowed.out.end(), '\n'), 100);
}
