// Writes the sums of an index anew: as the vantu-index of this build writes
// them, or with --earlier as builds before the mapped index did (XXH3 of
// whole files, which those builds check whole at every start). The start
// benchmark gives one index's files both, beside each other, for this build
// and the commit before.
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "index/IndexSums.h"

namespace {

bool writeEarlierSums(std::string const & base)
{
    std::ifstream sums(base + ".sums");
    std::string line, suffix;
    std::ostringstream out;
    out << "#xxh3-64\n";
    std::getline(sums, line);  // the first line, of this build's kind
    while (std::getline(sums, line) && std::istringstream(line) >> suffix)
    {
        std::ifstream file(base + suffix, std::ios::binary);
        std::string const bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file.good() && !file.eof())
            return false;
        out << suffix << '\t' << bytes.size() << '\t' << std::hex << XXH3_64bits(bytes.data(), bytes.size())
            << std::dec << '\n';
    }
    std::ofstream written(base + ".sums", std::ios::trunc);
    written << out.str();
    return static_cast<bool>(written.flush());
}

}  // namespace

int main(int argc, char ** argv)
{
    bool const earlier = argc == 3 && std::strcmp(argv[1], "--earlier") == 0;
    if (argc != 2 && !earlier)
    {
        std::fprintf(stderr, "usage: index-sums [--earlier] BASE\n");
        return 2;
    }
    char const * const base = argv[argc - 1];
    if (!writeIndexChecksums(base) || (earlier && !writeEarlierSums(base)))
    {
        std::fprintf(stderr, "index-sums: cannot write the sums of %s\n", base);
        return 1;
    }
    return 0;
}
