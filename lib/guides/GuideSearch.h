// The sites of CRISPR guides in an indexed genome: a PAM, letter for letter,
// next to a stretch that aligns with the whole guide within a number of
// mismatches, DNA bulges (genome letters without a guide letter) and RNA
// bulges (guide letters without a genome letter), on either strand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/OpenedIndex.h"

class CancelFlag;

struct GuideRules_s
{
    std::string pam = "NGG";  // IUPAC letters, upper case
    bool pamAfter = true;     // the PAM follows the protospacer on its strand (Cas9); else precedes it (Cas12a)
    unsigned mismatches = 4;
    unsigned dnaBulges = 0;
    unsigned rnaBulges = 0;
    uint64_t maxSites = 1000000;  // per guide
    // Raised from outside, it stops the search with SearchCancelled (see SearchCancel.h).
    CancelFlag const * cancel = nullptr;
};

// The most of each edit a search takes: the search tree grows with them.
unsigned const MOST_MISMATCHES = 8;
unsigned const MOST_BULGES = 3;
size_t const SHORTEST_GUIDE = 16;
size_t const LONGEST_GUIDE = 30;
size_t const LONGEST_PAM = 12;
// Off-target sites a design candidate may be searched for before it is flagged.
uint64_t const MOST_OFF_TARGETS = 100000000;
// Schemes over more pieces are planned up to this many pieces of at least
// this many letters, and edits (mismatches and bulges); past them the two
// walks. The schemes kept, and the share of the two walks' strings
// expected under which the likeliest is taken without measuring it.
size_t const MOST_PIECES = 5;
size_t const SHORTEST_PIECE = 3;
unsigned const MOST_PLANNED_EDITS = 9;
size_t const PLANNED_SCHEMES = 4;
size_t const MOST_CUTS_PLANNED = 170;  // of a guide into as many pieces
double const UNMEASURED_SCHEME_SHARE = 0.92;
double const MEASURED_SCHEME_SHARE = 0.7;  // of the steps of the best split measured
double const LOWS_SAVING = 0.02;  // of a scheme's strings, for its fewest edits to be kept

// One site, at one PAM on one strand, with its best alignment: the fewest
// edits, then the fewest bulges, then the fewest DNA bulges; among those,
// read from the PAM outward, a letter pair before a DNA bulge before an
// RNA bulge (bulges as far from the PAM as they can be).
struct GuideSite_s
{
    uint32_t record = 0;    // in the whole sequence file
    uint64_t start = 0;     // in the record, 0-based, the stretch and the PAM
    uint64_t end = 0;       // exclusive; past the record's length across a circular record's origin
    uint64_t pamStart = 0;  // where the PAM starts in the record: a site is one strand and one PAM
    char strand = '+';
    std::string pam;        // the genome's PAM letters, read on the site's strand
    unsigned mismatches = 0;
    unsigned dnaBulges = 0;
    unsigned rnaBulges = 0;
    std::string guideAligned;  // the guide, '-' at DNA bulges, read on the site's strand
    std::string siteAligned;   // the stretch, '-' at RNA bulges, mismatched letters in lower case

    unsigned edits() const { return mismatches + dnaBulges + rnaBulges; }
};

// Why a PAM is refused (empty when it is not): IUPAC letters only, 1 to LONGEST_PAM of them.
std::string pamProblem(std::string const & pam);

// The best alignment of a guide with the letters next to a PAM, both read
// from the PAM outward (`site` holds at most the guide's length plus the
// DNA bulges allowed, fewer at a record's end; N never matches): the guide's
// letters at both ends aligned to genome letters. False when none is
// within the rules; the aligned strings are then left as they were.
struct SiteAlignment_s
{
    unsigned mismatches = 0;
    unsigned dnaBulges = 0;
    unsigned rnaBulges = 0;
    size_t stretch = 0;        // genome letters the alignment covers
    std::string guideOutward;  // as GuideSite_s, read from the PAM outward
    std::string siteOutward;
};
bool alignNextToPam(SiteAlignment_s & alignment, std::string const & guideOutward, std::string const & site,
                    GuideRules_s const & rules);

// How a search with the backward-read text's table splits a guide between
// its two walks: the letters next to the PAM that the walk from it caps,
// and their cap (the walk towards the PAM caps the rest with the edits
// left but one). `near` 0: one walk, from the PAM, uncapped. Every split
// finds the same sites; they differ in the strings they go down.
// A search scheme over more pieces: the guide cut into pieces, their
// lengths from the PAM outward; each search a walk that starts at one
// piece, reads it and the pieces beyond it on one side (outward, or inward
// to the PAM) first, then the rest, with at most caps[t] and at least
// lows[t] edits (empty: none) once the t-th piece it reads is read.
// Together the searches admit every way the edits can fall on the pieces;
// the fewest edits leave to other searches what they admit already.
struct GuideSearchOrder_s
{
    size_t start = 0;
    bool outwardFirst = true;
    std::vector<unsigned> caps;
    std::vector<unsigned> lows;
};
struct GuideScheme_s
{
    std::vector<size_t> pieces;
    std::vector<GuideSearchOrder_s> searches;
};

struct GuideSplit_s
{
    size_t near = 0;
    unsigned nearCap = 0;
    GuideScheme_s scheme;  // its searches in place of the two walks, where it has any
};

// Whether the scheme's searches admit every way of `edits` edits or fewer
// falling on its pieces: an edit at a piece's letter, or one of up to
// `dnaBulges` DNA bulges between two pieces, counted in the one a search
// reads later.
bool schemeCoversEveryEdit(GuideScheme_s const & scheme, unsigned edits, unsigned dnaBulges = 0);

// The scheme the planner makes over pieces of these lengths (outward from
// the PAM), for a random text of that many letters.
GuideScheme_s schemeOver(std::vector<size_t> const & pieces, GuideRules_s const & rules, uint64_t letters);

// The schemes over three or more pieces (up to PLANNED_SCHEMES, none past
// MOST_PLANNED_EDITS) of the fewest strings expected in a random text of
// that many letters, the fewest first, each with its strings as a share of
// the likeliest split's.
struct PlannedScheme_s
{
    GuideScheme_s scheme;
    double share = 1;
};
std::vector<PlannedScheme_s> plannedSchemes(size_t guideLength, GuideRules_s const & rules, uint64_t letters);

// The `count` splits of the fewest strings expected in a random text of that
// many letters, the fewest first; with bulges, the planned scheme first of
// them where expected to go down at most UNMEASURED_SCHEME_SHARE of the
// strings of the two walks.
std::vector<GuideSplit_s> likelySplits(size_t guideLength, GuideRules_s const & rules, uint64_t letters,
                                       size_t count, bool schemes = true);

// Of the `tried` likeliest splits and the `schemesTried` likeliest schemes,
// the one whose walks take the fewest steps for these guides (of one
// length) in this index, a scheme only under MEASURED_SCHEME_SHARE of the
// split's: a genome's repeats make its strings other than a random text's.
GuideSplit_s fewestStepsSplit(std::vector<std::string> const & guides, GuideRules_s const & rules,
                              OpenedIndex_s const & searched, size_t tried, size_t schemesTried = 0);

// The steps (strings gone down) of the walks of one guide on both strands;
// throws as findGuideSites does.
uint64_t guideWalkSteps(std::string const & guide, GuideRules_s const & rules, OpenedIndex_s const & searched,
                        GuideSplit_s const * split = nullptr);

// Appends every site of the guide (letters A, C, G, T) in one index or
// shard, records numbered in the whole file from firstRecord, sorted by
// record, start, strand and PAM. Throws TooManyOccurrencesError past the
// rules' site limit and DamagedIndexError where the index does not hold
// what it claims. `split`: the walks' split (else the likeliest).
void findGuideSites(std::vector<GuideSite_s> & sites, std::string const & guide, GuideRules_s const & rules,
                    OpenedIndex_s const & searched, uint32_t firstRecord, GuideSplit_s const * split = nullptr);
