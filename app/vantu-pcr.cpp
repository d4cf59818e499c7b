// vantu-pcr: the products primer pairs amplify in an indexed genome, each
// primer binding with at most k edits, as TSV, BED or FASTA.
#include <iostream>

#include "PcrParsing.h"
#include "Program.h"

namespace {

int run(int argc, char ** argv)
{
    std::ios::sync_with_stdio(false);
    bool answered = false;
    PcrOptions_s const options = parsePcrOptions(argc, argv, answered);
    return answered ? 0 : runPcr(options);
}

}  // namespace

int main(int argc, char ** argv)
{
    return runProgram("vantu-pcr", [&]() { return run(argc, argv); });
}
