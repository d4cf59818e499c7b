// A deterministic text that behaves like a large eukaryotic genome, for the
// large-genome benchmark, and pattern sets cut from it:
//   big-genome OUT.fa PATTERNS_PREFIX [MBP [SEED]]
// writes OUT.fa (24 records with the relative sizes of the human chromosomes,
// MBP in all, 3100 by default) and PATTERNS_PREFIX_50_k3.fa and
// PATTERNS_PREFIX_100_k4.fa (10,000 patterns each, cut from the text away
// from N runs, each with 0 to k random substitutions, insertions or
// deletions; low-complexity stretches left out). The text is made of unique sequence (41 % GC), copies of
// interspersed repeat families (short ones of 150 to 350 letters, long ones
// of 1 to 6 kb and mid-sized ones, copies 10 to 20 % diverged from their
// family and often cut short), microsatellites, satellite arrays of a
// 171-letter monomer in the middle of every record, and N runs: 10 kb at
// both ends of every record and a gap of 0.2 to 3 Mb beside its satellites.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Random
{
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

char const LETTERS[] = "ACGT";

char unique(Random & rng)
{
    // 41 % G or C.
    double const u = rng.unit();
    return u < 0.295 ? 'A' : u < 0.5 ? 'T' : u < 0.705 ? 'C' : u < 0.91 ? 'G' : "ACGT"[rng.below(4)];
}

std::string uniqueStretch(Random & rng, uint64_t length)
{
    std::string s(length, 'A');
    for (char & c : s)
        c = unique(rng);
    return s;
}

// A copy with about `divergence` substitutions per letter and a tenth as many small indels.
std::string diverged(Random & rng, std::string const & source, double divergence)
{
    std::string copy;
    copy.reserve(source.size() + 16);
    for (char c : source)
    {
        double const u = rng.unit();
        if (u < divergence)
            copy += LETTERS[(std::string("ACGT").find(c) + 1 + rng.below(3)) % 4];
        else if (u < divergence * 1.05)
            continue;  // deletion
        else if (u < divergence * 1.1)
        {
            copy += c;
            copy += LETTERS[rng.below(4)];
        }
        else
            copy += c;
    }
    return copy;
}

struct Family
{
    std::string consensus;
    double share;  // of the text, about
};

std::vector<Family> repeatFamilies(Random & rng)
{
    std::vector<Family> families;
    for (int i = 0; i < 30; ++i)  // short interspersed repeats: 10 % of the text
        families.push_back({uniqueStretch(rng, 150 + rng.below(200)), 0.10 / 30});
    for (int i = 0; i < 15; ++i)  // long interspersed repeats: 20 %
        families.push_back({uniqueStretch(rng, 1000 + rng.below(5000)), 0.20 / 15});
    for (int i = 0; i < 10; ++i)  // mid-sized elements: 8 %
        families.push_back({uniqueStretch(rng, 400 + rng.below(700)), 0.08 / 10});
    return families;
}

void appendRepeatCopy(Random & rng, std::vector<Family> const & families, std::string & out)
{
    // Families drawn by their share of the text divided by their length.
    double total = 0;
    for (Family const & f : families)
        total += f.share / static_cast<double>(f.consensus.size());
    double pick = rng.unit() * total;
    size_t chosen = 0;
    for (; chosen + 1 < families.size(); ++chosen)
    {
        pick -= families[chosen].share / static_cast<double>(families[chosen].consensus.size());
        if (pick <= 0)
            break;
    }
    std::string const & consensus = families[chosen].consensus;
    // Long elements are mostly cut short at their start, as old insertions are.
    size_t from = consensus.size() > 1000 && rng.below(3) != 0 ? rng.below(consensus.size() - 200) : 0;
    std::string copy = diverged(rng, consensus.substr(from), 0.10 + 0.10 * rng.unit());
    if (rng.below(2) == 0)
    {
        std::string reversed(copy.rbegin(), copy.rend());
        for (char & c : reversed)
            c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
        copy.swap(reversed);
    }
    out += copy;
}

void appendMicrosatellite(Random & rng, std::string & out)
{
    std::string const unit = uniqueStretch(rng, 1 + rng.below(6));
    uint64_t const length = 20 + rng.below(180);
    std::string run;
    while (run.size() < length)
        run += unit;
    out += diverged(rng, run, 0.03);
}

void appendSatelliteArray(Random & rng, std::string const & monomer, uint64_t length, std::string & out)
{
    // Higher-order repeats: a unit of several diverged monomers, copied with little change.
    std::string unit;
    for (int i = 0; i < 12; ++i)
        unit += diverged(rng, monomer, 0.2);
    uint64_t const end = out.size() + length;
    while (out.size() < end)
        out += diverged(rng, unit, 0.02);
}

std::string makeRecord(Random & rng, std::vector<Family> const & families, std::string const & monomer,
                       uint64_t length)
{
    std::string record;
    record.reserve(length + 10000);
    record.append(10000, 'N');
    uint64_t const satellites = std::max<uint64_t>(length / 200, 100000 + rng.below(3000000));
    uint64_t const gap = std::min<uint64_t>(length / 20, 200000 + rng.below(2800000));
    uint64_t const middle = length / 2 - (satellites + gap) / 2;
    bool middleDone = false;
    while (record.size() + 10000 < length)
    {
        if (!middleDone && record.size() >= middle)
        {
            appendSatelliteArray(rng, monomer, satellites / 2, record);
            record.append(gap, 'N');
            appendSatelliteArray(rng, monomer, satellites / 2, record);
            middleDone = true;
            continue;
        }
        double const u = rng.unit();
        if (u < 0.45)
            appendRepeatCopy(rng, families, record);
        else if (u < 0.50)
            appendMicrosatellite(rng, record);
        else
            record += uniqueStretch(rng, 50 + rng.below(1500));
    }
    record.resize(length - 10000);
    record.append(10000, 'N');
    return record;
}

std::string mutated(Random & rng, std::string s, unsigned edits)
{
    for (unsigned e = 0; e < edits; ++e)
    {
        size_t const at = rng.below(s.size());
        switch (rng.below(3))
        {
        case 0: s[at] = LETTERS[(std::string("ACGT").find(s[at]) + 1 + rng.below(3)) % 4]; break;
        case 1: s.insert(s.begin() + static_cast<long>(at), LETTERS[rng.below(4)]); break;
        default: s.erase(s.begin() + static_cast<long>(at)); break;
        }
    }
    return s;
}

// Low-complexity stretches (microsatellites) are left out, as a primer or
// probe designer leaves them out: a third as many distinct 3-mers as letters at least.
bool complexEnough(std::string const & stretch)
{
    std::vector<bool> seen(64, false);
    size_t distinct = 0;
    for (size_t i = 0; i + 3 <= stretch.size(); ++i)
    {
        unsigned code = 0;
        for (size_t j = i; j < i + 3; ++j)
            code = code * 4 + static_cast<unsigned>(std::string("ACGT").find(stretch[j]));
        distinct += seen[code] ? 0 : 1;
        seen[code] = true;
    }
    return distinct * 3 >= stretch.size();
}

bool writePatterns(Random & rng, std::vector<std::string> const & records, std::string const & path,
                   size_t length, unsigned maxEdits)
{
    std::FILE * out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return false;
    for (int written = 0; written < 10000;)
    {
        std::string const & record = records[rng.below(records.size())];
        size_t const at = rng.below(record.size() - length);
        std::string const stretch = record.substr(at, length);
        if (stretch.find('N') != std::string::npos || !complexEnough(stretch))
            continue;
        std::fprintf(out, ">p%d\n%s\n", written, mutated(rng, stretch, static_cast<unsigned>(rng.below(maxEdits + 1))).c_str());
        ++written;
    }
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char ** argv)
{
    if (argc < 3 || argc > 5)
    {
        std::fprintf(stderr, "big-genome OUT.fa PATTERNS_PREFIX [MBP [SEED]]\n");
        return 1;
    }
    double const megabases = argc > 3 ? std::atof(argv[3]) : 3100;
    Random rng{argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 31};
    // Relative sizes of the human chromosomes 1 to 22, X and Y.
    double const sizes[] = {248, 242, 198, 190, 181, 171, 159, 145, 138, 134, 135, 133,
                            114, 107, 102, 90,  83,  80,  59,  64,  47,  51,  156, 57};
    double sum = 0;
    for (double s : sizes)
        sum += s;
    std::vector<Family> const families = repeatFamilies(rng);
    std::string const monomer = uniqueStretch(rng, 171);
    std::FILE * out = std::fopen(argv[1], "w");
    if (out == nullptr)
    {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::string> records;
    for (size_t i = 0; i < sizeof sizes / sizeof *sizes; ++i)
    {
        uint64_t const length = static_cast<uint64_t>(megabases * 1e6 * sizes[i] / sum);
        records.push_back(makeRecord(rng, families, monomer, std::max<uint64_t>(length, 30000)));
        std::fprintf(out, ">chr%zu generated\n", i + 1);
        std::string const & record = records.back();
        for (size_t at = 0; at < record.size(); at += 80)
        {
            std::fwrite(record.data() + at, 1, std::min<size_t>(80, record.size() - at), out);
            std::fputc('\n', out);
        }
    }
    if (std::fclose(out) != 0)
    {
        std::perror(argv[1]);
        return 1;
    }
    std::string const prefix = argv[2];
    if (!writePatterns(rng, records, prefix + "_50_k3.fa", 50, 3) ||
        !writePatterns(rng, records, prefix + "_100_k4.fa", 100, 4))
    {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
