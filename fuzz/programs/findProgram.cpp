// vantu-find's command line, parsed as the program parses it.
#include "FindParsing.h"

#include "ProgramTargets.h"

// The result of parsedOrRefused is dropped, since a refusal with a message is as good an outcome
// as options that pass the checks.
void fuzztargets::findCommandLine(std::vector<std::string> const & words)
{
    parsedOrRefused("vantu-find", words, [](int argc, char ** argv) {
        bool answered = false;
        FindOptions_s const options = parseFindOptions(argc, argv, answered);
        // The checks below describe a run, so an answered command line leaves before them.
        if (answered)
            return;
        require(options.indexBase != nullptr, "a run has an index");
        require(options.merge ? options.patternSources.empty() && !options.partialPaths.empty()
                              : !options.patternSources.empty(),
                "a search has patterns, a merge partial outputs");
        require(options.settings.k <= 65533, "k within the score range");
        require(options.threads <= 1024, "threads at most 1024");
        require(options.batchSize >= 1 && options.maxReadings >= 1 && options.settings.maxHits >= 1 &&
                    options.maxPatternLength >= 1,
                "limits of at least 1");
        require(options.settings.forward || options.settings.reverse, "a strand searched");
        require(options.readGroup.empty() || options.format == HitFormat::Sam || options.format == HitFormat::Bam,
                "a read group only in SAM and BAM");
        // With chunks at 0 the chunk number is not looked at; with chunks at 4 it must be 1 to 4.
        require(options.chunks == 0 || (options.chunk >= 1 && options.chunk <= options.chunks), "chunk C of N");
        // Comparing neighbours also rules out duplicates: 1, 3, 7 passes, while 3, 3 fails at the
        // second. The i == 0 test keeps the first shard from looking before the list.
        for (size_t i = 0; i < options.shards.size(); ++i)
            require(options.shards[i] >= 1 && (i == 0 || options.shards[i - 1] < options.shards[i]),
                    "shards from 1, increasing");
        require(!options.partial() || (options.unmatchedPath == nullptr && options.countsPath == nullptr),
                "a share writes no unmatched or counts file");
    });
}
