// The places of a strand's stretches: overlapping stretches of a record as
// one place, and the disjoint best stretches every end's stretches give.
#pragma once

#include <functional>
#include <vector>

#include "index/RecordTable.h"
#include "search/EveryEnd.h"
#include "search/Hit.h"

// One hit per place: overlapping hits of one record form a place, which
// keeps its smallest distance, then its first stretch in output order. Hits
// are sorted. On a circular record, a place that runs past the record's end
// also takes in the places at its start that it reaches around the origin.
void keepBestOfEachPlace(std::vector<Hit_s> & hits, RecordTable_s const & records);

// The stretches of one record by their end, as places: disjointBest's
// choice, made a distance at a time. Each end once (windows overlap), and
// each row placed so that it starts inside the record. A row whose start is
// not worked out yet and that shares a letter with a place of fewer edits
// wherever it starts is dropped as it is; the others get their start, and
// are chosen among by start, then end.
void keepPlacesOfEnds(std::vector<EndStretch_s> & ends, SequenceRecord_s const & record,
                      std::function<void(EndStretch_s &)> const & findStartOf);

// The same choice among hits of one strand, sorted by place: one per place.
void keepPlacesOfHits(std::vector<Hit_s> & hits, RecordTable_s const & records);
