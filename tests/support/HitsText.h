// Hits as one line each, for comparing two searches' hits.
#pragma once

#include <string>
#include <vector>

#include "search/Hit.h"

namespace testsupport {

inline std::string hitsText(std::vector<Hit_s> const & hits)
{
    std::string text;
    for (Hit_s const & hit : hits)
        text += std::to_string(hit.record) + ":" + std::to_string(hit.start) + "-" + std::to_string(hit.end) +
                hit.strand + std::to_string(hit.distance) + " " + hit.stretch + "\n";
    return text;
}

}  // namespace testsupport
