#include "front/seqAlign.h"

#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "front/interfaceMainFonction.h"

namespace {

option const longOptions[] = {
    {"pattern", required_argument, nullptr, 'p'},
    {"fasta", required_argument, nullptr, 'f'},
    {"score", required_argument, nullptr, 's'},
    {"index", required_argument, nullptr, 'i'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0}};

long const LOWEST_SCORE = -65533;

// The score must be a whole number from LOWEST_SCORE to 0, in any base strtol takes.
bool parseScore(char const * text, long & score)
{
    char * rest = nullptr;
    errno = 0;
    score = std::strtol(text, &rest, 0);
    return errno == 0 && rest != text && *rest == '\0' && score >= LOWEST_SCORE && score <= 0;
}

void failWithUsage()
{
    printHelp();
    std::exit(1);
}

}  // namespace

void printHelp()
{
    std::cout << "vantu [option] -p [pattern] -i [index]" << std::endl;
    std::cout << "vantu [option] -f [fasta] -i [index]" << std::endl;
    std::cout << "vantu will find the seed from a pattern in the indexed sequence" << std::endl;
    std::cout << "\t-p --pattern [optional*][required_argument:text] : pattern to search." << std::endl;
    std::cout << "\t-f --fasta [optional*][required_argument:text] : fasta file containing the patterns to search."
              << std::endl;
    std::cout << "\t-i --index [required][required_argument:text] : Output file for the index." << std::endl;
    std::cout << "\t-s --score [optional][requiered_argument:int] : minimal alignment score. Default : -3" << std::endl;
    std::cout << "\t-v --verbose [optional] : Verbose mode." << std::endl;
    std::cout << "\t-h --help print this message" << std::endl;
    std::cout << "* : required one of them" << std::endl;
}

// Exits 0 only when every result reached standard output.
[[noreturn]] void exitAfterResults()
{
    std::cout.flush();
    if (!std::cout)
    {
        std::cerr << "Error while writing the results to standard output" << std::endl;
        std::exit(1);
    }
    std::exit(0);
}

int main(int argc, char ** argv)
{
    char const * patternText = nullptr;
    char const * patternFile = nullptr;
    char const * indexBasePath = nullptr;
    long score = -3;
    bool verbose = false;

    int option;
    while ((option = getopt_long(argc, argv, "p:f:s:i:vh", longOptions, nullptr)) != -1)
    {
        switch (option)
        {
        case 'p': patternText = optarg; break;
        case 'f': patternFile = optarg; break;
        case 'i': indexBasePath = optarg; break;
        case 'v': verbose = true; break;
        case 's':
            if (!parseScore(optarg, score))
            {
                std::cerr << "Error while reading the minimal alignment score " << optarg << std::endl;
                failWithUsage();
            }
            break;
        case 'h':
            printHelp();
            std::exit(0);
        case '?': failWithUsage();
        default: break;
        }
    }

    if (optind < argc && verbose)
    {
        std::cout << "this arguments are not recognized and will be ignored : ";
        for (int i = optind; i < argc; ++i)
            std::cout << "\t" << argv[i] << "\n";
        printHelp();
    }

    if (indexBasePath == nullptr || (patternFile == nullptr && patternText == nullptr))
    {
        std::cout << "Index input file or pattern are missing" << std::endl;
        failWithUsage();
    }

    uint16_t const k = static_cast<uint16_t>(-score);
    if (patternFile != nullptr)
        printPotentialOccurences_PatternFasta(patternFile, indexBasePath, k, verbose);
    if (patternText != nullptr)
        printPotentialOccurences_PatternSequences(patternText, indexBasePath, k, verbose);
    exitAfterResults();
}
