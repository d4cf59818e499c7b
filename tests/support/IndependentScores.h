// CFD and MIT computed the way the papers define them, from the published
// files in data/cfd read at test time (not the tables the build compiles
// in): what the program prints is checked against this.
#pragma once

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace independent {

inline char complementOf(char base)
{
    std::string const from = "ACGT", to = "TGCA";
    return to[from.find(base)];
}

// Activity by "rX:dY:position", as the table's README names the pairs.
inline std::map<std::string, double> const & cfdMismatches()
{
    static std::map<std::string, double> const table = [] {
        std::map<std::string, double> read;
        std::ifstream in(std::string(VANTU_DATA_DIR) + "/cfd/cfd_mismatch.tsv");
        std::string rna, dna, position, activity;
        std::string line;
        while (std::getline(in, line))
        {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            fields >> rna >> dna >> position >> activity;
            read["r" + rna + ":d" + dna + ":" + position] = std::stod(activity);
        }
        if (read.size() != 240)
            throw std::runtime_error("cfd_mismatch.tsv: expected 240 pairs");
        return read;
    }();
    return table;
}

inline std::map<std::string, double> const & cfdPams()
{
    static std::map<std::string, double> const table = [] {
        std::map<std::string, double> read;
        std::ifstream in(std::string(VANTU_DATA_DIR) + "/cfd/cfd_pam.tsv");
        std::string letters, activity, line;
        while (std::getline(in, line))
        {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            fields >> letters >> activity;
            read[letters] = std::stod(activity);
        }
        return read;
    }();
    return table;
}

// The guide (DNA) and the site, 20 letters each, on the site's strand;
// upper or lower case; a site letter other than A, C, G, T is a match.
inline bool differs(char guideLetter, char siteLetter)
{
    char const site = static_cast<char>(std::toupper(static_cast<unsigned char>(siteLetter)));
    return std::string("ACGT").find(site) != std::string::npos && site != guideLetter;
}

inline double cfd(std::string const & guide, std::string const & site, std::string const & pam)
{
    double score = 1;
    for (size_t i = 0; i < 20; ++i)
        if (differs(guide[i], site[i]))
        {
            char const rna = guide[i] == 'T' ? 'U' : guide[i];
            char const dna = complementOf(static_cast<char>(std::toupper(static_cast<unsigned char>(site[i]))));
            score *= cfdMismatches().at(std::string("r") + rna + ":d" + dna + ":" + std::to_string(i + 1));
        }
    return score * cfdPams().at(pam.substr(1, 2));
}

inline double mit(std::string const & guide, std::string const & site)
{
    static double const weights[20] = {0,     0,     0.014, 0,     0,     0.395, 0.317, 0,     0.389, 0.079,
                                       0.445, 0.508, 0.613, 0.851, 0.732, 0.828, 0.615, 0.804, 0.685, 0.583};
    std::vector<int> positions;
    double score = 1;
    for (int i = 0; i < 20; ++i)
        if (differs(guide[static_cast<size_t>(i)], site[static_cast<size_t>(i)]))
        {
            positions.push_back(i + 1);
            score *= 1 - weights[i];
        }
    size_t const n = positions.size();
    if (n < 2)
        return score;
    double gaps = 0;
    for (size_t i = 1; i < n; ++i)
        gaps += positions[i] - positions[i - 1];
    double const meanGap = gaps / static_cast<double>(n - 1);
    return score / ((19 - meanGap) / 19 * 4 + 1) / static_cast<double>(n * n);
}

}  // namespace independent
