#include "guides/GuideSearch.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "guides/GuidePam.h"
#include "guides/GuidePlan.h"
#include "guides/GuideWalk.h"
#include "guides/SiteAlignment.h"
#include "index/IndexTypes.h"
#include "search/Hit.h"
#include "SearchCancel.h"

using namespace seqan;

namespace {

char complementLetter(char base)
{
    switch (base)
    {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    default: return 'N';
    }
}

// A record's letters in its own coordinates, N where the sequence file had
// a letter other than A, C, G, T; past its ends nothing, or, for a circular
// record read around its origin, its letters again.
class RecordLetters
{
public:
    RecordLetters(TIndex const & index, RecordTable_s const & records, size_t record, bool aroundOrigin)
        : text_(indexText(index)), records_(records), record_(records.records[record]), around_(aroundOrigin)
    {
    }

    uint64_t length() const { return record_.length; }

    // The letter at a place of the record (any whole number when read
    // around the origin); '\0' where there is none.
    char at(int64_t place) const
    {
        int64_t const length = static_cast<int64_t>(record_.length);
        if (around_)
            place = ((place % length) + length) % length;
        else if (place < 0 || place >= length)
            return '\0';
        uint64_t const joined = record_.start + static_cast<uint64_t>(place);
        auto const runs = maskedRunsWithin(records_, joined, joined + 1);
        return runs.first != runs.second ? 'N' : DNA_LETTERS[ordValue(text_[joined])];
    }

private:
    String<Dna> const & text_;
    RecordTable_s const & records_;
    SequenceRecord_s const & record_;
    bool const around_;
};

// The site at a PAM start (a place of the record) on a strand, if the PAM
// is there and the guide aligns next to it within the rules.
bool siteAt(GuideSite_s & site, RecordLetters const & letters, int64_t pamStart, char strand, std::string const & guide,
            GuideRules_s const & rules)
{
    int64_t const p = static_cast<int64_t>(rules.pam.size());
    std::string pam;
    for (int64_t i = 0; i < p; ++i)
    {
        char const letter = strand == '+' ? letters.at(pamStart + i) : complementLetter(letters.at(pamStart + p - 1 - i));
        int const code = letter == '\0' ? -1 : baseCode(letter);
        if (code < 0 || (pamBases(rules.pam[static_cast<size_t>(i)]) & (1 << code)) == 0)
            return false;  // N, a record's end, or a letter the PAM does not take
        pam += letter;
    }
    // The letters from the PAM outward, on the site's strand.
    bool const leftward = (strand == '+') == rules.pamAfter;
    std::string outward;
    size_t const most = guide.size() + rules.dnaBulges;
    for (int64_t t = 0; static_cast<size_t>(t) < most; ++t)
    {
        char const letter = leftward ? letters.at(pamStart - 1 - t) : letters.at(pamStart + p + t);
        if (letter == '\0')
            break;
        outward += strand == '+' ? letter : complementLetter(letter);
    }
    std::string guideOutward = guide;
    if (rules.pamAfter)
        std::reverse(guideOutward.begin(), guideOutward.end());
    SiteAlignment_s alignment;
    if (!alignNextToPam(alignment, guideOutward, outward, rules))
        return false;
    int64_t const stretch = static_cast<int64_t>(alignment.stretch);
    int64_t start = leftward ? pamStart - stretch : pamStart;
    int64_t const length = static_cast<int64_t>(letters.length());
    int64_t pamAt = pamStart;
    if (start < 0)
        start += length, pamAt += length;
    else if (start >= length)
        start -= length, pamAt -= length;
    if (pamAt < 0)
        pamAt += length;
    else if (pamAt >= length)
        pamAt -= length;
    site.start = static_cast<uint64_t>(start);
    site.end = static_cast<uint64_t>(start + stretch + p);
    site.pamStart = static_cast<uint64_t>(pamAt);
    site.strand = strand;
    site.pam = pam;
    site.mismatches = alignment.mismatches;
    site.dnaBulges = alignment.dnaBulges;
    site.rnaBulges = alignment.rnaBulges;
    site.guideAligned = alignment.guideOutward;
    site.siteAligned = alignment.siteOutward;
    if (rules.pamAfter)  // read from the PAM outward: toward the strand's 5' end
    {
        std::reverse(site.guideAligned.begin(), site.guideAligned.end());
        std::reverse(site.siteAligned.begin(), site.siteAligned.end());
    }
    return true;
}

bool siteBefore(GuideSite_s const & x, GuideSite_s const & y)
{
    return std::tie(x.record, x.start, x.strand, x.pamStart) < std::tie(y.record, y.start, y.strand, y.pamStart);
}

// Whether the text holds, at a string a walk located (its start in the
// joined text and its stretch letters, the PAM's beside them), a string the
// walk admits: the PAM's letters and the guide within the rules, read as
// the walk reads them (a masked letter as the A the index holds, records
// joined). Of an intact index every located string does; one that does not
// is the index's damage, not a site to leave out.
bool locatedStringHolds(String<Dna> const & text, uint64_t start, uint64_t stretch, char strand,
                        std::string const & guide, GuideRules_s const & rules)
{
    uint64_t const p = rules.pam.size();
    if (start > length(text) || stretch + p > length(text) - start)
        return false;
    std::string letters;
    appendLetters(letters, begin(text, Standard()) + start, stretch + p);
    if (strand == '-')
        letters = reverseComplementLetters(letters);
    // On the site's strand: the stretch then the PAM for a PAM after it, else the PAM first.
    std::string const pam = rules.pamAfter ? letters.substr(stretch) : letters.substr(0, p);
    std::string outward = rules.pamAfter ? letters.substr(0, stretch) : letters.substr(p);
    std::string guideOutward = guide;
    if (rules.pamAfter)
    {
        std::reverse(outward.begin(), outward.end());
        std::reverse(guideOutward.begin(), guideOutward.end());
    }
    for (size_t i = 0; i < p; ++i)
        if ((pamBases(rules.pam[i]) & (1 << baseCode(pam[i]))) == 0)
            return false;
    return alignsNextToPam(guideOutward, outward, rules);
}

}  // namespace

void findGuideSites(std::vector<GuideSite_s> & sites, std::string const & guide, GuideRules_s const & rules,
                    OpenedIndex_s const & searched, uint32_t firstRecord, GuideSplit_s const * split)
{
    CancelScope const cancel(rules.cancel);
    TIndex const & index = searched.index;
    RecordTable_s const & records = searched.records;
    uint64_t const textLength = length(indexText(index));
    uint64_t const limit = rules.maxSites * 8 + 1000;  // strings, several per site
    size_t const from = sites.size();
    int64_t const p = static_cast<int64_t>(rules.pam.size());
    for (char const strand : {'+', '-'})
    {
        // PAM starts in the forward text: after the stretch where the PAM is
        // the string's last letters in the text, at its start where its first.
        bool const pamAtRight = (strand == '+') == rules.pamAfter;
        std::vector<uint64_t> pamStarts;
        for (WalkPlan_s const & plan : walkPlans(strand, guide.size(), rules, textLength, searched.hasReverse, split))
            for (auto const & found : walkPlan(searched, guide, plan, rules, limit))
            {
                if (!locatedStringHolds(indexText(index), found.first, found.second, strand, guide, rules))
                    throw DamagedIndexError();
                pamStarts.push_back(pamAtRight ? found.first + found.second : found.first);
            }
        std::sort(pamStarts.begin(), pamStarts.end());
        pamStarts.erase(std::unique(pamStarts.begin(), pamStarts.end()), pamStarts.end());
        CancelPoll poll;
        for (uint64_t const pamStart : pamStarts)
        {
            poll.step();
            if (pamStart + static_cast<uint64_t>(p) > textLength)
                throw DamagedIndexError();
            size_t const record = recordAt(records, pamStart);
            RecordLetters const letters(index, records, record, false);
            GuideSite_s site;
            if (siteAt(site, letters, static_cast<int64_t>(pamStart - records.records[record].start),
                       strand, guide, rules))
            {
                site.record = static_cast<uint32_t>(firstRecord + record);
                sites.push_back(std::move(site));
            }
        }
    }
    // Sites across a circular record's origin, which the joined text does
    // not hold in one piece: every PAM near the origin, read around it.
    int64_t const widest = static_cast<int64_t>(guide.size() + rules.dnaBulges) + p;
    for (size_t record = 0; record < records.records.size(); ++record)
    {
        SequenceRecord_s const & held = records.records[record];
        if (!held.circular || static_cast<int64_t>(held.length) < widest)
            continue;  // shorter than a site: none crosses its origin once
        RecordLetters const letters(index, records, record, true);
        int64_t const length = static_cast<int64_t>(held.length);
        std::vector<GuideSite_s> across;
        for (char const strand : {'+', '-'})
            for (int64_t pamStart = length - widest; pamStart < length + widest; ++pamStart)
            {
                GuideSite_s site;
                if (!siteAt(site, letters, pamStart, strand, guide, rules) || site.end <= held.length)
                    continue;
                site.record = static_cast<uint32_t>(firstRecord + record);
                across.push_back(std::move(site));
            }
        // A record shorter than two sites reads some PAMs twice.
        std::sort(across.begin(), across.end(), siteBefore);
        across.erase(std::unique(across.begin(), across.end(),
                                 [](GuideSite_s const & x, GuideSite_s const & y) {
                                     return x.strand == y.strand && x.pamStart == y.pamStart;
                                 }),
                     across.end());
        for (GuideSite_s & site : across)
            sites.push_back(std::move(site));
    }
    if (sites.size() - from > rules.maxSites)
        throw TooManyOccurrencesError();
    std::sort(sites.begin() + static_cast<std::ptrdiff_t>(from), sites.end(), siteBefore);
}
