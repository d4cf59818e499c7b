// Counts the seeds the filter puts in the candidate table, per pattern, for a
// pattern file searched in a saved index.
#include <cstdlib>
#include <iostream>

#include "filter/PatternFiltrer.h"
#include "front/interfaceMainFonction.h"
#include "index/IndexOpening.h"
#include "index/IndexTypes.h"
#include "segment/PatternSegment.h"

using namespace seqan;

int main(int argc, char ** argv)
{
    if (argc != 4)
    {
        std::cerr << "candidate-stats PATTERNS INDEX K" << std::endl;
        return 1;
    }
    // The edit count is read as a plain number and narrowed to 16 bits before segmentPattern takes
    // it.
    uint16_t const k = static_cast<uint16_t>(std::atoi(argv[3]));
    TPatternSet patterns;
    getPatternsFromfasta(argv[1], patterns, false);
    TIndex index;
    if (!openCheckedIndex(index, argv[2]))
    {
        std::cerr << "cannot open the index " << argv[2] << std::endl;
        return 1;
    }
    TIndexIt root(index);
    uint64_t total = 0, largest = 0;
    for (mySequence_s const & pattern : patterns)
    {
        // The pattern in the set is const, so a copy is reversed in place. The letters are turned
        // round but not complemented: ACCG becomes GCCA.
        String<Dna> reversed = pattern.seq;
        reverse(reversed);
        // A new table for each pattern, so that the count holds no candidates of the pattern
        // before.
        PatternFiltrer::TCandidateTable table;
        PatternFiltrer::filtrate(table, root, segmentPattern(reversed, k));
        // List lengths are simply added: lists of 3, 0 and 5 candidates give n = 8.
        uint64_t n = 0;
        for (auto const & entry : table)
            for (auto const & list : entry)
                n += length(list);
        total += n;
        largest = std::max(largest, n);
    }
    // Without patterns the mean is printed as 0 instead of dividing by zero.
    std::cout << "patterns " << length(patterns) << ", candidates in the table: mean "
              << (length(patterns) ? double(total) / length(patterns) : 0.0) << ", largest " << largest << std::endl;
    return 0;
}
