// In-silico PCR: the products a primer pair amplifies, from the places where
// its primers bind (found as vantu-find finds hits) facing each other.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "index/RecordTable.h"
#include "search/Hit.h"
#include "search/PatternHits.h"

struct PrimerPair_s
{
    std::string name;
    std::string forward;  // letters as read: A, C, G, T and IUPAC codes
    std::string reverse;
    uint64_t minLength = 50;  // of a product, outer ends included
    uint64_t maxLength = 3000;
};

// A place where a primer binds: its hit, in primer orientation on the hit's strand.
struct PrimerSite_s
{
    Hit_s hit;
    bool forward = true;  // the pair's forward primer, or its reverse one
};

// A product: a primer bound on the plus strand (left) and one bound on the
// minus strand (right) facing it, in one record, [start, end) between their
// outer ends. On a circular record the product may run across the origin:
// end then passes the record's length.
struct Product_s
{
    uint32_t record = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    PrimerSite_s left;
    PrimerSite_s right;

    uint64_t length() const { return end - start; }
    // '+' when the forward primer binds the left end: the product read from it runs along the plus strand.
    char strand() const { return left.forward ? '+' : '-'; }
};

// One pair's products and how many places each primer binds.
struct PairResult_s
{
    std::vector<Product_s> products;
    std::vector<std::string> letters;  // of each product, on the plus strand, for FASTA
    size_t forwardSites = 0;
    size_t reverseSites = 0;
};

struct SiteSettings_s
{
    uint16_t k = 2;
    uint64_t threePrime = 0;  // letters at the primer's 3' end that must match the site exactly
    size_t maxHits = 1000000;
    RootPrefixes const * rootPrefixes = nullptr;  // as in FindSettings_s
    CancelFlag const * cancel = nullptr;          // as in FindSettings_s
    uint64_t maxProductBytes = UINT64_MAX;  // a pair's products, of the memory budget
};

// Thrown where a pair's products pass the bytes its caller allows them.
struct TooManyProductsError : std::runtime_error
{
    TooManyProductsError() : std::runtime_error("too many products") {}
};

// "pair NAME has more products than fit the memory budget of ..." for a budget of this many bytes.
std::string tooManyProductsMessage(std::string const & pair, uint64_t budget);

// Appends the places where a primer (letters as patternLetters gives them)
// binds, on both strands, one hit per place as vantu-find finds them; with a
// 3' rule, the best of each place's stretches whose 3' end holds.
void findPrimerSites(std::vector<PrimerSite_s> & sites, std::string const & primer, bool forward,
                     TIndexIt const & root, RecordTable_s const & records, CircularJunctions const & junctions,
                     SiteSettings_s const & settings);

// True when the last n letters of the primer, at its 3' end, stand for the
// last n letters of the hit's stretch (both read in primer orientation).
bool threePrimeMatches(Hit_s const & hit, std::string const & primer, uint64_t n);

// Appends every product of the sites, in output order (record, start, end,
// then left and right primer): each left site (plus strand) with each right
// site (minus strand) of the same record that starts no earlier and ends no
// earlier than it, at a length within the pair's bounds (and, around a
// circular record, no longer than the record). Throws TooManyProductsError
// once they hold more than maxBytes.
void findProducts(std::vector<Product_s> & products, std::vector<PrimerSite_s> const & sites,
                  PrimerPair_s const & pair, RecordTable_s const & records, uint64_t maxBytes = UINT64_MAX);
