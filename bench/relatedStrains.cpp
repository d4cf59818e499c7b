// Writes a FASTA file of related strains for the scale benchmark: COPIES
// copies of a genome, each with about 1 % substitutions and 2 % short
// insertions and deletions (1 to 3 letters), the same for the same seed.
//   related-strains GENOME.fa[.gz] COPIES SEED > strains.fa
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace {

bool readGenome(char const * path, std::string & genome)
{
    gzFile in = gzopen(path, "rb");
    if (in == nullptr)
        return false;
    char line[1 << 16];
    bool atLineStart = true, inHeader = false;
    while (gzgets(in, line, sizeof line) != nullptr)
    {
        std::string const part(line);
        if (atLineStart)
            inHeader = part[0] == '>';
        if (!inHeader)
            for (char c : part)
                if (c > ' ')
                    genome += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        atLineStart = part.back() == '\n';
    }
    gzclose(in);
    return !genome.empty();
}

std::string strainOf(std::string const & genome, std::mt19937_64 & rng)
{
    static char const bases[] = "ACGT";
    std::string strain;
    strain.reserve(genome.size() + genome.size() / 50);
    for (size_t i = 0; i < genome.size(); ++i)
    {
        unsigned const roll = rng() % 1000;
        if (roll < 10)  // substitution
            strain += bases[(std::string("ACGT").find(genome[i]) + 1 + rng() % 3) % 4];
        else if (roll < 20)  // insertion before the letter
        {
            for (unsigned n = 1 + rng() % 3; n > 0; --n)
                strain += bases[rng() % 4];
            strain += genome[i];
        }
        else if (roll < 30)  // deletion of this and up to two more letters
            i += rng() % 3;
        else
            strain += genome[i];
    }
    return strain;
}

}  // namespace

int main(int argc, char ** argv)
{
    if (argc != 4)
    {
        std::cerr << "related-strains GENOME.fa[.gz] COPIES SEED" << std::endl;
        return 1;
    }
    std::string genome;
    if (!readGenome(argv[1], genome))
    {
        std::cerr << "related-strains: cannot read " << argv[1] << std::endl;
        return 1;
    }
    std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
    int const copies = std::atoi(argv[2]);
    for (int c = 1; c <= copies; ++c)
    {
        std::string const strain = strainOf(genome, rng);
        std::cout << ">strain" << c << "\n";
        for (size_t at = 0; at < strain.size(); at += 80)
            std::cout << strain.substr(at, 80) << "\n";
    }
    return std::cout.flush() ? 0 : 1;
}
