// vantu-find: every stretch of an indexed genome within k edits of each
// pattern, on both strands, named by pattern and record, as TSV, BED, SAM or BAM.
#include <unistd.h>

#include <iostream>
#include <string>

#include "Errors.h"
#include "find/FindRuns.h"
#include "FindParsing.h"
#include "Program.h"
#include "search/OpenedIndex.h"

namespace {

std::string commandLineOf(int argc, char ** argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i)
        line += (i > 0 ? " " : "") + std::string(argv[i]);
    return line;
}

int run(int argc, char ** argv)
{
    std::ios::sync_with_stdio(false);
    bool answered = false;
    FindOptions_s const options = parseFindOptions(argc, argv, answered);
    if (answered)
        return 0;
    if (options.format == HitFormat::Bam && !options.partial() && options.outputPath == nullptr &&
        isatty(STDOUT_FILENO))
        throw UsageError("BAM is binary: give -o FILE or redirect standard output");
    if (options.merge)
        mergeShares(options);
    else if (options.partial())
        searchShare(options, describeIndex(options.indexBase));
    else if (isShardedIndex(options.indexBase))
        searchShardedIndex(options, describeIndex(options.indexBase), commandLineOf(argc, argv));
    else
        searchWholeIndex(options, commandLineOf(argc, argv));
    return 0;
}

}  // namespace

int main(int argc, char ** argv)
{
    return runProgram("vantu-find", [&]() { return run(argc, argv); });
}
