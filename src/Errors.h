// The one family of failures: thrown where a failure is found, in the core
// as in the library, and caught once, in each program's main (runProgram).
#pragma once

#include <stdexcept>
#include <string>

// A failure the run cannot go on from: its message names the file or
// option and the cause, in one line, without the program's name.
struct ProgramError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A command line that cannot be run: the message gets "(see PROGRAM --help)".
struct UsageError : ProgramError
{
    using ProgramError::ProgramError;
};

// Failures of a kind a caller of the library (the Python module) tells
// apart; the programs end on each as on any other.
// A pattern, primer or setting the search refuses.
struct InputError : ProgramError
{
    using ProgramError::ProgramError;
};

// A file that is missing or cannot be read; the system's error number where one is known.
struct FileError : ProgramError
{
    explicit FileError(std::string const & message, int code = 0) : ProgramError(message), errorNumber(code) {}
    int errorNumber;
};

// An index that is not what it claims, found at open or while searched: a
// row without a text position, a row or position past the end, a position
// whose text does not hold the letters the search went down by. The core
// throws it without a message of its own, not knowing the index's name; the
// search that opened the index throws it again, naming it
// (damagedIndexMessage in search/OpenedIndex.h).
struct DamagedIndexError : ProgramError
{
    DamagedIndexError() : ProgramError("the index is damaged") {}
    explicit DamagedIndexError(std::string const & message) : ProgramError(message) {}
};
