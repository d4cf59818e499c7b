// Writes the sums of an index anew, as the vantu-index of this build writes
// them: the start benchmark gives one index's files the sums of the commit
// before and of this one, beside each other.
#include <cstdio>

#include "index/IndexIntegrity.h"

int main(int argc, char ** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: index-sums BASE\n");
        return 2;
    }
    if (!writeIndexChecksums(argv[1]))
    {
        std::fprintf(stderr, "index-sums: cannot write the sums of %s\n", argv[1]);
        return 1;
    }
    return 0;
}
