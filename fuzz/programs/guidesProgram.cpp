// vantu-guides' command line and guide reader, as the program has them.
#include "GuideParsing.h"

#include "ProgramTargets.h"

void fuzztargets::guidesCommandLine(std::vector<std::string> const & words)
{
    parsedOrRefused("vantu-guides", words, [](int argc, char ** argv) {
        bool answered = false;
        GuideOptions_s const options = parseGuideOptions(argc, argv, answered);
        if (answered)
            return;
        // Comparing the two booleans with != demands exactly one of them: a guide file without
        // design(), or design() without a guide file. Both together fail, and so does neither.
        require(options.indexBase != nullptr && (options.guidesPath != nullptr) != options.design(),
                "a run has an index and either guides or targets");
        GuideRules_s const & rules = options.rules;
        // pamProblem hands back a text, and an empty one means no objection.
        require(pamProblem(rules.pam).empty(), "a PAM of IUPAC letters");
        require(rules.pam.size() >= 1 && rules.pam.size() <= LONGEST_PAM, "a PAM of 1 to the longest letters");
        require(rules.mismatches <= MOST_MISMATCHES && rules.dnaBulges <= MOST_BULGES && rules.rnaBulges <= MOST_BULGES,
                "limits within range");
        require(rules.maxSites >= 1, "a site limit of at least 1");
        require(options.threads <= 1024, "threads at most 1024");
    });
}

std::vector<std::pair<std::string, std::string> > fuzztargets::readGuideFile(char const * path)
{
    std::vector<std::pair<std::string, std::string> > read;
    // The guides are read under default rules, not those of a command line. Nothing is caught
    // here, so a reader's error reaches the caller. Names and letters are copied into the pairs in
    // the order read.
    for (Guide_s const & guide : readGuides(path, GuideRules_s{}))
        read.emplace_back(guide.name, guide.letters);
    return read;
}
