// Inputs straight from sequencers and pipelines, good and bad: each is searched
// correctly or refused with a clear message and status 1.
#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace testsupport;

namespace {

class BadInput : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        std::mt19937 rng(5);
        text = new std::string(randomDna(rng, 140000));
        index = buildIndex(*dir, *text);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        delete text;
    }
    // A copy of the index, to damage.
    static std::string indexCopy(std::string const & name)
    {
        run("for f in " + index + ".*; do cp \"$f\" \"" + dir->file(name) + "${f#" + index + "}\"; done");
        return dir->file(name);
    }
    static RunResult search(std::string const & arguments) { return run(vantu() + " " + arguments); }
    static TempDir * dir;
    static std::string * text;
    static std::string index;
};

TempDir * BadInput::dir = nullptr;
std::string * BadInput::text = nullptr;
std::string BadInput::index;

struct FileCase
{
    std::string name;
    std::string content;  // written as is; "gzip:" before it compresses, "cut:" also cuts the result in half
    int status;
    std::string message;  // expected on standard error, quiet or verbose; empty for none
    std::string cause = "";  // after the path and ": ", when the line says why
};

}  // namespace

TEST_F(BadInput, PatternFiles)
{
    std::string const piece = text->substr(5000, 40);
    std::vector<FileCase> const cases = {
        {"empty.fa", "", 0, ""},
        {"blank.fa", "\n\n  \n", 0, ""},
        {"garbage.bin", std::string("\x00\x01\x02\xff\xfe garbage \x7f", 16), 1, "Error while opening the fasta file"},
        {"text.txt", "just some words\n", 1, "Error while opening the fasta file"},
        {"truncated.gz", "cut:>p\n" + piece + "\n>q\n" + piece + "\n", 1, "Error while reading sequence in fasta file"},
        {"noquality.fq", "@q1\n" + piece + "\n+\n" + std::string(40, 'I') + "\n@q2\n" + piece + "\n+\n", 1,
         "Error while reading sequence in fasta file"},
        {"shortquality.fq", "@q1\n" + piece + "\n+\nIII\n", 1, "Error while reading sequence in fasta file"},
        {"crlf.fa", ">p\r\n" + piece.substr(0, 20) + "\r\n" + piece.substr(20) + "\r\n", 0, ""},
        {"gzip.fa.gz", "gzip:>p\n" + piece + "\n", 0, ""},
        // Read as A, a protein would be searched as a run of A.
        {"protein.fa", ">p\n" + piece + "\n>sp|P1 kinase\nMKVLAAGIVGLLLAQPEFILWSDERKH\n", 1,
         "Error while reading sequence in fasta file", "record 2 (sp|P1 kinase) looks like protein (it has E, F, I, L, P, Q), not DNA"},
    };
    std::string const expected = search("-p " + piece + " -i " + index).out;
    ASSERT_EQ(expected, "5000:5040:-0:" + piece + ":" + piece + "\n");
    for (FileCase const & c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string const path = dir->file(c.name);
        if (c.content.rfind("gzip:", 0) == 0 || c.content.rfind("cut:", 0) == 0)
        {
            bool const cut = c.content[0] == 'c';
            writeFile(path + ".plain", c.content.substr(c.content.find(':') + 1));
            run("(gzip -c " + path + ".plain > " + path + ")");
            if (cut)
                run("truncate -s " + std::to_string(readFile(path).size() / 2) + " " + path);
        }
        else
            writeFile(path, c.content);
        RunResult const quiet = search("-f " + path + " -i " + index);
        RunResult const verbose = search("-v -f " + path + " -i " + index);
        EXPECT_EQ(quiet.status, c.status);
        EXPECT_EQ(verbose.status, c.status);
        if (c.message.empty())
            EXPECT_EQ(verbose.err + quiet.err, "");
        else
            for (std::string const & err : {quiet.err, verbose.err})
                EXPECT_EQ(err, c.message + " " + path + (c.cause.empty() ? "" : ": " + c.cause) + "\n");
        bool const holdsThePiece = c.status == 0 && c.content.find(piece.substr(0, 20)) != std::string::npos;
        EXPECT_EQ(quiet.out, holdsThePiece ? expected : "");
    }

    RunResult const folder = search("-v -f " + dir->path() + " -i " + index);
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "Error while opening the fasta file " + dir->path() + "\n");

    // A pipe, plain or compressed, is read like a file.
    writeFile(dir->file("piped.fa"), ">p\n" + piece + "\n");
    for (std::string const filter : {"cat", "gzip -c"})
        EXPECT_EQ(run("(" + filter + " " + dir->file("piped.fa") + " | " + vantu() + " -f /dev/stdin -i " + index + ")").out,
                  expected)
            << filter;
}

TEST_F(BadInput, UnusualPatterns)
{
    // A pattern shorter than k + 2 letters has empty segments, whose seeds are
    // the whole index: refused before anything is searched or printed, even
    // after a file's patterns that could be searched. A header without sequence
    // is an empty pattern.
    writeFile(dir->file("headers.fa"), ">p\n" + text->substr(700, 30) + "\n>empty\n");
    struct ShortCase
    {
        std::string arguments, name;
        size_t letters;
        unsigned k;
    };
    for (ShortCase const & c : std::vector<ShortCase>{{"-s 0 -f " + dir->file("headers.fa"), "empty", 0, 0},
                                                      {"-s -3 -p GATC", "input_Seq", 4, 3},
                                                      {"-s -100 -p " + text->substr(700, 21), "input_Seq", 21, 100},
                                                      {"-s -21 -f " + dir->file("headers.fa") + " -p " +
                                                           text->substr(700, 22),
                                                       "input_Seq", 22, 21},
                                                      {"-v -s -1 -p ''", "input_Seq", 0, 1}})
    {
        RunResult const refused = search(c.arguments + " -i " + index);
        EXPECT_EQ(refused.status, 1) << c.arguments;
        EXPECT_EQ(refused.out.find(':'), std::string::npos) << c.arguments;  // no occurrence line
        EXPECT_EQ(refused.err, "Error while reading pattern " + c.name + ": it has " + std::to_string(c.letters) +
                                   " letters, fewer than k + 2 = " + std::to_string(c.k + 2) +
                                   " for at most k = " + std::to_string(c.k) + " errors\n")
            << c.arguments;
    }

    // Patterns of k + 2 letters are searched like any other; every line is a true occurrence.
    RunResult const shortOne = search("-s -3 -p GATCA -i " + index);
    EXPECT_EQ(shortOne.status, 0);
    std::istringstream lines(shortOne.out);
    std::string line;
    size_t checked = 0;
    while (std::getline(lines, line) && checked < 2000)
    {
        size_t begin, end;
        unsigned errors;
        ASSERT_EQ(sscanf(line.c_str(), "%zu:%zu:-%u:", &begin, &end, &errors), 3) << line;
        EXPECT_LE(editDistance("GATCA", text->substr(begin, end - begin)), errors) << line;
        EXPECT_LE(errors, 3u);
        ++checked;
    }
    EXPECT_GT(checked, 100u);

    // N reads as A.
    EXPECT_EQ(search("-s -1 -p NNNNNNNNNNNN -i " + index).out, search("-s -1 -p AAAAAAAAAAAA -i " + index).out);

    // A 100,000-letter pattern from the text, with one substitution.
    std::string longPattern = text->substr(10000, 100000);
    longPattern[50000] = longPattern[50000] == 'A' ? 'C' : 'A';
    writeFile(dir->file("long.fa"), ">long\n" + longPattern + "\n");
    RunResult const longOne = search("-f " + dir->file("long.fa") + " -i " + index);
    EXPECT_EQ(longOne.status, 0);
    EXPECT_EQ(longOne.out.substr(0, 18), "10000:110000:-1:" + text->substr(10000, 2));

    // The longest single argument Linux passes to a program is 128 KiB; the
    // shell reads it from a file, as the command line itself has the same limit.
    std::string const longText = text->substr(3, 131000);
    writeFile(dir->file("argument"), longText);
    RunResult const longArgument = search("-p \"$(cat " + dir->file("argument") + ")\" -i " + index);
    EXPECT_EQ(longArgument.status, 0);
    EXPECT_EQ(longArgument.out, "3:131003:-0:" + longText + ":" + longText + "\n");
}

namespace {

// Replaces BASE.sums by one with CRC-32 sums, as earlier builds wrote it.
std::string const LEGACY_SUMS =
    "python3 -c 'import sys, zlib\n"
    "lines = open(sys.argv[1] + \".sums\").read().split(\"\\n\")[1:]\n"
    "out = [l.split()[0] for l in lines if l]\n"
    "open(sys.argv[1] + \".sums\", \"w\").write(\"\".join(\"%s\\t%d\\t%x\\n\" % (s, len(d), zlib.crc32(d))"
    " for s, d in ((s, open(sys.argv[1] + s, \"rb\").read()) for s in out)))' \"$I\"";

}  // namespace

TEST_F(BadInput, DamagedIndexes)
{
    struct Damage
    {
        std::string name;
        std::string command;  // run with $I set to the copy's base path
        bool withoutChecksums;
    };
    std::vector<Damage> const damages = {
        {"missing-lf", "rm \"$I.lf.drv.wtc.0\"", false},
        {"missing-sa", "rm \"$I.sa.val\"", false},
        {"missing-text", "rm \"$I.txt\"", false},
        {"cut-sa", "truncate -s 100 \"$I.sa.val\"", false},
        {"cut-text", "truncate -s 1000 \"$I.txt\"", false},
        {"random-lf", "head -c $(stat -c %s \"$I.lf.drv.wtc.1\") /dev/urandom > r && mv r \"$I.lf.drv.wtc.1\"", false},
        {"random-search-lf", "head -c $(stat -c %s \"$I.lf4.drv\") /dev/urandom > r && mv r \"$I.lf4.drv\"", false},
        {"random-text", "head -c $(stat -c %s \"$I.txt\") /dev/urandom > r && mv r \"$I.txt\"", false},
        {"one-bit-sa", "printf '\\001' | dd of=\"$I.sa.ind\" bs=1 seek=100 conv=notrunc", false},
        {"legacy-sums-one-bit-lf", LEGACY_SUMS + " && printf '\\001' | dd of=\"$I.lf.drv.wtc.0\" bs=1 seek=9 conv=notrunc",
         false},
        {"foreign-random-text", "head -c $(stat -c %s \"$I.txt\") /dev/urandom > r && mv r \"$I.txt\"", true},
        {"foreign-cut-text", "truncate -s 1000 \"$I.txt\"", true},
        {"foreign-cut-sa", "truncate -s 100 \"$I.sa.val\"", true},
        {"foreign-sampled-sa", "printf '\\377\\377\\377\\377' | dd of=\"$I.sa.val\" bs=1 seek=80 conv=notrunc", true},
    };
    for (Damage const & d : damages)
    {
        SCOPED_TRACE(d.name);
        std::string const base = indexCopy(d.name);
        run("(cd " + dir->path() + " && I=" + base + " && " + d.command + ")");
        if (d.withoutChecksums)
            run("rm " + base + ".sums");
        RunResult const r = search("-p " + text->substr(100, 30) + " -i " + base);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Error while opening index from file " + base + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // Without checksums, or with the CRC-32 sums of earlier builds, an intact
    // index is searched as before.
    std::string const foreign = indexCopy("foreign");
    run("rm " + foreign + ".sums");
    std::string const legacy = indexCopy("legacy");
    run("(I=" + legacy + " && " + LEGACY_SUMS + ")");
    ASSERT_EQ(readFile(legacy + ".sums").find("#"), std::string::npos);
    // SeqAn's own files alone: the search's LF table is made from them.
    std::string const seqanOnly = indexCopy("seqan-only");
    run("rm " + seqanOnly + ".sums " + seqanOnly + ".lf4.* " + seqanOnly + ".records");
    for (std::string const & intact : {foreign, legacy, seqanOnly})
        EXPECT_EQ(search("-p " + text->substr(100, 30) + " -i " + intact).out,
                  "100:130:-0:" + text->substr(100, 30) + ":" + text->substr(100, 30) + "\n");

    RunResult const folder = search("-p ACGTA -i " + dir->path());
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.err.find("Error while opening index from file " + dir->path()), std::string::npos);
}
