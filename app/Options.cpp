/*
 * Turns a table of option declarations into a getopt_long parse and a help text, so that the two
 * cannot drift apart. readCommandLine adds --help and --version to a program's declarations, has
 * parseCommandLine call the setter of each option found, and prints what was asked for. The
 * setters store values through references into the caller's options, which must be alive during
 * the parse. Refusals are thrown as UsageError. The functions at the end build declarations that
 * several programs share.
 */
#include "Options.h"

#include <getopt.h>

#include <iostream>

#include "index/RecordTable.h"
#include "Program.h"
#include "search/Limits.h"
#include "UsableProcessors.h"
#include "Version.h"

namespace {

// Lies above every character code, so these values cannot collide with a short option's letter or
// with getopt's ':' and '?'.
int const LONG_ONLY = 256;  // getopt_long's value of the first option without a short name

}  // namespace

std::vector<std::string> parseCommandLine(std::vector<OptionDeclaration_s> const & declarations, int argc, char ** argv)
{
    std::vector<option> table;
    std::string shortNames = ":";  // ':' first: a missing value is told apart from an unknown option
    for (size_t i = 0; i < declarations.size(); ++i)
    {
        OptionDeclaration_s const & declaration = declarations[i];
        // An entry without a long name is a passage of the help text. It still uses up its index,
        // which keeps codes and declarations in step.
        if (declaration.longName.empty())
            continue;
        // The code leads back to the declaration: a long-only option at index 5 gets 256 + 5 =
        // 261.
        int const value = declaration.shortName != 0 ? declaration.shortName : LONG_ONLY + static_cast<int>(i);
        table.push_back(option{declaration.longName.c_str(), declaration.valueName.empty() ? no_argument : required_argument,
                               nullptr, value});
        if (declaration.shortName != 0)
            shortNames += std::string(1, declaration.shortName) + (declaration.valueName.empty() ? "" : ":");
    }
    // getopt_long finds the end of the table by this entry of zeros.
    table.push_back(option{nullptr, 0, nullptr, 0});
    // Silences getopt's own messages, so that errors are reported through UsageError alone.
    opterr = 0;
    optind = 0;  // 0, not 1: getopt_long starts anew, also after an earlier parse
    int found;
    while ((found = getopt_long(argc, argv, shortNames.c_str(), table.data(), nullptr)) != -1)
    {
        if (found == ':')
            throw UsageError(std::string("option ") + argv[optind - 1] + " needs a value");
        // optopt holds the letter of an unknown short option; for an unknown long one it is 0, and
        // the word just passed is quoted.
        if (found == '?')
            throw UsageError("unknown option " + (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                              : std::string(argv[optind - 1])));
        // Setters run in command line order, so for an option that stores one value the last given
        // wins. Flags receive a null pointer.
        for (size_t i = 0; i < declarations.size(); ++i)
            if (!declarations[i].longName.empty() &&
                (declarations[i].shortName != 0 ? declarations[i].shortName == found : LONG_ONLY + static_cast<int>(i) == found))
                declarations[i].set(declarations[i].valueName.empty() ? nullptr : optarg);
    }
    // getopt_long has moved the operands behind the options, so they start at optind.
    return std::vector<std::string>(argv + optind, argv + argc);
}

std::string optionLines(std::vector<OptionDeclaration_s> const & declarations)
{
    size_t const helpColumn = 23;
    std::string lines;
    for (OptionDeclaration_s const & declaration : declarations)
    {
        if (declaration.longName.empty())
        {
            lines += declaration.help + "\n";
            continue;
        }
        std::string line = std::string("  ") + (declaration.shortName != 0 ? std::string("-") + declaration.shortName + ", " : "    ") +
                           "--" + declaration.longName + (declaration.valueName.empty() ? "" : " " + declaration.valueName);
        // "  -k, --max-edits N" has 19 characters and gets 4 spaces; a line of 22 or more gets two
        // and runs past the column.
        line += line.size() + 1 < helpColumn ? std::string(helpColumn - line.size(), ' ') : std::string("  ");
        for (size_t from = 0; from <= declaration.help.size();)
        {
            size_t const end = std::min(declaration.help.find('\n', from), declaration.help.size());
            lines += (from == 0 ? line : std::string(helpColumn, ' ')) + declaration.help.substr(from, end - from) + "\n";
            from = end + 1;
        }
    }
    return lines;
}

uint64_t decimalOption(std::string const & option, char const * text, uint64_t low, uint64_t high)
{
    uint64_t value = 0;
    // Both bounds are inclusive.
    if (!parseCount(text, value) || value < low || value > high)
        throw UsageError(outOfBoundsMessage(option, low, high, std::string("'") + text + "'"));
    return value;
}

unsigned threadsOption(std::string const & option, char const * text)
{
    unsigned const threads = static_cast<unsigned>(decimalOption(option, text, 0, MOST_THREADS));
    return threadsOrEvery(threads);
}

ParsedCommandLine_s readCommandLine(std::string const & program, std::vector<OptionDeclaration_s> declarations, std::string const & head,
                              std::string const & tail, int argc, char ** argv)
{
    bool help = false, version = false;
    // declarations is a copy, so the caller's list stays as it was; the setters may refer to
    // locals because parsing ends within this call.
    declarations.push_back({'h', "help", "", "this text", [&](char const *) { help = true; }});
    declarations.push_back({0, "version", "", "the version", [&](char const *) { version = true; }});
    ParsedCommandLine_s line;
    line.operands = parseCommandLine(declarations, argc, argv);
    // Reached after the whole line is parsed, so a bad option is refused even beside --help.
    if (help)
        std::cout << head << optionLines(declarations) << tail;
    if (version)
        std::cout << program << " " << VANTU_VERSION << std::endl;
    line.answered = help || version;
    return line;
}

OptionDeclaration_s threadsDeclaration(unsigned & threads, std::string const & what)
{
    return {'t', "threads", "N", what + " (default, or 0: every processor this process may use)",
            [&threads](char const * v) { threads = threadsOption("-t", v); }};
}

OptionDeclaration_s collapseIndexDeclaration(bool & collapse)
{
    return {0, "collapse-index", "",
            "put the page cache under the index's rank tables into 2 MB pages: the\n"
            "first time about a second a gigabyte, then for every run and process that\n"
            "maps them, with no memory of the run's own (see README)",
            [&collapse](char const *) { collapse = true; }};
}

OptionDeclaration_s outputDeclaration(char const *& path)
{
    // Stores the pointer, not a copy of the text, so path stays null when the option is not given.
    return {'o', "output", "FILE", "write there, only once the run has succeeded (default: standard output)",
            [&path](char const * v) { path = v; }};
}

OptionDeclaration_s quietDeclaration(bool & quiet, std::string const & help)
{
    return {'q', "quiet", "", help, [&quiet](char const *) { quiet = true; }};
}
