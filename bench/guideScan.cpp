// The guide search without an index: every PAM of a genome on both strands,
// the letters next to it aligned with each guide. A cheap bound goes first
// (mismatches counted with an early stop; with bulges, the edit distance of
// a band around the diagonal, stopped once every cell of a column is past
// the edits allowed), then the alignment vantu-guides reports. Prints the
// sites of each guide and the time, on as many threads as asked.
//   guide-scan FASTA GUIDES PAM MISMATCHES DNA_BULGES RNA_BULGES THREADS
// (a PAM after the stretch, as Cas9's)
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "guides/GuideSearch.h"
#include "Parallel.h"

namespace {

struct Named
{
    std::string name, letters;
};

std::vector<Named> readFasta(char const * path)
{
    std::vector<Named> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line[0] == '>')
        {
            records.push_back({line.substr(1, line.find_first_of(" \t") - 1), ""});
            continue;
        }
        if (records.empty())
            continue;
        for (char c : line)
        {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (c >= 'A' && c <= 'Z')
                records.back().letters += c == 'A' || c == 'C' || c == 'G' || c == 'T' ? c : 'N';
        }
    }
    return records;
}

char complement(char c)
{
    return c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
}

// The bases an IUPAC code takes, a bit each (A 1, C 2, G 4, T 8).
unsigned pamBits(char code)
{
    static std::string const names = "ACGTRYSWKMBDHVN";
    static unsigned const bits[] = {1, 2, 4, 8, 5, 10, 6, 9, 12, 3, 14, 13, 11, 7, 15};
    size_t const at = names.find(code);
    return at == std::string::npos ? 0 : bits[at];
}

unsigned baseBit(char base)
{
    return base == 'A' ? 1 : base == 'C' ? 2 : base == 'G' ? 4 : base == 'T' ? 8 : 0;
}

// A lower bound of the edits of any alignment of the guide (read from the
// PAM outward) with the letters there: edit distance with a free far end,
// in a band of the edits allowed, stopped when a whole column is past them.
bool withinEdits(std::string const & guide, char const * site, size_t siteLength, unsigned edits)
{
    int const band = static_cast<int>(edits);
    std::array<int, 2 * 16 + 1> column, next;
    int const big = 1 << 20;
    // column[o]: distance of guide[0..a) against site[0..a + o - band)
    for (int o = 0; o <= 2 * band; ++o)
        column[o] = o >= band ? o - band : big;
    for (size_t a = 1; a <= guide.size(); ++a)
    {
        int best = big;
        for (int o = 0; o <= 2 * band; ++o)
        {
            int64_t const b = static_cast<int64_t>(a) + o - band;
            int value = big;
            if (b >= 0 && b <= static_cast<int64_t>(siteLength))
            {
                if (o + 1 <= 2 * band)
                    value = std::min(value, column[o + 1] + 1);  // guide letter without a site letter
                if (b >= 1)
                {
                    value = std::min(value, column[o] + (site[b - 1] == guide[a - 1] && site[b - 1] != 'N' ? 0 : 1));
                    if (o >= 1)
                        value = std::min(value, next[o - 1] + 1);  // site letter without a guide letter
                }
            }
            next[o] = value;
            best = std::min(best, value);
        }
        if (best > band)
            return false;
        std::swap(column, next);
    }
    return true;
}

bool fewMismatches(std::string const & guide, char const * site, size_t siteLength, unsigned mismatches)
{
    if (siteLength < guide.size())
        return false;
    unsigned found = 0;
    for (size_t i = 0; i < guide.size(); ++i)
        if (site[i] != guide[i] || site[i] == 'N')
            if (++found > mismatches)
                return false;
    return true;
}

}  // namespace

int main(int argc, char ** argv)
{
    if (argc != 8)
    {
        std::cerr << "guide-scan FASTA GUIDES PAM MISMATCHES DNA_BULGES RNA_BULGES THREADS\n";
        return 2;
    }
    std::vector<Named> const records = readFasta(argv[1]);
    std::vector<Named> const guides = readFasta(argv[2]);
    GuideRules_s rules;
    rules.pam = argv[3];
    rules.mismatches = static_cast<unsigned>(std::atoi(argv[4]));
    rules.dnaBulges = static_cast<unsigned>(std::atoi(argv[5]));
    rules.rnaBulges = static_cast<unsigned>(std::atoi(argv[6]));
    unsigned const threads = static_cast<unsigned>(std::max(1, std::atoi(argv[7])));
    unsigned const edits = rules.mismatches + rules.dnaBulges + rules.rnaBulges;
    bool const bulges = rules.dnaBulges + rules.rnaBulges > 0;
    // Guides read from the PAM outward: the PAM follows the stretch.
    std::vector<std::string> outward;
    for (Named const & guide : guides)
        outward.emplace_back(guide.letters.rbegin(), guide.letters.rend());
    size_t const p = rules.pam.size();
    std::vector<unsigned> pamSets;
    for (size_t k = 0; k < p; ++k)
        pamSets.push_back(pamBits(rules.pam[k]));
    size_t const most = 30 + rules.dnaBulges;

    auto const start = std::chrono::steady_clock::now();
    std::vector<std::atomic<uint64_t> > sites(guides.size());
    size_t const piece = 1 << 20;
    std::vector<std::pair<size_t, size_t> > pieces;  // record, first PAM start
    for (size_t r = 0; r < records.size(); ++r)
        for (size_t at = 0; at < records[r].letters.size(); at += piece)
            pieces.emplace_back(r, at);
    parallelFor(pieces.size(), threads, [&](size_t i) {
        std::string site;
        SiteAlignment_s alignment;
        {
            std::string const & text = records[pieces[i].first].letters;
            size_t const end = std::min(text.size(), pieces[i].second + piece);
            for (size_t pam = pieces[i].second; pam + p <= end; ++pam)
                for (char const strand : {'+', '-'})
                {
                    bool taken = true;
                    for (size_t k = 0; k < p && taken; ++k)
                        taken = (pamSets[k] & baseBit(strand == '+' ? text[pam + k]
                                                                    : complement(text[pam + p - 1 - k]))) != 0;
                    if (!taken)
                        continue;
                    site.clear();
                    for (size_t t = 0; t < most; ++t)
                    {
                        if (strand == '+' ? pam < t + 1 : pam + p + t >= text.size())
                            break;
                        site += strand == '+' ? text[pam - 1 - t] : complement(text[pam + p + t]);
                    }
                    for (size_t g = 0; g < guides.size(); ++g)
                    {
                        bool const near = bulges ? withinEdits(outward[g], site.data(), site.size(), edits)
                                                 : fewMismatches(outward[g], site.data(), site.size(), edits);
                        if (near && alignNextToPam(alignment, outward[g], site, rules))
                            ++sites[g];
                    }
                }
        }
    });
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t total = 0;
    for (size_t g = 0; g < guides.size(); ++g)
    {
        std::cout << guides[g].name << '\t' << sites[g] << '\n';
        total += sites[g];
    }
    std::cerr << "guide-scan: " << total << " sites of " << guides.size() << " guides in " << seconds << " s\n";
    return 0;
}
