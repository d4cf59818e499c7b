// vantu-guides: every site of CRISPR guides in an indexed genome, a PAM next
// to a stretch within mismatches and bulges of the whole guide, as TSV or BED,
// scored (CFD, MIT), with an off-target profile per guide; or every
// candidate guide of target stretches, ranked by its off-target profile.
#include <chrono>
#include <iostream>
#include <utility>

#include "GuideParsing.h"
#include "Program.h"

namespace {

int run(int argc, char ** argv)
{
    std::ios::sync_with_stdio(false);
    auto const began = std::chrono::steady_clock::now();
    bool answered = false;
    GuideOptions_s options = parseGuideOptions(argc, argv, answered);
    return answered ? 0 : runGuides(std::move(options), began);
}

}  // namespace

int main(int argc, char ** argv)
{
    return runProgram("vantu-guides", [&]() { return run(argc, argv); });
}
