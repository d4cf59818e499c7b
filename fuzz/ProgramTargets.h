// The parsers of the companion programs, reached from their own files
// (compiled without main): each takes a command line's words after the
// program's name and either refuses it with a ProgramError or checks what
// it read against the ranges its options document.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Errors.h"
#include "FuzzCheck.h"

namespace fuzztargets {

void findCommandLine(std::vector<std::string> const & words);
void pcrCommandLine(std::vector<std::string> const & words);
void guidesCommandLine(std::vector<std::string> const & words);
void indexCommandLine(std::vector<std::string> const & words);

// vantu-guides' reader of a guide file: each guide's name and letters, or
// the InputError the program ends with.
std::vector<std::pair<std::string, std::string> > readGuideFile(char const * path);

// Runs parse(argc, argv) over the program's name and the words; a refusal
// is a ProgramError with a message, anything else thrown is a fault. True
// when the command line was taken.
template <typename TParse>
bool parsedOrRefused(char const * program, std::vector<std::string> const & words, TParse && parse)
{
    std::vector<std::string> held{program};
    held.insert(held.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string & word : held)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    try
    {
        parse(static_cast<int>(held.size()), argv.data());
        return true;
    }
    catch (ProgramError const & refused)
    {
        require(refused.what()[0] != '\0', "a refusal says why");
        return false;
    }
}

}  // namespace fuzztargets
