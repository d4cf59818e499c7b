// vantu's command line, as its main reads it.
#pragma once

#include <cstdint>
#include <vector>

// Writes the usage text on standard output.
void printHelp();

// What a command line asks for, read without writing or exiting (getopt may
// still write its own diagnostic on standard error).
struct CommandLine_s
{
    enum Outcome
    {
        Search,        // index and at least one pattern source given
        Help,          // -h met
        UnknownOption, // an option getopt refused
        BadScore,      // -s with anything but a whole number from -65533 to 0
        Missing        // no index, or neither -f nor -p
    };
    Outcome outcome = Missing;
    char const * patternText = nullptr;
    char const * patternFile = nullptr;
    char const * indexBasePath = nullptr;
    char const * badScore = nullptr;
    uint16_t k = 3;
    bool verbose = false;
    std::vector<char const *> ignoredArguments;
};

CommandLine_s parseCommandLine(int argc, char ** argv);
