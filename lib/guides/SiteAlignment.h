// Whether a guide aligns next to a PAM, without the alignment: the check of
// every string a walk locates.
#pragma once

#include <string>

#include "guides/GuideSearch.h"

// Whether alignNextToPam finds an alignment of these letters, found with the
// fewest mismatches for each count of DNA and RNA bulges, a site letter at a
// time, in place of the table of every state.
bool alignsNextToPam(std::string const & guideOutward, std::string const & site, GuideRules_s const & rules);
