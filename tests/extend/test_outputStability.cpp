// Speed work must not change a byte of the output: fixed pattern sets searched
// in E. coli K-12 give exactly the output recorded before (checked against a
// full scan of the genome when recorded).
#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace testsupport;

TEST(OutputStability, EColiSearchesPrintWhatTheyPrintedBefore)
{
    TempDir dir;
    std::string const data = VANTU_DATA_DIR;
    std::string const tests = std::string(VANTU_TESTS_DIR) + "/data/";
    RunResult const built =
        run(vantuIndex() + " -f " + data + "/ecoli-k12-mg1655.fasta.gz -i " + dir.file("k12"));
    ASSERT_EQ(built.status, 0) << built.err;

    RunResult const main = run(vantu() + " -f " + tests + "dh1_300.fa -i " + dir.file("k12"));
    EXPECT_EQ(main.status, 0);
    EXPECT_TRUE(main.out == readFile(tests + "dh1_300.expected")) << "the output of dh1_300.fa changed";

    RunResult const examples = run(vantu() + " -s -2 -f " + std::string(VANTU_DATA_DIR) +
                                   "/../examples/patterns.fa -i " + dir.file("k12"));
    EXPECT_EQ(examples.status, 0);
    EXPECT_TRUE(examples.out == readFile(tests + "examples_k2.expected")) << "the output of the examples changed";
}
