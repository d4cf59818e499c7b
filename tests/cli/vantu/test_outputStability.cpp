// Speed work must not change a byte of the output: fixed pattern sets searched
// in E. coli K-12 give exactly the output recorded before (checked against a
// full scan of the genome when recorded).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <tuple>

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

    // A probe of a tandem array of five 100-letter copies: the places are
    // chosen among the --all stretches (fewest edits, then leftmost, those
    // sharing a letter dropped), so every copy is one, as peers report it.
    std::string const probe = " -q -k 4 --strand plus -i " + dir.file("k12") +
                              " -p GGTAGTCGGCACTGTTGCCGGATGCGGCGTAAACGCCTTATCCGGCCTACGGAGGGTGCGGGAATTTGTAGGCCTGATAAGACGC"
                              "GCAAGCGTCGCATCA";
    auto stretches = [](std::string const & tsv) {
        std::vector<std::tuple<unsigned, uint64_t, uint64_t> > lines;  // distance, start, end
        std::istringstream in(tsv);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#')
            {
                std::istringstream fields(line);
                std::string pattern, record, strand;
                uint64_t start, end;
                unsigned distance;
                fields >> pattern >> record >> start >> end >> strand >> distance;
                lines.emplace_back(distance, start, end);
            }
        return lines;
    };
    auto rows = stretches(run(vantuFind() + probe + " --all").out);
    auto const places = stretches(run(vantuFind() + probe).out);
    std::sort(rows.begin(), rows.end());
    std::vector<std::tuple<unsigned, uint64_t, uint64_t> > chosen;
    for (auto const & row : rows)
        if (std::none_of(chosen.begin(), chosen.end(), [&](auto const & place) {
                return std::get<1>(row) < std::get<2>(place) && std::get<1>(place) < std::get<2>(row);
            }))
            chosen.push_back(row);
    std::set<uint64_t> starts;
    for (auto const & place : places)
        starts.insert(std::get<1>(place));
    EXPECT_EQ(starts, (std::set<uint64_t>{4323857, 4323957, 4324057, 4324157, 4324257}));
    std::sort(chosen.begin(), chosen.end(), [](auto const & a, auto const & b) { return std::get<1>(a) < std::get<1>(b); });
    EXPECT_EQ(places, chosen);
}
