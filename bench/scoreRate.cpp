// The cost of scoring a site (CFD and MIT) on random sites of 0 to 4
// mismatches: bench/design.sh sets it against the search's time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "guides/GuideScores.h"

int main(int argc, char ** argv)
{
    size_t const count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
    // The fixed seed gives the same sites on each run, so that timings can be compared.
    std::mt19937 rng(7);
    std::vector<GuideSite_s> sites(1024);
    for (GuideSite_s & site : sites)
    {
        for (int i = 0; i < 20; ++i)
            site.guideAligned += "ACGT"[rng() % 4];
        site.siteAligned = site.guideAligned;
        // Up to 4 places are drawn and one may come up twice, so m is the most letters replaced,
        // not the exact number.
        for (unsigned m = rng() % 5; m > 0; --m)
            site.siteAligned[rng() % 20] = "acgt"[rng() % 4];
        site.pam = std::string("A") + "AG"[rng() % 2] + "AG"[rng() % 2];
    }
    GuideRules_s const rules;
    double sum = 0;
    // The sites are built before the clock starts; the loop then goes round the 1024 of them.
    auto const began = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i)
    {
        SiteScores_s const scores = siteScores(sites[i % sites.size()], rules);
        // The sum is printed at the end, so the compiler cannot drop the scoring as unused.
        sum += scores.cfd + scores.mit;
    }
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%.1f ns a site (%zu sites, sum %.3f)\n", seconds / static_cast<double>(count) * 1e9, count, sum);
    return 0;
}
