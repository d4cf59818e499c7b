// The program run as a user runs it: options, messages, exit statuses and output.
#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace testsupport;

namespace {

// The tests compare this text with the program's output character by character, so its spelling
// has to stay as the program prints it.
std::string const USAGE =
    "vantu [option] -p [pattern] -i [index]\n"
    "vantu [option] -f [fasta] -i [index]\n"
    "vantu will find the seed from a pattern in the indexed sequence\n"
    "\t-p --pattern [optional*][required_argument:text] : pattern to search.\n"
    "\t-f --fasta [optional*][required_argument:text] : fasta file containing the patterns to search.\n"
    "\t-i --index [required][required_argument:text] : Output file for the index.\n"
    "\t-s --score [optional][requiered_argument:int] : minimal alignment score. Default : -3\n"
    "\t-v --verbose [optional] : Verbose mode.\n"
    "\t-h --help print this message\n"
    "* : required one of them\n";
// Must stay below USAGE: strings at namespace scope in one file are initialised in order of
// definition, and this one copies USAGE.
std::string const MISSING = "Index input file or pattern are missing\n" + USAGE;

// Expected positions count from 0 and exclude the end: eight T put GATTACA at 8:15, GG and eight C
// follow, and ACGTTGCA lies at 25:33.
std::string const TEXT = "TTTTTTTTGATTACAGGCCCCCCCCACGTTGCACCCCC";

// Builds one index of TEXT before the first test and shares it among the tests, which search it
// without changing it. The members are static because the suite's set-up runs without a fixture
// object.
class CommandLine : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        index = buildIndex(*dir, TEXT);
    }
    static void TearDownTestSuite() { delete dir; }
    // The arguments become part of a shell command, so a case does its own quoting: "' -1'"
    // reaches the program as one value with a leading space.
    static RunResult vantuWith(std::string const & arguments) { return run(vantu() + " " + arguments); }
    static TempDir * dir;
    static std::string index;
};

TempDir * CommandLine::dir = nullptr;
std::string CommandLine::index;

struct UsageCase
{
    std::string arguments;
    int status;
    std::string out;
    // Also true in the rows expecting MISSING, where the program writes its own line; the second
    // table of the test checks that wording.
    bool diagnostic;  // getopt's message on standard error
};

}  // namespace

TEST_F(CommandLine, UsageAndMissingArguments)
{
    // Options take effect from left to right: --help before -x ends with status 0, while -x before
    // --help ends with status 1.
    std::vector<UsageCase> const cases = {
        {"-h", 0, USAGE, false},
        {"--help -x", 0, USAGE, false},
        {"-x --help", 1, USAGE, true},
        {"--bogus", 1, USAGE, true},
        {"-i idx -p", 1, USAGE, true},
        {"", 1, MISSING, true},
        {"-i idx", 1, MISSING, true},
        {"-p ACGT", 1, MISSING, true},
        {"-f x.fa -v", 1, MISSING, true},
        {"extra", 1, MISSING, true},
    };
    for (UsageCase const & c : cases)
    {
        RunResult const r = vantuWith(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_EQ(r.out, c.out) << c.arguments;
        EXPECT_EQ(!r.err.empty(), c.diagnostic) << c.arguments << ": " << r.err;
    }
    // A missing index or pattern is said on standard error too, as every other failure is.
    struct MissingCase
    {
        std::string arguments, line;
    };
    for (MissingCase const & c :
         std::vector<MissingCase>{{"", "no index (-i) and no pattern (-p or -f) given"},
                                  {"-i idx", "no pattern given (-p or -f)"},
                                  {"-p ACGT", "no index given (-i)"},
                                  {"-v -f x.fa extra", "no index given (-i)"}})
        EXPECT_EQ(vantuWith(c.arguments).err, "Error while reading the command line: " + c.line + "\n") << c.arguments;
}

TEST_F(CommandLine, ScoreMustBeAWholeNumberFromMinus65533ToZero)
{
    // ACGTGCA is ACGTTGCA with one T left out, so a 7-letter pattern matches 8 letters of the text
    // at the cost of one error.
    std::string const expected = vantuWith("-s -1 -p ACGTGCA -i " + index).out;
    ASSERT_EQ(expected, "25:33:-1:ACGTTGCA:ACGTGCA\n");
    for (std::string score : {"-1", "' -1'", "-0x1", "-01", "--score=-1"})
    {
        // A score that starts with "--" is already a complete option; the others need "-s " in
        // front.
        std::string const option = score.rfind("--", 0) == 0 ? score : "-s " + score;
        RunResult const r = vantuWith(option + " -p ACGTGCA -i " + index);
        EXPECT_EQ(r.status, 0) << score;
        EXPECT_EQ(r.out, expected) << score;
    }
    // Zero is accepted and allows no errors, so the one-error match above disappears.
    EXPECT_EQ(vantuWith("-s 0 -p ACGTGCA -i " + index).out, "");
    // A file without patterns lets the lowest score be tested by itself. A real pattern would need
    // k + 2 = 65535 letters to be searched with it.
    writeFile(dir->file("none.fa"), "");
    EXPECT_EQ(vantuWith("-s -65533 -f " + dir->file("none.fa") + " -i " + index).status, 0);

    // -65534 is one past the lower limit, and the long row of nines exceeds 64 bits. A trailing
    // space is refused although a leading one is accepted above.
    for (std::string score : {"3", "1", "abc", "-3x", "''", "-65534", "-99999999999999999999", "'-3 '"})
    {
        RunResult const r = vantuWith("-s " + score + " -p ACGT -i " + index);
        // The shell removes the quotes before the program sees the value, so the message shows it
        // without them; for '' nothing follows the last space.
        std::string shown = score;
        shown.erase(std::remove(shown.begin(), shown.end(), '\''), shown.end());
        EXPECT_EQ(r.status, 1) << score;
        EXPECT_EQ(r.err, "Error while reading the minimal alignment score " + shown + "\n") << score;
        EXPECT_EQ(r.out, USAGE) << score;
    }
}

TEST_F(CommandLine, PatternSourcesAndExtraArguments)
{
    writeFile(dir->file("two.fa"), ">one\nGATTACA\n>two\nACGTGCA\n");
    std::string const gattaca = "8:15:-0:GATTACA:GATTACA\n";
    std::string const acgtgca = "25:33:-1:ACGTTGCA:ACGTGCA\n";

    // AAA has the k + 2 = 3 letters needed for one error and is one substitution from ACA at
    // 12:15, so searching it too would add output.
    EXPECT_EQ(vantuWith("-s -1 -p AAA -p GATTACA -i " + index).out, gattaca);  // the last -p counts
    // GATTACA comes from both sources and is reported twice: the patterns of -f and -p are
    // searched separately, without merging duplicates.
    RunResult const both = vantuWith("-s -1 -p GATTACA -f " + dir->file("two.fa") + " -i " + index);
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.out, gattaca + acgtgca + gattaca);  // the file's patterns first

    RunResult const quietExtra = vantuWith("-s -1 -p GATTACA -i " + index + " x1");
    EXPECT_EQ(quietExtra.status, 0);
    EXPECT_EQ(quietExtra.out, gattaca);

    RunResult const verboseExtra = vantuWith("-v -s -1 -p GATTACA -i " + index + " x1 x2");
    EXPECT_EQ(verboseExtra.status, 0);
    // The first 200 characters cover the list of ignored arguments, 64 characters long, and the
    // beginning of USAGE.
    EXPECT_EQ(verboseExtra.out.substr(0, 200),
              ("this arguments are not recognized and will be ignored : \tx1\n\tx2\n" + USAGE +
               "get pattern from parameter\n")
                  .substr(0, 200));
}

TEST_F(CommandLine, VerboseTranscript)
{
    writeFile(dir->file("two.fa"), ">one\nGATTACA\n>two\nCCCCCC\n");
    // Results of quiet runs are inserted into the transcript below, which shows that -v adds
    // progress text around the same occurrence lines.
    std::string const gattaca = vantuWith("-s -1 -p GATTACA -i " + index).out;
    std::string const cccccc = vantuWith("-s -1 -p CCCCCC -i " + index).out;
    ASSERT_EQ(gattaca, "8:15:-0:GATTACA:GATTACA\n");
    // The leading newline requires an earlier occurrence line: the run of eight C starting at 17
    // holds CCCCCC at 17, 18 and 19.
    ASSERT_NE(cccccc.find("\n18:24:-0:CCCCCC:CCCCCC\n"), std::string::npos);
    RunResult const r = vantuWith("-v -s -1 -f " + dir->file("two.fa") + " -p ACGTGCA -i " + index);
    EXPECT_EQ(r.status, 0);
    // Progress and results share standard output, so the first occurrence follows "extention..."
    // on the same line. The index is opened once for the file's patterns and again for the -p
    // pattern, which gets the name input_Seq.
    EXPECT_EQ(r.out, "get pattern list from fasta file\n"
                     "opening fasta file : OK\n"
                     "reading sequences... \n"
                     "one:GATTACA\n"
                     "two:CCCCCC\n"
                     "opening the index from file : " + index + "OK\n"
                     "getting the root index iterator : OK\n"
                     "Filtering patterns...\n"
                     "pattern : one : GATTACA... filtration...OK\n"
                     "... left extention...OK\n"
                     "... right extention..." + gattaca + "OK\n"
                     "pattern : two : CCCCCC... filtration...OK\n"
                     "... left extention...OK\n"
                     "... right extention..." + cccccc + "OK\n"
                     "get pattern from parameter\n"
                     "opening the index from file : " + index + "OK\n"
                     "getting the root index iterator : OK\n"
                     "Filtering patterns...\n"
                     "pattern : input_Seq : ACGTGCA... filtration...OK\n"
                     "... left extention...OK\n"
                     "... right extention...25:33:-1:ACGTTGCA:ACGTGCA\n"
                     "OK\n");
    EXPECT_EQ(r.err, "");

    // TEXT has no run of 24 A, so with no errors allowed OK follows directly, with no occurrence
    // line between.
    RunResult const nothingFound = vantuWith("-v -s 0 -p AAAAAAAAAAAAAAAAAAAAAAAA -i " + index);
    EXPECT_NE(nothingFound.out.find("... right extention...OK\n"), std::string::npos);
}

TEST_F(CommandLine, IndexProblems)
{
    std::string const missing = dir->file("nothing-here");
    RunResult const quiet = vantuWith("-p ACGTA -i " + missing);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(quiet.err.find("Error while opening index from file " + missing + "\n"), std::string::npos);
    RunResult const verbose = vantuWith("-v -p ACGTA -i " + missing);
    EXPECT_EQ(verbose.out, "get pattern from parameter\nopening the index from file : " + missing + "FAILED\n");
    // Runs after both failed searches, so files left by either would be counted. The printed count
    // is compared because grep exits with status 1 when it counts 0.
    EXPECT_EQ(run("ls " + dir->path() + " | grep -c nothing-here").out, "0\n") << "a wrong base path creates files";

    // Files the user may not write are searched all the same.
    std::string const readOnly = buildIndex(*dir, TEXT, "ro");
    // Mode 755 lets another user enter the directory and reach the index files, which then lose
    // write permission for everyone.
    run("chmod 755 " + dir->path() + " && chmod a-w " + dir->path() + "/ro.*");
    // Root may write despite the file modes, so under root the search runs as the unprivileged
    // user 65534; otherwise the current user is already bound by them.
    std::string const asOtherUser = getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    RunResult const r = run(asOtherUser + vantu() + " -s -1 -p GATTACA -i " + readOnly);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "8:15:-0:GATTACA:GATTACA\n");
}

TEST_F(CommandLine, UnwritableOutputIsAnError)
{
    // /dev/full can be opened, but writes to it fail for lack of space. The pattern has a match,
    // so there is a result to write, and its loss must give status 1.
    RunResult const r = run("( " + vantu() + " -s -1 -p GATTACA -i " + index + " >/dev/full )");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error while writing the results to standard output\n");
}
