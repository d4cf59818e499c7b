// Hits across the origin of a circular record.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <seqan/sequence.h>

#include "index/IndexTypes.h"
#include "index/RecordTable.h"
#include "search/Hit.h"

// The junctions of the circular records of an index: each one's last and
// first letters joined into a window, the windows indexed on their own, so
// that stretches across a record's origin are found as the others are. A
// window is as wide as the patterns of a length need; prepare() makes the
// ones a batch needs before it is searched on several threads.
class CircularJunctions
{
public:
    CircularJunctions(TIndex const & index, RecordTable_s const & records);
    ~CircularJunctions();

    bool any() const { return !circular_.empty(); }
    // Makes the windows for sequences of this many letters, if not yet made.
    void prepare(size_t letters, uint16_t k);
    // Whether they are made (or none are needed).
    bool prepared(size_t letters, uint16_t k) const;

    struct Windows_s;
    Windows_s const & windowsFor(size_t letters, uint16_t k) const;

private:
    TIndex const & index_;
    RecordTable_s const & records_;
    std::vector<uint32_t> circular_;  // the circular records
    std::map<uint64_t, std::unique_ptr<Windows_s> > byWidth_;
};

// The hits the windows hold across an origin, moved to their circular record:
// start inside it, end past its length.
void addJunctionHits(std::vector<Hit_s> & hits, std::vector<seqan::String<seqan::Dna> > const & readings, char strand,
                     CircularJunctions::Windows_s const & windows, RecordTable_s const & records,
                     FindSettings_s const & settings);
