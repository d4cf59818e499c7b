// Off-target scores of SpCas9 sites: CFD (Doench et al. 2016, the measured
// activities of data/cfd compiled in) and MIT (Hsu et al. 2013), and the
// specificity of a guide over its off-target sites. Both are defined for
// 20-letter guides with a 3' PAM of 3 letters and sites without bulges.
#pragma once

#include <cstddef>
#include <string>

#include "guides/GuideSearch.h"

// The published tables as data/cfd holds them (CfdTables.cpp, written by CMake).
struct CfdMismatch_s
{
    char rna;           // guide RNA letter: A, C, G, U
    char dna;           // target-strand DNA letter facing it: the complement of the site's letter
    unsigned position;  // 1 at the guide's 5' end, 20 next to the PAM
    double activity;
};
struct CfdPam_s
{
    char second, third;  // the PAM's 2nd and 3rd letters on the site's strand
    double activity;
};
extern CfdMismatch_s const CFD_MISMATCHES[];
extern size_t const CFD_MISMATCH_COUNT;
extern CfdPam_s const CFD_PAMS[];
extern size_t const CFD_PAM_COUNT;

size_t const SCORED_GUIDE = 20;

// Hsu et al. 2013's weight of a mismatch at each position, 5' first.
extern double const MIT_WEIGHTS[SCORED_GUIDE];

// A guide's 20 letters against a site's 20 letters (and its PAM), all read
// 5' to 3' on the site's strand, either case. A site letter other than A,
// C, G, T counts as a match (the site may cut).
double cfdScore(std::string const & guide, std::string const & site, std::string const & pam);
double mitScore(std::string const & guide, std::string const & site);

// Whether the published models score the sites of such a guide.
bool scoresDefined(size_t guideLength, GuideRules_s const & rules);

struct SiteScores_s
{
    bool defined = false;  // a 20-letter guide, a 3' PAM of 3 letters, no bulge
    double cfd = 0;
    double mit = 0;
};
SiteScores_s siteScores(GuideSite_s const & site, GuideRules_s const & rules);

// 100 / (1 + the sum of a guide's off-target scores).
double specificity(double scoreSum);
