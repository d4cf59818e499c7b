#include "Options.h"

#include <getopt.h>

#include <iostream>

#include "Program.h"
#include "UsableProcessors.h"
#include "Version.h"
#include "index/RecordTable.h"

namespace {

int const LONG_ONLY = 256;  // getopt_long's value of the first option without a short name

}  // namespace

std::vector<std::string> parseCommandLine(std::vector<OptionSpec_s> const & specs, int argc, char ** argv)
{
    std::vector<option> table;
    std::string shortNames = ":";  // ':' first: a missing value is told apart from an unknown option
    for (size_t i = 0; i < specs.size(); ++i)
    {
        OptionSpec_s const & spec = specs[i];
        if (spec.longName.empty())
            continue;
        int const value = spec.shortName != 0 ? spec.shortName : LONG_ONLY + static_cast<int>(i);
        table.push_back(option{spec.longName.c_str(), spec.valueName.empty() ? no_argument : required_argument,
                               nullptr, value});
        if (spec.shortName != 0)
            shortNames += std::string(1, spec.shortName) + (spec.valueName.empty() ? "" : ":");
    }
    table.push_back(option{nullptr, 0, nullptr, 0});
    opterr = 0;
    optind = 0;  // 0, not 1: getopt_long starts anew, also after an earlier parse
    int found;
    while ((found = getopt_long(argc, argv, shortNames.c_str(), table.data(), nullptr)) != -1)
    {
        if (found == ':')
            throw UsageError(std::string("option ") + argv[optind - 1] + " needs a value");
        if (found == '?')
            throw UsageError("unknown option " + (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                              : std::string(argv[optind - 1])));
        for (size_t i = 0; i < specs.size(); ++i)
            if (!specs[i].longName.empty() &&
                (specs[i].shortName != 0 ? specs[i].shortName == found : LONG_ONLY + static_cast<int>(i) == found))
                specs[i].set(specs[i].valueName.empty() ? nullptr : optarg);
    }
    return std::vector<std::string>(argv + optind, argv + argc);
}

std::string optionLines(std::vector<OptionSpec_s> const & specs)
{
    size_t const helpColumn = 23;
    std::string lines;
    for (OptionSpec_s const & spec : specs)
    {
        if (spec.longName.empty())
        {
            lines += spec.help + "\n";
            continue;
        }
        std::string line = std::string("  ") + (spec.shortName != 0 ? std::string("-") + spec.shortName + ", " : "    ") +
                           "--" + spec.longName + (spec.valueName.empty() ? "" : " " + spec.valueName);
        line += line.size() + 1 < helpColumn ? std::string(helpColumn - line.size(), ' ') : std::string("  ");
        for (size_t from = 0; from <= spec.help.size();)
        {
            size_t const end = std::min(spec.help.find('\n', from), spec.help.size());
            lines += (from == 0 ? line : std::string(helpColumn, ' ')) + spec.help.substr(from, end - from) + "\n";
            from = end + 1;
        }
    }
    return lines;
}

uint64_t decimalOption(std::string const & option, char const * text, uint64_t low, uint64_t high)
{
    uint64_t value = 0;
    if (!parseCount(text, value) || value < low || value > high)
        throw UsageError(option + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    return value;
}

unsigned threadsOption(std::string const & option, char const * text)
{
    unsigned const threads = static_cast<unsigned>(decimalOption(option, text, 0, 1024));
    return threads == 0 ? usableProcessors() : threads;
}

CommandLine_s readCommandLine(std::string const & program, std::vector<OptionSpec_s> specs, std::string const & head,
                              std::string const & tail, int argc, char ** argv)
{
    bool help = false, version = false;
    specs.push_back({'h', "help", "", "this text", [&](char const *) { help = true; }});
    specs.push_back({0, "version", "", "the version", [&](char const *) { version = true; }});
    CommandLine_s line;
    line.operands = parseCommandLine(specs, argc, argv);
    if (help)
        std::cout << head << optionLines(specs) << tail;
    if (version)
        std::cout << program << " " << VANTU_VERSION << std::endl;
    line.answered = help || version;
    return line;
}

OptionSpec_s threadsSpec(unsigned & threads, std::string const & what)
{
    return {'t', "threads", "N", what + " (default, or 0: every processor this process may use)",
            [&threads](char const * v) { threads = threadsOption("-t", v); }};
}

OptionSpec_s outputSpec(char const *& path)
{
    return {'o', "output", "FILE", "write there, only once the run has succeeded (default: standard output)",
            [&path](char const * v) { path = v; }};
}

OptionSpec_s quietSpec(bool & quiet, std::string const & help)
{
    return {'q', "quiet", "", help, [&quiet](char const *) { quiet = true; }};
}
