// vantu-pcr's command line: its options declared and parsed into PcrOptions_s, the
// combinations a run cannot take refused before anything is opened.
#include "PcrParsing.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "Options.h"
#include "output/OutputClash.h"
#include "output/OutputTarget.h"
#include "search/Limits.h"
#include "search/MemoryBudget.h"

namespace {

// -F and -R: an empty primer is refused here, as it would read as none given.
std::string givenPrimer(char const * option, char const * value)
{
    // An empty string is how parsePcrOptions recognises a primer that was not given, so without
    // this check `-F "" -P pairs.tsv` would pass as -P alone and the -F would go unnoticed.
    if (*value == '\0')
        throw UsageError(std::string(option) + " is empty: a primer of 0 letters is within k edits of every place");
    return value;
}

// Handed to formatDeclaration as its parser, so it runs while the options are being read. A throw
// here leaves both the format and formatGiven as they were. Names match exactly, in lower case;
// "fa" is taken as well as "fasta".
ProductFormat formatOption(std::string const & text)
{
    if (text == "tsv")
        return ProductFormat::Tsv;
    if (text == "bed")
        return ProductFormat::Bed;
    if (text == "fasta" || text == "fa")
        return ProductFormat::Fasta;
    throw UsageError("--format takes tsv, bed or fasta, not '" + text + "'");
}

// Printed before the option lines, with USAGE_TAIL after them; the empty line at the end of this
// text and the one that opens the tail set the options apart.
char const USAGE_HEAD[] =
    "vantu-pcr [options] -i BASE (-P PAIRS | -F SEQ -R SEQ)\n"
    "The products primer pairs amplify in the indexed genome: a primer bound on the plus strand\n"
    "and one bound on the minus strand facing it, in one record, each within k edits; every\n"
    "orientation (forward..reverse, reverse..forward, one primer at both ends).\n"
    "\n";
char const USAGE_TAIL[] =
    "\n"
    "TSV columns: pair, record, start, end (0-based, end exclusive, outer ends of the primers),\n"
    "strand (+ when the forward primer binds the start), length, then for the primer at the start\n"
    "and the one at the end: which (forward or reverse), its distance and the site's letters read\n"
    "as the primer. On a circular record (vantu-index --circular) a product across the origin\n"
    "ends past the record's length: end - length is where it ends from the start.\n";

// Every option of the program, with what it sets in the options.
std::vector<OptionDeclaration_s> optionDeclarations(PcrOptions_s & options)
{
    // The setters keep a reference to the caller's options and write to it only when the list is
    // parsed, so that object must outlive the list and stay where it is. Paths are stored as the
    // pointers given, not as copies. Numbers pass decimalOption's range check before they are
    // stored, so -k is narrowed to 16 bits only after its bound was checked.
    return {
        {'i', "index", "BASE", "index written by vantu-index (one index, or shards)",
         [&](char const * v) { options.indexBase = v; }},
        {'P', "pairs", "FILE", "primer pairs, one per line, tab- or space-separated:\nname forward reverse [min max]; # starts a comment",
         [&](char const * v) { options.pairsPath = v; }},
        {'F', "forward", "SEQ", "the forward primer of one pair named \"pair\"",
         [&](char const * v) { options.onePair.forward = givenPrimer("-F", v); }},
        {'R', "reverse", "SEQ", "its reverse primer", [&](char const * v) { options.onePair.reverse = givenPrimer("-R", v); }},
        {'k', "max-edits", "N", "at most N edits per primer (default 2)",
         [&](char const * v) { options.sites.k = static_cast<uint16_t>(decimalOption("-k", v, 0, MOST_PRIMER_EDITS)); }},
        {0, "three-prime", "N",
         "the last N letters of each primer, at its 3' end, must match the site\nexactly (default 0); edits are counted over the whole site",
         [&](char const * v) { options.sites.threePrime = decimalOption("--three-prime", v, 0, MOST_PRIMER_EDITS); }},
        {0, "size", "MIN-MAX",
         "product length, outer ends included (default 50-3000); a pair's own\nbounds in PAIRS come first",
         [&](char const * v) {
             if (!parseRange(v, options.minLength, options.maxLength))
                 throw UsageError(std::string("--size takes MIN-MAX, such as 50-3000, not '") + v + "'");
             // Reached only once the range has parsed. The bounds alone cannot show that they were
             // asked for: `--size 50-3000` leaves the same numbers as the default.
             options.sizeGiven = true;
         }},
        formatDeclaration(options.format, options.formatGiven, "tsv, bed or fasta", formatOption),
        outputDeclaration(options.outputPath),
        threadsDeclaration(options.threads),
        {0, "max-hits", "N", "refuse a primer with more than N sites on a strand (default 1000000)",
         [&](char const * v) { options.sites.maxHits = decimalOption("--max-hits", v, 1, INT64_MAX); }},
        {0, "max-memory", "SIZE",
         "memory beyond the mapped index for the products, bytes or with K, M, G, T\n"
         "(default: the smaller of 4G and a quarter of what the process may use);\n"
         "a pair whose products pass its share is refused",
         [&](char const * v) {
             if (!parseMemorySize(v, options.maxMemory))
                 throw UsageError(std::string("--max-memory takes a size such as 2G or 500M, not '") + v + "'");
         }},
        {0, "max-readings", "N", "refuse a primer with more than N readings of its degenerate letters\n(default 256)",
         [&](char const * v) { options.maxReadings = decimalOption("--max-readings", v, 1, MOST_READINGS); }},
        quietDeclaration(options.quiet, "no summary per pair on standard error"),
    };
}

}  // namespace

// The options, checked; answered set for --help and --version (nothing else is then read).
PcrOptions_s parsePcrOptions(int argc, char ** argv, bool & answered)
{
    // Declared before the declarations are built, as their setters fill it during readCommandLine;
    // the checks below therefore see the final values, whatever the order of the options.
    PcrOptions_s options;
    ParsedCommandLine_s const line = readCommandLine("vantu-pcr", optionDeclarations(options), USAGE_HEAD, USAGE_TAIL, argc, argv);
    std::vector<std::string> const & operands = line.operands;
    answered = line.answered;
    // Leaves before the checks, as a bare `--help` names no index or primers and would be refused.
    // The options returned here are unchecked, so a caller looks at answered first.
    if (answered)
        return options;
    if (!operands.empty())
        throw UsageError("unexpected argument '" + operands.front() + "'");
    if (options.indexBase == nullptr)
        throw UsageError("the index is missing: give it with -i BASE");
    // One primer is enough to count as this form, so that a lone -F reaches the check for its
    // partner below.
    bool const onePair = !options.onePair.forward.empty() || !options.onePair.reverse.empty();
    // Equal means both forms or neither: -P with -F gives true == true, no primers at all gives
    // false == false, and both are refused.
    if (onePair == (options.pairsPath != nullptr))
        throw UsageError("give the primers either as -P PAIRS or as -F SEQ -R SEQ");
    if (onePair && (options.onePair.forward.empty() || options.onePair.reverse.empty()))
        throw UsageError("-F and -R go together");
    // Before anything is said of the output: it must not replace what the run reads.
    refuseOutputClashes({{"the primer file", options.pairsPath != nullptr ? options.pairsPath : ""}},
                        options.indexBase, {{"-o", options.outputPath != nullptr ? options.outputPath : ""}});
    // An explicit --format wins over the file's name; without -o there is no name to go by, and
    // the format stays as it was.
    if (options.outputPath != nullptr && !options.formatGiven)
    {
        std::string const name = withoutCompression(options.outputPath);
        // "out.bed" gives "bed"; a name with no dot, or ending in one, gives an empty extension.
        // The last dot of the whole path counts, so "run.1/out" gives "1/out".
        std::string const extension = name.substr(name.rfind('.') == std::string::npos ? name.size() : name.rfind('.') + 1);
        // Whatever is not recognised becomes TSV, "BED" in capitals included, since the comparison
        // is exact.
        options.format = extension == "bed" ? ProductFormat::Bed
                         : extension == "fasta" || extension == "fa" ? ProductFormat::Fasta
                                                                     : ProductFormat::Tsv;
        // Warns only where TSV was a fallback, as for "products.csv". A name without an extension
        // passes silently, and so does one holding a slash, where the dot belongs to a directory.
        // The run goes on either way.
        if (!extension.empty() && extension.find('/') == std::string::npos && options.format == ProductFormat::Tsv &&
            extension != "tsv" && extension != "txt" && extension != "tab")
            std::cerr << "vantu-pcr: warning: " << options.outputPath << " has no extension of a format (.tsv, .bed, .fasta); "
                      << "writing TSV (give --format tsv, bed or fasta to choose)" << std::endl;
    }
    return options;
}
