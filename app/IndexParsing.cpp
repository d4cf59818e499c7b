// vantu-index's command line: its options declared and parsed into IndexOptions_s,
// the combinations a run cannot take refused before anything is opened.
#include "IndexParsing.h"

#include <sstream>
#include <string>
#include <vector>

#include "indexing/IndexParts.h"
#include "Options.h"
#include "UsableProcessors.h"

namespace {

// The options, checked; answered set for --help and --version (nothing else is then read).
std::vector<OptionDeclaration_s> optionDeclarations(IndexOptions_s & options)
{
    // The setters write straight into options, over the defaults that parseIndexOptions put there,
    // so options must outlive the declarations. An option that is not given leaves its default
    // untouched.
    return {
        {'f', "fasta", "FASTA", "sequence file to index (FASTA or FASTQ, plain or gzip; required)",
         [&](char const * v) { options.fastaPath = v; }},
        {'i', "index", "BASE", "base path of the index files to write (required)", [&](char const * v) { options.base = v; }},
        threadsDeclaration(options.settings.threads, "threads that sort the suffixes"),
        {0, "memory", "SIZE",
         "memory budget, as bytes or with K, M, G, T (default: 3/4 of the memory\nthis process may use); a text "
         "whose suffix array does not fit is sorted\nblock by block into the same files",
         [&](char const * v) {
             if (!parseSize(v, options.settings.memoryBytes))
                 throw UsageError(std::string("--memory takes a size such as 8G or 512M, not '") + v + "'");
         }},
        {0, "tmp", "DIR", "folder for the temporary file of the block by block build (default:\nbeside BASE)",
         [&](char const * v) { options.settings.temporaryFolder = v; }},
        {0, "shard-size", "SIZE",
         "cut the file into shards of whole records of at most SIZE letters each\n(K, M, G, T as in --memory; a "
         "longer record is a shard of its own), one\nindex per shard under BASE.shard1, BASE.shard2, ... listed in\n"
         "BASE.shards; vantu-find searches them as one index",
         [&](char const * v) {
             if (!parseSize(v, options.shardSize))
                 throw UsageError(std::string("--shard-size takes a number of letters such as 2G or 500M, not '") + v +
                                  "'");
         }},
        {0, "circular", "NAMES",
         "the records named (NAME,NAME,... or all) are circular, as bacterial\nchromosomes and plasmids are: hits "
         "and products across their origin\nare found; a record whose header says circular=true or\n"
         "[topology=circular] is circular without it",
         [&](char const * v) {
             // Splits at commas and drops empty names, so "chr1,,p2" adds chr1 and p2. Names are
             // added to those of an earlier --circular, and "all" is stored here like any other
             // name.
             std::istringstream names(v);
             for (std::string name; std::getline(names, name, ',');)
                 if (!name.empty())
                     options.circular.push_back(name);
             // Catches a value such as "," that leaves the list without a single name; the build
             // would otherwise go on as if the option had not been given.
             if (options.circular.empty())
                 throw UsageError(std::string("--circular takes record names separated by commas, or all, not '") +
                                  v + "'");
         }},
        {0, "sample-every", "N",
         "keep the text position of one suffix in N (1 to " + std::to_string(DEFAULT_SAMPLE_EVERY) + ", default " +
             std::to_string(DEFAULT_SAMPLE_EVERY) +
             "): searches\nlocate their hits in fewer steps through a denser sample, which\ntakes 8 bytes per sampled "
             "letter (at 4, 2 bytes a letter in place of 0.8)",
         [&](char const * v) {
             // The default is also the upper limit, so the option can make the sample denser but
             // not sparser. The lower limit of 1 samples every suffix and keeps 0 out.
             options.settings.sampleEvery = static_cast<unsigned>(decimalOption("--sample-every", v, 1, DEFAULT_SAMPLE_EVERY));
         }},
        {0, "reverse", "",
         "also index the text read backward, for a byte a letter more: vantu-guides\nthen walks each site from both "
         "ends, several times faster at 3 or more\nedits on a large genome",
         [&](char const *) { options.settings.withReverse = true; }},
        {0, "check", "",
         "check every sum and every structure of the index under BASE (with -i\nalone), and print its records, "
         "size and kind of sums",
         [&](char const *) { options.check = true; }},
        {'v', "verbose", "", "progress on standard error", [&](char const *) { options.verbose = true; }},
    };
}

}  // namespace

// Sets the defaults that depend on the machine, lets the command line overrule them, then checks
// one of two modes: --check, which reads an existing index, or a build, which needs both a
// sequence file and a base.
IndexOptions_s parseIndexOptions(int argc, char ** argv, bool & answered)
{
    IndexOptions_s options;
    // Must come before the command line is read, or it would overwrite --memory. Dividing before
    // multiplying keeps the steps below the starting value, so they cannot overflow: 16 GB becomes
    // 4 GB, then 12 GB.
    options.settings.memoryBytes = usableMemory() / 4 * 3;
    // The same number that -t 0 stands for, so leaving out -t and giving 0 agree.
    options.settings.threads = usableProcessors();
    // The empty text is the part printed after the option lines, of which this program has none.
    ParsedCommandLine_s const line = readCommandLine("vantu-index", optionDeclarations(options),
                                                "vantu-index [options] -f FASTA -i BASE\n"
                                                "vantu-index --check -i BASE\n"
                                                "Builds the FM index of the sequences of FASTA under the base path BASE,\n"
                                                "or checks the index under BASE.\n\n",
                                                "", argc, argv);
    // Returning here lets --help and --version work without -f or -i.
    answered = line.answered;
    if (answered)
        return options;
    std::vector<std::string> const & operands = line.operands;
    // A file name given without -f lands here and is refused, so it is not taken for the sequence
    // file by its place.
    if (!operands.empty())
        throw UsageError("unexpected argument '" + operands.front() + "'");
    // Handled first and left by its own return, because the checks further down demand the -f that
    // this mode refuses.
    if (options.check)
    {
        if (options.base == nullptr)
            throw UsageError("--check needs the index: give it with -i BASE");
        // Refused, not ignored: someone who gives -f may expect the index to be built from that
        // file or compared with it, and neither happens under --check.
        if (options.fastaPath != nullptr)
            throw UsageError("--check reads the index only: give -i BASE without -f");
        return options;
    }
    // From here on the run is a build. The two checks guarantee the caller that neither path is
    // null.
    if (options.fastaPath == nullptr)
        throw UsageError("the sequence file is missing: give it with -f FASTA");
    if (options.base == nullptr)
        throw UsageError("the index base is missing: give it with -i BASE");
    return options;
}
