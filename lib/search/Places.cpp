#include "search/Places.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "search/StretchHits.h"

namespace {

// A stretch as the places are chosen among: where it lies in its record
// (start inside it), its distance, and which row or hit it is.
struct Candidate_s
{
    int64_t begin;
    int64_t end;
    uint16_t distance;
    size_t source;
};

// Whether [begin, end) shares a letter with a kept stretch; on a circular
// record of `length` letters also one turn before or after. Kept stretches
// share no letter, so only the last one starting before `end` can.
bool sharesLetter(std::map<int64_t, int64_t> const & kept, int64_t begin, int64_t end, int64_t length,
                  bool circular)
{
    for (int64_t const turn : {int64_t(0), -length, length})
    {
        if (turn != 0 && !circular)
            break;
        auto after = kept.lower_bound(end + turn);
        if (after != kept.begin() && std::prev(after)->second > begin + turn)
            return true;
    }
    return false;
}

// The places of a record: the best stretch (fewest edits, then leftmost,
// then the shortest) is one; every stretch sharing a letter with it is
// dropped; and so on. Among every end's stretch this is a choice of the text,
// k and the pattern alone: every such stretch shares a letter with a place,
// and no two places do. Leaves the sources of the places, in no order.
std::vector<size_t> disjointBest(std::vector<Candidate_s> & candidates, SequenceRecord_s const & record)
{
    std::sort(candidates.begin(), candidates.end(), [](Candidate_s const & a, Candidate_s const & b) {
        return std::tie(a.distance, a.begin, a.end) < std::tie(b.distance, b.begin, b.end);
    });
    std::map<int64_t, int64_t> kept;
    std::vector<size_t> places;
    int64_t const length = static_cast<int64_t>(record.length);
    for (Candidate_s const & c : candidates)
        if (!sharesLetter(kept, c.begin, c.end, length, record.circular))
        {
            kept.emplace(c.begin, c.end);
            places.push_back(c.source);
        }
    return places;
}

}  // namespace

void keepBestOfEachPlace(std::vector<Hit_s> & hits, RecordTable_s const & records)
{
    struct Place
    {
        size_t begin;  // its first hit
        size_t best;
        uint64_t end;
        bool kept;
    };
    std::vector<Place> places;
    for (size_t i = 0; i < hits.size();)
    {
        Place place{i, i, hits[i].end, true};
        size_t j = i + 1;
        for (; j < hits.size() && hits[j].record == hits[i].record && hits[j].start < place.end; ++j)
        {
            place.end = std::max(place.end, hits[j].end);
            if (hits[j].distance < hits[place.best].distance)
                place.best = j;
        }
        places.push_back(place);
        i = j;
    }
    for (size_t first = 0, last = 0; first < places.size(); first = last + 1)
    {
        uint32_t const record = hits[places[first].begin].record;
        for (last = first; last + 1 < places.size() && hits[places[last + 1].begin].record == record;)
            ++last;
        uint64_t const length = records.records[record].length;
        if (!records.records[record].circular || last == first || places[last].end <= length)
            continue;
        // The places at the record's start that the last one reaches, as one place with it.
        uint64_t reach = places[last].end - length;
        size_t joined = first;
        for (; joined < last && hits[places[joined].begin].start < reach; ++joined)
            reach = std::max(reach, places[joined].end);
        if (joined == first)
            continue;
        size_t winner = first;
        for (size_t p = first + 1; p < joined; ++p)
            if (hits[places[p].best].distance < hits[places[winner].best].distance)
                winner = p;
        if (hits[places[last].best].distance < hits[places[winner].best].distance)
            winner = last;
        for (size_t p = first; p < joined; ++p)
            places[p].kept = p == winner;
        places[last].kept = last == winner;
    }
    size_t kept = 0;
    for (Place const & place : places)
        if (place.kept)
        {
            if (place.best != kept)
                hits[kept] = std::move(hits[place.best]);
            ++kept;
        }
    hits.resize(kept);
}

void keepPlacesOfEnds(std::vector<EndStretch_s> & ends, SequenceRecord_s const & record,
                      std::function<void(EndStretch_s &)> const & findStartOf)
{
    int64_t const length = static_cast<int64_t>(record.length);
    auto turn = [&](EndStretch_s & row, int64_t at) {  // by whole turns, so that `at` falls in [0, length)
        if (!record.circular)
            return;
        int64_t const turns = at >= 0 ? at / length : -((-at + length - 1) / length);
        row.begin -= turns * length;
        row.latest -= turns * length;
        row.end -= turns * length;
    };
    for (EndStretch_s & row : ends)
        turn(row, row.end - 1);
    std::sort(ends.begin(), ends.end(), [](EndStretch_s const & a, EndStretch_s const & b) {
        return std::tie(a.distance, a.end, a.begin) < std::tie(b.distance, b.end, b.begin);
    });
    ends.erase(std::unique(ends.begin(), ends.end(),
                           [](EndStretch_s const & a, EndStretch_s const & b) { return a.end == b.end; }),
               ends.end());
    std::map<int64_t, int64_t> kept;
    std::vector<EndStretch_s> places, open;
    for (size_t first = 0, last; first < ends.size(); first = last)
    {
        open.clear();
        for (last = first; last < ends.size() && ends[last].distance == ends[first].distance; ++last)
        {
            EndStretch_s row = ends[last];
            if (sharesLetter(kept, row.latest, row.end, length, record.circular))
                continue;
            if (!row.exact)
                findStartOf(row);
            if (record.circular && row.end - row.begin > length)
                continue;  // longer than the circle: no hit (see hitOfEnd)
            turn(row, row.begin);
            open.push_back(row);
        }
        std::sort(open.begin(), open.end(), [](EndStretch_s const & a, EndStretch_s const & b) {
            return std::tie(a.begin, a.end) < std::tie(b.begin, b.end);
        });
        for (EndStretch_s const & row : open)
            if (!sharesLetter(kept, row.begin, row.end, length, record.circular))
            {
                kept.emplace(row.begin, row.end);
                places.push_back(row);
            }
    }
    ends.assign(places.begin(), places.end());  // keeping the caller's storage, which a thread may reuse
}

void keepPlacesOfHits(std::vector<Hit_s> & hits, RecordTable_s const & records)
{
    std::vector<Hit_s> kept;
    for (size_t first = 0, last; first < hits.size(); first = last)
    {
        std::vector<Candidate_s> candidates;
        for (last = first; last < hits.size() && hits[last].record == hits[first].record; ++last)
            candidates.push_back(Candidate_s{static_cast<int64_t>(hits[last].start),
                                             static_cast<int64_t>(hits[last].end), hits[last].distance, last});
        for (size_t const i : disjointBest(candidates, records.records[hits[first].record]))
            kept.push_back(std::move(hits[i]));
    }
    std::sort(kept.begin(), kept.end(), byPlace);
    hits.swap(kept);
}
