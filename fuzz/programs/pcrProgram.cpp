// vantu-pcr's command line, parsed as the program parses it.
#include "PcrParsing.h"

#include "ProgramTargets.h"

void fuzztargets::pcrCommandLine(std::vector<std::string> const & words)
{
    parsedOrRefused("vantu-pcr", words, [](int argc, char ** argv) {
        bool answered = false;
        PcrOptions_s const options = parsePcrOptions(argc, argv, answered);
        if (answered)
            return;
        require(options.indexBase != nullptr, "a run has an index");
        // Both primers must be non-empty to count as a pair; a lone one counts as none.
        bool const onePair = !options.onePair.forward.empty() && !options.onePair.reverse.empty();
        // Exactly one source may be set: a pair together with a pairs file fails, and so does
        // having neither.
        require(onePair != (options.pairsPath != nullptr), "pairs from a file or from -F and -R");
        // Equal bounds pass, so 200 to 200 asks for a single size.
        require(options.minLength <= options.maxLength, "sizes from MIN to MAX");
        require(options.sites.k <= 1000 && options.sites.threePrime <= 1000, "k and the 3' rule within range");
        require(options.threads <= 1024, "threads at most 1024");
        require(options.sites.maxHits >= 1 && options.maxReadings >= 1, "limits of at least 1");
    });
}
