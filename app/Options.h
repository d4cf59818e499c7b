// Command-line options declared once, each with its names, value, help and
// parser: the getopt_long tables and the usage lines are made from them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct OptionDeclaration_s
{
    char shortName = 0;     // 0: a long name only
    std::string longName;   // empty: a line of text in the usage, no option
    std::string valueName;  // empty: an option without a value
    std::string help;       // its lines after the first go under it
    std::function<void(char const *)> set;  // given the value (null for an option without one)
};

// Parses the options by their declarations and returns the operands, in order.
// An unknown option or a missing value is a UsageError that names it.
std::vector<std::string> parseCommandLine(std::vector<OptionDeclaration_s> const & declarations, int argc, char ** argv);

// What a command line asks: the operands, or only the usage or the version.
struct ParsedCommandLine_s
{
    std::vector<std::string> operands;
    bool answered = false;  // --help or --version: printed, nothing else to do
};

// Parses a program's options, with -h, --help and --version added to them:
// those print the usage (head, the option lines, tail) or "PROGRAM VERSION"
// on standard output, and the command line is answered.
ParsedCommandLine_s readCommandLine(std::string const & program, std::vector<OptionDeclaration_s> declarations, std::string const & head,
                              std::string const & tail, int argc, char ** argv);

// The usage lines of the options: "  -i, --index BASE     the index ...".
std::string optionLines(std::vector<OptionDeclaration_s> const & declarations);

// The options the programs share, declared once: -t, -o and -q, and
// vantu-find's and vantu-guides' --collapse-index.
OptionDeclaration_s threadsDeclaration(unsigned & threads, std::string const & what = "threads");
OptionDeclaration_s outputDeclaration(char const *& path);
OptionDeclaration_s quietDeclaration(bool & quiet, std::string const & help);
OptionDeclaration_s collapseIndexDeclaration(bool & collapse);

// --format F: parse turns the name into the program's format (or throws);
// given tells the format from -o's extension apart.
template <typename TFormat>
OptionDeclaration_s formatDeclaration(TFormat & format, bool & given, std::string const & names,
                                      TFormat (*parse)(std::string const &))
{
    return {0, "format", "F", names + " (default: from -o's extension, else tsv)", [&format, &given, parse](char const * v) {
                format = parse(v);
                given = true;
            }};
}

// A whole number written in decimal digits (no sign, no octal or hex), from
// low to high; else a UsageError naming the option and the range.
uint64_t decimalOption(std::string const & option, char const * text, uint64_t low, uint64_t high);

// Threads, the same in every program: 0 means every processor this process may use.
unsigned threadsOption(std::string const & option, char const * text);
