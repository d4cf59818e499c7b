/*
 * Runs the index builder and the search program through command lines on small FASTA files in a
 * temporary folder, and judges them by exit status, printed text and the files left behind. The
 * first test follows one set of record offsets from the printed table through a search to the
 * saved record table. The second gives bad arguments and input, checks that the folder still holds
 * just its inputs, and then lets a good build make its own folders.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Version.h"

using namespace testsupport;

TEST(IndexBuilder, ConcatenatesRecordsAndReportsTheirOffsets)
{
    TempDir dir;
    // Covers a record split over two lines (7 + 2 = 9 letters), lower case, N and U. Joined, the
    // records read GATTACAGG, ACGAAT and TTT, so they start at 0, 9 and 15; the two N lie at 9 + 3
    // = 12, the masked row's start.
    writeFile(dir.file("g.fa"), ">chr1 first\nGATTACA\nGG\n>chr2\nacgNNu\n>chr3\nTTT\n");
    RunResult const built = run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("g"));
    // Stops the test here on failure, since the search and the file checks below need the index.
    ASSERT_EQ(built.status, 0) << built.err;
    // Each record named as the searches name it: the first word of its header.
    EXPECT_EQ(built.out, "name\tstart\tlength\nchr1\t0\t9\nchr2\t9\t6\nchr3\t15\t3\n"
                         "letters other than A, C, G, T, U read as A: 2\n");
    // The text is the records end to end, with N read as A.
    EXPECT_EQ(run(vantu() + " -s 0 -p GGACGAATTTT -i " + dir.file("g")).out, "7:18:-0:GGACGAATTTT:GGACGAATTTT\n");
    EXPECT_EQ(run("ls -a " + dir.path() + " | grep -c tmp").out, "0\n");
    // The record table is kept beside the index, with the letters read as A.
    EXPECT_EQ(readFile(dir.file("g.records")), "#kind\tname\tstart\tlength\theader\n"
                                               "record\tchr1\t0\t9\tchr1 first\nrecord\tchr2\t9\t6\tchr2\n"
                                               "record\tchr3\t15\t3\tchr3\nmasked\t\t12\t2\t\n");
    EXPECT_NE(readFile(dir.file("g.sums")).find(".records\t"), std::string::npos);
}

TEST(IndexBuilder, RefusesBadInputWithoutLeavingFiles)
{
    TempDir dir;
    // A header followed by an empty line gives a record with no letters at all, which must be
    // refused.
    writeFile(dir.file("empty.fa"), ">nothing\n\n");
    writeFile(dir.file("g.fa"), ">a\nACGT\n");
    struct Case
    {
        std::string arguments;
        std::string message;
    };
    // The third case puts the index base below g.fa, a regular file, so its folder cannot be made.
    for (Case const & c : {Case{"-f " + dir.file("missing.fa") + " -i " + dir.file("x"), "cannot open"},
                           Case{"-f " + dir.file("empty.fa") + " -i " + dir.file("x"), "no sequence letters"},
                           Case{"-f " + dir.file("g.fa") + " -i " + dir.file("g.fa/x"),
                                "cannot make the folder " + dir.file("g.fa") + " for the index: Not a directory"},
                           Case{"-f " + dir.path() + " -i " + dir.file("x"),
                                "cannot open the sequence file " + dir.path() + ": it is a folder"},
                           Case{"-f " + dir.file("g.fa") + " -i " + dir.file("x") + " extra",
                                "vantu-index: unexpected argument 'extra' (see vantu-index --help)\n"},
                           Case{"-f " + dir.file("g.fa"),
                                "vantu-index: the index base is missing: give it with -i BASE (see vantu-index --help)\n"},
                           Case{"-i " + dir.file("x"),
                                "vantu-index: the sequence file is missing: give it with -f FASTA (see vantu-index --help)\n"},
                           Case{"--fasta=" + dir.file("g.fa") + " -i " + dir.file("x") + " --frobnicate",
                                "vantu-index: unknown option --frobnicate (see vantu-index --help)\n"}})
    {
        RunResult const r = run(vantuIndex() + " " + c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    }
    // Must run before the nested build, which adds the folder new to this listing.
    EXPECT_EQ(run("ls -a " + dir.path()).out, ".\n..\nempty.fa\ng.fa\n");
    EXPECT_EQ(run(vantuIndex() + " -h").status, 0);
    EXPECT_EQ(run(vantuIndex() + " --version").out, std::string("vantu-index ") + VANTU_VERSION + "\n");

    // A missing folder is made, as mkdir -p would.
    RunResult const nested = run(vantuIndex() + " -f " + dir.file("g.fa") + " -i " + dir.file("new/folder/idx"));
    EXPECT_EQ(nested.status, 0) << nested.err;
    EXPECT_TRUE(std::ifstream(dir.file("new/folder/idx.sums")).good());
}
