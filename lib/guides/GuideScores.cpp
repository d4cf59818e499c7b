/*
 * Rates how readily a guide cuts an off-target site, from two strings already aligned position by
 * position. siteScores asks scoresDefined first, then runs cfdScore and mitScore over the same
 * strings. Both start at 1 and multiply in a factor for each mismatch. The CFD factors come from a
 * table built once and then only read, and specificity turns a guide's summed scores into one
 * figure.
 */
#include "guides/GuideScores.h"

#include <array>
#include <cmath>
#include <limits>

namespace {

// The codes of complementary letters add up to 3 (A 0 with T 3, C 1 with G 2), which CfdTable's
// constructor relies on.
int letterCode(char letter)
{
    switch (letter)
    {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': case 'U': case 'u': return 3;
    default: return -1;
    }
}

// Activities by guide letter, site letter (on the PAM's strand) and
// position; a pair the tables leave out is NaN, which no score hides.
struct CfdTable
{
    std::array<std::array<std::array<double, SCORED_GUIDE>, 4>, 4> mismatch;
    std::array<std::array<double, 4>, 4> pam;

    CfdTable()
    {
        double const missing = std::numeric_limits<double>::quiet_NaN();
        for (auto & bySite : mismatch)
            for (auto & byPosition : bySite)
                byPosition.fill(missing);
        for (auto & byThird : pam)
            byThird.fill(missing);
        for (size_t i = 0; i < CFD_MISMATCH_COUNT; ++i)
        {
            CfdMismatch_s const & entry = CFD_MISMATCHES[i];
            // The table's DNA letter is the target strand's: the site's is its complement.
            int const site = 3 - letterCode(entry.dna);
            // Positions count from 1, the array from 0. An entry of rna G, dna A, position 20
            // lands at [2][3][19]: guide G against site T.
            if (entry.position >= 1 && entry.position <= SCORED_GUIDE)
                mismatch[static_cast<size_t>(letterCode(entry.rna))][static_cast<size_t>(site)][entry.position - 1] =
                    entry.activity;
        }
        for (size_t i = 0; i < CFD_PAM_COUNT; ++i)
            pam[static_cast<size_t>(letterCode(CFD_PAMS[i].second))][static_cast<size_t>(letterCode(CFD_PAMS[i].third))] =
                CFD_PAMS[i].activity;
    }
};

CfdTable const & cfdTable()
{
    // Built at the first call, and once even if several threads make it together.
    static CfdTable const table;
    return table;
}

// A site letter that faces another guide letter; N and other codes do not.
bool mismatchedAt(std::string const & guide, std::string const & site, size_t i)
{
    int const s = letterCode(site[i]);
    return s >= 0 && s != letterCode(guide[i]);
}

}  // namespace

double const MIT_WEIGHTS[SCORED_GUIDE] = {0,     0,     0.014, 0,     0,     0.395, 0.317, 0,     0.389, 0.079,
                                          0.445, 0.508, 0.613, 0.851, 0.732, 0.828, 0.615, 0.804, 0.685, 0.583};

double cfdScore(std::string const & guide, std::string const & site, std::string const & pam)
{
    CfdTable const & table = cfdTable();
    double score = 1;
    for (size_t i = 0; i < SCORED_GUIDE && i < guide.size() && i < site.size(); ++i)
        if (mismatchedAt(guide, site, i))
            score *= table.mismatch[static_cast<size_t>(letterCode(guide[i]))][static_cast<size_t>(letterCode(site[i]))][i];
    // The PAM's first letter plays no part. A PAM under 3 letters, or an N in 2nd or 3rd place,
    // leaves the score without a PAM factor.
    int const second = pam.size() >= 3 ? letterCode(pam[1]) : -1, third = pam.size() >= 3 ? letterCode(pam[2]) : -1;
    if (second >= 0 && third >= 0)
        score *= table.pam[static_cast<size_t>(second)][static_cast<size_t>(third)];
    return score;
}

double mitScore(std::string const & guide, std::string const & site)
{
    double score = 1;
    unsigned mismatches = 0;
    size_t first = 0, last = 0;
    for (size_t i = 0; i < SCORED_GUIDE && i < guide.size() && i < site.size(); ++i)
        if (mismatchedAt(guide, site, i))
        {
            score *= 1 - MIT_WEIGHTS[i];
            if (mismatches++ == 0)
                first = i;
            last = i;
        }
    // A lone mismatch has no neighbour and keeps its weight alone. Mismatches at i = 9 and 19 give
    // 0.921 * 0.417 = 0.384, divided by 2.895 for distance 10 and by 4 for the count: about 0.033.
    if (mismatches >= 2)
    {
        // The mean distance between neighbouring mismatches: close ones hurt more.
        double const distance = static_cast<double>(last - first) / (mismatches - 1);
        score /= (19 - distance) / 19 * 4 + 1;
        score /= static_cast<double>(mismatches) * mismatches;
    }
    return score;
}

bool scoresDefined(size_t guideLength, GuideRules_s const & rules)
{
    return guideLength == SCORED_GUIDE && rules.pamAfter && rules.pam.size() == 3;
}

SiteScores_s siteScores(GuideSite_s const & site, GuideRules_s const & rules)
{
    SiteScores_s scores;
    // The zeros returned here mean no score, so read `defined` before them.
    if (site.dnaBulges + site.rnaBulges > 0 || !scoresDefined(site.guideAligned.size(), rules))
        return scores;
    scores.defined = true;
    scores.cfd = cfdScore(site.guideAligned, site.siteAligned, site.pam);
    scores.mit = mitScore(site.guideAligned, site.siteAligned);
    return scores;
}

double specificity(double scoreSum)
{
    // A sum of 0 gives 100, of 1 gives 50, of 3 gives 25; a NaN in the sum stays NaN.
    return 100 / (1 + scoreSum);
}
