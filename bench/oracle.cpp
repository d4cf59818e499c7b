// Sensitivity against a full scan of the text: for the first N patterns,
// every place where the pattern ends with at most k edits (a run of end
// positions no more than k apart, found with SeqAn's Myers bit-vector scan),
// and the share of those places in which each result file prints an end.
//   vantu-oracle PATTERNS FASTA K N RESULTS...
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <seqan/find.h>

#include "front/interfaceMainFonction.h"

using namespace seqan;

namespace {

// Printed ends per pattern, keyed by the pattern's letters.
std::map<std::string, std::vector<uint64_t> > readEnds(char const * path)
{
    std::map<std::string, std::vector<uint64_t> > ends;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        size_t const a = line.find(':'), b = line.find(':', a + 1), last = line.rfind(':');
        if (a == std::string::npos || b == std::string::npos)
            continue;
        ends[line.substr(last + 1)].push_back(std::stoull(line.substr(a + 1, b - a - 1)));
    }
    for (auto & entry : ends)
        std::sort(entry.second.begin(), entry.second.end());
    return ends;
}

}  // namespace

int main(int argc, char ** argv)
{
    if (argc < 6)
    {
        std::cerr << "vantu-oracle PATTERNS FASTA K N RESULTS..." << std::endl;
        return 1;
    }
    int const k = std::atoi(argv[3]);
    size_t const n = std::strtoul(argv[4], nullptr, 10);
    TPatternSet patterns;
    getPatternsFromfasta(argv[1], patterns, false);
    String<Dna> text;
    readSequenceFile(argv[2], [&](String<char> &, String<char> & letters) { append(text, letters); });

    std::vector<std::map<std::string, std::vector<uint64_t> > > results;
    for (int f = 5; f < argc; ++f)
        results.push_back(readEnds(argv[f]));
    std::vector<size_t> covered(results.size(), 0);
    size_t places = 0;

    for (size_t p = 0; p < std::min(n, length(patterns)); ++p)
    {
        String<Dna> needle = patterns[p].seq;
        Finder<String<Dna> > finder(text);
        Pattern<String<Dna>, MyersUkkonen> pattern(needle);
        std::vector<uint64_t> ends;
        while (find(finder, pattern, -k))
            ends.push_back(position(finder) + 1);
        std::string const key = lettersOf(needle);
        for (size_t first = 0; first < ends.size();)
        {
            size_t last = first;
            while (last + 1 < ends.size() && ends[last + 1] - ends[last] <= uint64_t(k))
                ++last;
            ++places;
            for (size_t r = 0; r < results.size(); ++r)
            {
                auto const found = results[r].find(key);
                if (found == results[r].end())
                    continue;
                auto const it = std::lower_bound(found->second.begin(), found->second.end(), ends[first]);
                covered[r] += it != found->second.end() && *it <= ends[last];
            }
            first = last + 1;
        }
    }
    std::cout << "places " << places;
    for (size_t r = 0; r < results.size(); ++r)
        std::cout << " " << (places ? 100.0 * covered[r] / places : 100.0);
    std::cout << std::endl;
    return 0;
}
