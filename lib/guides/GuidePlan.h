// The plans of a guide's walks: which walks, each with its caps.
#pragma once

#include <cstdint>
#include <vector>

#include "guides/GuideSearch.h"
#include "guides/GuideWalk.h"

// The walks of one guide on one strand. Without the backward-read text's
// table every walk goes leftward: the PAM first where it stands on the
// right, else last. With it, the scheme given, or the two walks of the
// split given, or the likeliest of those.
std::vector<WalkPlan_s> walkPlans(char strand, size_t guideLength, GuideRules_s const & rules, uint64_t letters,
                                  bool bothWays, GuideSplit_s const * split);
