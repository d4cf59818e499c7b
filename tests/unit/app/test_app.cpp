// The layer every program shares: options read from their declarations,
// failures turned into one line, work spread over threads.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "Options.h"
#include "Parallel.h"
#include "Program.h"

namespace {

// What one command line was read into. A failed parse keeps whatever was set before the failure,
// and an empty error means the words were accepted.
struct Parsed
{
    uint64_t k = 3;
    std::string output;
    bool quiet = false;
    std::vector<std::string> operands;
    std::string error;  // the UsageError's message, if any
};

// Takes the words by value because argv points into their writable storage, so a caller's list
// stays unchanged. The handlers write into the local result by reference, and a UsageError becomes
// text that a test can compare.
Parsed parse(std::vector<std::string> words)
{
    Parsed parsed;
    std::vector<OptionDeclaration_s> const declarations = {
        {'k', "max-edits", "N", "at most N edits", [&](char const * v) { parsed.k = decimalOption("-k", v, 0, 100); }},
        {'o', "output", "FILE", "write there", [&](char const * v) { parsed.output = v; }},
        {0, "quiet", "", "no summary", [&](char const *) { parsed.quiet = true; }},
    };
    // The program name goes in before any pointer is taken, since inserting moves the strings and
    // would leave earlier pointers dangling.
    words.insert(words.begin(), "program");
    std::vector<char *> argv;
    for (std::string & word : words)
        argv.push_back(word.data());
    try
    {
        parsed.operands = parseCommandLine(declarations, static_cast<int>(argv.size()), argv.data());
    }
    catch (UsageError const & error)
    {
        parsed.error = error.what();
    }
    return parsed;
}

TEST(Options, ReadFromTheirDeclarations)
{
    // An operand stands between two options here, and one long option carries its value after an
    // equals sign. Read as octal, "010" would give 8.
    Parsed const all = parse({"-k", "010", "--output=x.tsv", "in.fa", "--quiet"});
    EXPECT_EQ(all.k, 10u);  // decimal, not octal
    EXPECT_EQ(all.output, "x.tsv");
    EXPECT_TRUE(all.quiet);
    EXPECT_EQ(all.operands, std::vector<std::string>{"in.fa"});
    struct Case
    {
        std::vector<std::string> words;
        std::string error;
    };
    for (Case const & c : std::vector<Case>{{{"-k", "0x10"}, "-k takes a whole number from 0 to 100, not '0x10'"},
                                            {{"-k", "-1"}, "-k takes a whole number from 0 to 100, not '-1'"},
                                            {{"-k", "101"}, "-k takes a whole number from 0 to 100, not '101'"},
                                            {{"-k"}, "option -k needs a value"},
                                            {{"--frobnicate"}, "unknown option --frobnicate"},
                                            {{"-x"}, "unknown option -x"}})
        EXPECT_EQ(parse(c.words).error, c.error) << c.words.front();
    // The usage lines line up their help, and continue under it.
    std::vector<OptionDeclaration_s> const declarations = {{'i', "index", "BASE", "the index\nsecond line", nullptr},
                                             {0, "max-pattern-length", "N", "long name", nullptr}};
    // Help starts at column 23, where the second line continues. The long option is already 28
    // characters wide, so its help follows after two spaces instead.
    EXPECT_EQ(optionLines(declarations), "  -i, --index BASE     the index\n"
                                  "                       second line\n"
                                  "      --max-pattern-length N  long name\n");
}

TEST(Program, AFailureIsOneLineAndStatusOne)
{
    testing::internal::CaptureStderr();
    // The lambdas that only throw need their "-> int", or their return type would be deduced as
    // void. Only the UsageError line points to --help.
    EXPECT_EQ(runProgram("tool", []() -> int { throw UsageError("unknown option --x"); }), 1);
    EXPECT_EQ(runProgram("tool", []() -> int { throw ProgramError("cannot open a.fa: No such file"); }), 1);
    EXPECT_EQ(runProgram("tool", []() -> int { throw std::bad_alloc(); }), 1);
    EXPECT_EQ(runProgram("tool", []() { return 0; }), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tool: unknown option --x (see tool --help)\n"
                                                      "tool: cannot open a.fa: No such file\n"
                                                      "tool: out of memory\n");
}

TEST(Parallel, EveryItemOnceOnAnyThreadCountAndCancelStopsTheRest)
{
    for (unsigned threads : {1u, 2u, 5u})
    {
        // Counters are atomic because several threads may write them. An item run twice shows as
        // 2, a skipped one as 0.
        std::vector<std::atomic<int> > seen(1000);
        parallelFor(seen.size(), threads, [&](size_t i) { ++seen[i]; });
        for (size_t i = 0; i < seen.size(); ++i)
            ASSERT_EQ(seen[i], 1) << i << " on " << threads << " threads";
    }
    // Work begun in the background, finished by the caller; a cancel stops the items not yet taken.
    BackgroundFor background;
    std::atomic<size_t> done(0);
    background.start(100000, 3, [&](size_t i) {
        ++done;
        if (i == 10)
            background.cancel();
    });
    background.finish();
    EXPECT_LT(done.load(), 100000u);
    // Item 10 makes the cancel, so reaching 11 needs items 0 to 10 all handed out by then, and
    // finish to wait for those already taken.
    EXPECT_GE(done.load(), 11u);
}

// Start after start on one BackgroundFor (as batch after batch): every item
// of each once, a cancel ending only its own start, the polling finish as
// the plain one, and the helpers the same threads throughout (a thread made
// anew starts with a fresh thread-local, counted here).
TEST(Parallel, HelpersServeStartAfterStart)
{
    std::atomic<int> threadsSeen(0);
    auto const countThread = [&]() {
        // One flag per thread, kept across rounds, so a thread adds to the count only on its first
        // item.
        thread_local bool counted = false;
        if (!counted)
            counted = true, ++threadsSeen;
    };
    BackgroundFor background;
    unsigned const most = 4;
    for (int round = 0; round < 300; ++round)
    {
        // The cycles of 5 sizes and 4 thread counts meet in every pairing within 20 rounds. Round
        // 24, for example, has 1000 items on 1 thread and is cancelled, as 24 % 7 is 3.
        size_t const count = std::vector<size_t>{0, 1, 2, 7, 1000}[round % 5];
        unsigned const threads = 1 + round % most;
        // Lives for one round and is captured by reference, so finish has to return before the
        // round ends.
        std::vector<std::atomic<int> > seen(count);
        bool const cancelled = round % 7 == 3 && count > 100;
        background.start(count, threads, [&](size_t i) {
            countThread();
            ++seen[i];
            if (cancelled && i == 50)
                background.cancel();
        });
        if (round % 2 == 0)
            background.finish();
        else
            background.finish([]() {}, std::chrono::milliseconds(1));
        size_t done = 0;
        for (size_t i = 0; i < count; ++i)
        {
            // With no item above 1, a sum equal to count proves that each ran exactly once. A
            // cancelled round may leave zeros.
            ASSERT_LE(seen[i], 1) << i << " in round " << round;
            done += static_cast<size_t>(seen[i]);
        }
        if (cancelled)
            EXPECT_LT(done, count) << round;
        else
            ASSERT_EQ(done, count) << "round " << round << ", " << threads << " threads";
    }
    // Helpers made anew in each round would soon pass 4. The lower bound shows that work really
    // reached a second thread.
    EXPECT_LE(threadsSeen.load(), static_cast<int>(most));
    EXPECT_GE(threadsSeen.load(), 2);
}

}  // namespace
