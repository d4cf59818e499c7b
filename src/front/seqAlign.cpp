// vantu's main: the command line read, the patterns searched, the hits printed.
#include "front/seqAlign.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "front/interfaceMainFonction.h"

namespace {

// Turns the arguments into a CommandLine_s and then acts on it. parseCommandLine neither prints
// nor exits; it records an outcome, and main maps that outcome to help, a usage failure or a
// search. The pattern text's length is checked before either pattern source is searched, and a run
// that gets through the searches leaves by exitAfterResults, whose status depends on standard
// output. Defining VANTU_NO_MAIN drops main and its exit helpers but keeps the parser and the
// usage text.
option const longOptions[] = {
    {"pattern", required_argument, nullptr, 'p'},
    {"fasta", required_argument, nullptr, 'f'},
    {"score", required_argument, nullptr, 's'},
    {"index", required_argument, nullptr, 'i'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0}};

// Keeps k + 2, the shortest pattern length, within 16 bits: -65533 gives k = 65533 and a length of
// 65535.
long const LOWEST_SCORE = -65533;

// The score must be a whole number from LOWEST_SCORE to 0, in any base strtol takes.
bool parseScore(char const * text, long & score)
{
    char * rest = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would refuse a good
    // score.
    errno = 0;
    score = std::strtol(text, &rest, 0);
    // rest != text refuses text without digits, and the check on *rest refuses trailing
    // characters, as in "-3x". "-0x3" passes as -3.
    return errno == 0 && rest != text && *rest == '\0' && score >= LOWEST_SCORE && score <= 0;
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

CommandLine_s parseCommandLine(int argc, char ** argv)
{
    // The record's pointers are argv's own strings, not copies, so it must not outlive them.
    CommandLine_s line;
    long score = -3;
    optind = 0;  // full restart of getopt's scan
    int option;
    while ((option = getopt_long(argc, argv, "p:f:s:i:vh", longOptions, nullptr)) != -1)
    {
        // A repeated option overwrites the earlier one. Help, an unknown option or a bad score
        // returns at once, so whichever comes first decides the outcome and later arguments go
        // unread.
        switch (option)
        {
        case 'p': line.patternText = optarg; break;
        case 'f': line.patternFile = optarg; break;
        case 'i': line.indexBasePath = optarg; break;
        case 'v': line.verbose = true; break;
        case 's':
            if (!parseScore(optarg, score))
            {
                line.badScore = optarg;
                line.outcome = CommandLine_s::BadScore;
                return line;
            }
            break;
        case 'h': line.outcome = CommandLine_s::Help; return line;
        case '?': line.outcome = CommandLine_s::UnknownOption; return line;
        default: break;
        }
    }
    // getopt_long by default moves non-option arguments behind the options, so those left from
    // optind on are the ones no option took.
    for (int i = optind; i < argc; ++i)
        line.ignoredArguments.push_back(argv[i]);
    // The score counts errors negatively: -3 gives k = 3. parseScore's range makes the cast
    // lossless.
    line.k = static_cast<uint16_t>(-score);
    bool const complete = line.indexBasePath != nullptr && (line.patternFile != nullptr || line.patternText != nullptr);
    line.outcome = complete ? CommandLine_s::Search : CommandLine_s::Missing;
    return line;
}

#ifndef VANTU_NO_MAIN
namespace {

[[noreturn]] void failWithUsage()
{
    printHelp();
    std::exit(1);
}

// Exits 0 only when every result reached standard output.
[[noreturn]] void exitAfterResults()
{
    // Buffered output may fail only when written out, so the flush must come before the stream's
    // state is tested.
    std::cout.flush();
    if (!std::cout)
    {
        std::cerr << "Error while writing the results to standard output" << std::endl;
        std::exit(1);
    }
    std::exit(0);
}

}  // namespace

int main(int argc, char ** argv)
{
    CommandLine_s const line = parseCommandLine(argc, argv);
    switch (line.outcome)
    {
    case CommandLine_s::Help: printHelp(); std::exit(0);
    // failWithUsage does not return, so control cannot fall into the next case.
    case CommandLine_s::UnknownOption: failWithUsage();
    case CommandLine_s::BadScore:
        std::cerr << "Error while reading the minimal alignment score " << line.badScore << std::endl;
        failWithUsage();
    default: break;
    }

    // Stray arguments are only reported, and only in verbose mode; they do not stop the search.
    if (!line.ignoredArguments.empty() && line.verbose)
    {
        std::cout << "this arguments are not recognized and will be ignored : ";
        for (char const * argument : line.ignoredArguments)
            std::cout << "\t" << argument << "\n";
        printHelp();
    }
    if (line.outcome == CommandLine_s::Missing)
    {
        std::cout << "Index input file or pattern are missing" << std::endl;
        std::cerr << "Error while reading the command line: "
                  << (line.indexBasePath != nullptr ? "no pattern given (-p or -f)"
                      : line.patternFile != nullptr || line.patternText != nullptr
                          ? "no index given (-i)"
                          : "no index (-i) and no pattern (-p or -f) given")
                  << std::endl;
        failWithUsage();
    }
    // Refused before the file's patterns are searched and printed.
    if (line.patternText != nullptr && std::strlen(line.patternText) < size_t(line.k) + 2)
    {
        std::cerr << shortPatternRefusal("input_Seq", std::strlen(line.patternText), line.k) << std::endl;
        std::exit(1);
    }

    // Both sources may be given: the file's patterns are then searched first, the text's after.
    if (line.patternFile != nullptr)
        printPotentialOccurences_PatternFasta(line.patternFile, line.indexBasePath, line.k, line.verbose);
    if (line.patternText != nullptr)
        printPotentialOccurences_PatternSequences(line.patternText, line.indexBasePath, line.k, line.verbose);
    exitAfterResults();
}
#endif
