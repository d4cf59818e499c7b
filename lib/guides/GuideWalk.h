// One walk of the index for a guide on one strand, as its plan says.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "guides/GuideSearch.h"

// How one walk of the index reads a site on one strand. The guide's letters
// are numbered outward from the PAM; the walk starts between letters
// `from` - 1 and `from`, reads the letters on one side first (outward:
// from, from + 1, ... to the far end; inward: from - 1 down to the letter
// next to the PAM, then the PAM), then turns and reads the other side's,
// the string growing on its other end (with the backward-read text's
// table, which keeps the rows of both ends). From 0 outward it reads the
// PAM first; from the far end inward, the PAM last. caps[t]: the most
// edits once the walk's t-th guide letter is read, or a DNA bulge is read
// before it (a DNA bulge between two pieces counts in the one read later,
// so every way the edits fall that the caps admit is walked; empty: no
// cap). Walks whose caps between them admit every way the edits can fall
// on the guide's letters reach every site.
struct WalkPlan_s
{
    char strand = '+';
    size_t from = 0;
    bool outwardFirst = true;
    std::vector<uint8_t> caps;
    // lows[t]: the fewest edits once the walk's t-th guide letter is read
    // (empty: none); an alignment under them is left to another walk.
    std::vector<uint8_t> lows;
};

// The walk of one plan, with room for the rules' bulges; its steps added
// to `steps` where given.
std::vector<std::pair<uint64_t, uint64_t> > walkPlan(OpenedIndex_s const & searched, std::string const & guide,
                                                     WalkPlan_s const & plan, GuideRules_s const & rules,
                                                     uint64_t limit, uint64_t * steps = nullptr);
