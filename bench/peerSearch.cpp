// The peer of the benchmark: SeqAn's own approximate search (optimal search
// schemes, edit distance) over a bidirectional FM index of the same text.
//   peer-search build FASTA BASE        builds and saves the index
//   peer-search search PATTERNS BASE K  prints begin:end:-errors:text:pattern
// For every pattern it prints each distinct (begin, end) found, with the
// smallest error count, in the order of begin then end.
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <seqan/index.h>
#include <seqan/index/find2_index_approx.h>

#include "front/interfaceMainFonction.h"

using namespace seqan;

typedef Index<String<Dna>, BidirectionalIndex<FMIndex<> > > TBiIndex;

namespace {

// SeqAn ships schemes up to four errors; for five, a scheme over seven blocks
// built on the 01*0 lemma: any match with at most five edits has, for some
// block i and run length j, block i error-free, blocks i+1 .. i+j with one
// edit each and block i+j+1 error-free. One search per (i, j) walks those
// blocks first, then the rest of the pattern with the remaining errors.
std::vector<OptimalSearch<7> > fiveErrorScheme()
{
    int const blocks = 7, k = 5;
    std::vector<OptimalSearch<7> > scheme;
    for (int i = 1; i <= blocks - 1; ++i)
        for (int j = 0; i + j + 1 <= blocks; ++j)
        {
            OptimalSearch<7> s{};
            int at = 0;
            for (int b = i; b <= blocks; ++b)
                s.pi[at++] = b;
            for (int b = i - 1; b >= 1; --b)
                s.pi[at++] = b;
            for (int t = 0; t < blocks; ++t)
            {
                int const bound = t <= j ? t : j;  // run of one-edit blocks, then the closing exact block
                s.l[t] = bound;
                s.u[t] = t <= j + 1 ? bound : k;
                s.blocklength[t] = 0;
            }
            s.startPos = 0;
            scheme.push_back(s);
        }
    return scheme;
}

int build(char const * fasta, char const * base)
{
    String<Dna> text;
    SequenceFileStatus const status =
        readSequenceFile(fasta, [&](String<char> &, String<char> & letters) { append(text, letters); });
    if (status != SequenceFileStatus::Ok || empty(text))
    {
        std::cerr << "cannot read " << fasta << std::endl;
        return 1;
    }
    TBiIndex index(text);
    indexCreate(index);
    return save(index, base) ? 0 : 1;
}

template <size_t K>
void searchAll(TPatternSet const & patterns, TBiIndex & index, std::string & out)
{
    String<Dna> const & text = indexText(index.fwd);
    for (mySequence_s const & pattern : patterns)
    {
        std::map<std::pair<uint64_t, uint64_t>, unsigned> hits;
        auto delegate = [&](auto const & it, auto const &, unsigned errors) {
            uint64_t const len = repLength(it);
            for (auto const pos : getOccurrences(it))
            {
                auto inserted = hits.emplace(std::make_pair(uint64_t(pos), uint64_t(pos) + len), errors);
                if (!inserted.second && errors < inserted.first->second)
                    inserted.first->second = errors;
            }
        };
        if (K <= 4)
            find<0, (K <= 4 ? K : 4)>(delegate, index, pattern.seq, EditDistance());
        else
        {
            static std::vector<OptimalSearch<7> > scheme = fiveErrorScheme();
            for (OptimalSearch<7> & search : scheme)
            {
                std::array<OptimalSearch<7>, 1> one{{search}};
                _optimalSearchSchemeComputeFixedBlocklength(one, length(pattern.seq));
                Iter<TBiIndex, VSTree<TopDown<> > > root(index);
                _optimalSearchScheme(delegate, root, pattern.seq, one, EditDistance());
            }
        }
        std::string const letters = lettersOf(pattern.seq);
        for (auto const & [range, errors] : hits)
        {
            out += std::to_string(range.first) + ":" + std::to_string(range.second) + ":-" + std::to_string(errors) + ":";
            for (uint64_t t = range.first; t < range.second; ++t)
                out += DNA_LETTERS[ordValue(text[t])];
            out += ":" + letters + "\n";
        }
        if (out.size() > (1 << 20))
        {
            std::cout << out;
            out.clear();
        }
    }
}

int search(char const * patternsPath, char const * base, int k)
{
    TPatternSet patterns;
    getPatternsFromfasta(patternsPath, patterns, false);
    TBiIndex index;
    if (!open(index, base))
    {
        std::cerr << "cannot open " << base << std::endl;
        return 1;
    }
    std::string out;
    switch (k)
    {
    case 0: searchAll<0>(patterns, index, out); break;
    case 1: searchAll<1>(patterns, index, out); break;
    case 2: searchAll<2>(patterns, index, out); break;
    case 3: searchAll<3>(patterns, index, out); break;
    case 4: searchAll<4>(patterns, index, out); break;
    case 5: searchAll<5>(patterns, index, out); break;
    default: std::cerr << "k must be 0 to 5" << std::endl; return 1;
    }
    std::cout << out;
    return std::cout.flush() ? 0 : 1;
}

}  // namespace

int main(int argc, char ** argv)
{
    if (argc == 4 && std::string(argv[1]) == "build")
        return build(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "search")
        return search(argv[2], argv[3], std::atoi(argv[4]));
    std::cerr << "peer-search build FASTA BASE | peer-search search PATTERNS BASE K" << std::endl;
    return 1;
}
