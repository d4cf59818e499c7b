// vantu-guides' run: guides read and checked, or candidates designed from
// targets; searched in batches on threads; their sites, summary and design
// rows written, each output whole or not at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "guides/GuideScores.h"
#include "guides/GuideSearch.h"

// What a run of vantu-guides is asked to do, as its command line says it.
struct GuideOptions_s
{
    char const * indexBase = nullptr;
    char const * guidesPath = nullptr;
    char const * targetsPath = nullptr;
    std::vector<std::string> regions;
    size_t guideLength = SCORED_GUIDE;
    char const * sitesPath = nullptr;
    uint64_t maxOffTargets = 1000;
    bool maxSitesGiven = false;
    GuideRules_s rules;
    std::vector<std::string> alternativePams;
    bool bed = false;
    bool formatGiven = false;
    char const * outputPath = nullptr;
    char const * summaryPath = nullptr;
    unsigned threads = 0;
    bool collapseIndex = false;  // the page cache under those tables put into 2 MB pages
    bool copyIndex = false;  // the tables the walks read at random copied out of the page cache
    bool quiet = false;

    bool design() const { return targetsPath != nullptr || !regions.empty(); }
};

// A guide as read from the guide file.
struct Guide_s
{
    std::string name;
    std::string letters;  // upper case
};

// The guides of the file (- for standard input), each checked: A, C, G, T
// (U read as T) in either case, a length the search takes, a name of its
// own (rows and summary tell guides apart by name). Throws InputError.
std::vector<Guide_s> readGuides(char const * path, GuideRules_s const & rules);

// The whole run; began, when it started (for the summary line).
int runGuides(GuideOptions_s options, std::chrono::steady_clock::time_point began);
