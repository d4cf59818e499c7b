// vantu-index's command line, parsed as the program parses it.
#include "IndexParsing.h"

#include "ProgramTargets.h"

void fuzztargets::indexCommandLine(std::vector<std::string> const & words)
{
    parsedOrRefused("vantu-index", words, [](int argc, char ** argv) {
        bool answered = false;
        IndexOptions_s const options = parseIndexOptions(argc, argv, answered);
        if (answered)
            return;
        require(options.base != nullptr, "a run has an index");
        // The file's presence must be the opposite of check: a check given a file fails, as does a
        // build without one.
        require(options.check ? options.fastaPath == nullptr : options.fastaPath != nullptr,
                "a build reads a file, a check none");
        require(options.settings.sampleEvery >= 1 && options.settings.sampleEvery <= DEFAULT_SAMPLE_EVERY,
                "a sample within range");
        // Zero threads fails here, whereas the checks for the other programs bound the count only
        // from above.
        require(options.settings.threads >= 1 && options.settings.threads <= 1024, "threads from 1 to 1024");
        // An empty list passes; one empty name in it fails.
        for (std::string const & name : options.circular)
            require(!name.empty(), "circular names are words");
    });
}
