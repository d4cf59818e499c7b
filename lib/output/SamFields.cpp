#include "output/SamFields.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// A read letter matches a reference letter only when it is the same base:
// degenerate letters and N differ, as SAM's NM and MD count them.
bool sameBase(char read, char reference)
{
    // N against N is a difference too, though the letters are equal. The comparison is exact, so
    // both strings must use the same case.
    return read == reference && reference != 'N';
}

}  // namespace

std::string mismatchString(std::vector<CigarOp_s> const & cigar, std::string const & reference,
                           std::string const & read)
{
    std::string md;
    size_t matches = 0, r = 0, q = 0;
    for (CigarOp_s const & op : cigar)
    {
        for (uint32_t n = 0; n < op.count; ++n)
        {
            // An insertion leaves the running match count alone, as MD does not show it: 2M1I2M
            // with equal letters gives 4.
            if (op.operation == 'I')
                ++q;
            else if (op.operation == 'D')
            {
                // Count and caret stand once before the whole deletion, so two deleted letters
                // read 3^TG.
                if (n == 0)
                    md += std::to_string(matches) + '^';
                matches = 0;
                md += reference[r++];
            }
            else if (sameBase(read[q++], reference[r++]))
                ++matches;
            else
            {
                // The condition above has already moved r on, hence r - 1. A zero count is written
                // too, which keeps a mismatch after a deletion apart from the deleted letters:
                // 3^T0C.
                md += std::to_string(matches) + reference[r - 1];
                matches = 0;
            }
        }
    }
    return md + std::to_string(matches);
}

uint32_t literalDifferences(std::vector<CigarOp_s> const & cigar, std::string const & reference,
                            std::string const & read)
{
    uint32_t differences = 0;
    size_t r = 0, q = 0;
    for (CigarOp_s const & op : cigar)
    {
        if (op.operation != 'M')
        {
            // Inserted or deleted letters count in full without being compared; only the matching
            // cursor moves. The 3M1D2M example of mismatchString gives 1 + 1 = 2.
            differences += op.count;
            (op.operation == 'I' ? q : r) += op.count;
            continue;
        }
        for (uint32_t n = 0; n < op.count; ++n)
            differences += sameBase(read[q++], reference[r++]) ? 0 : 1;
    }
    return differences;
}

namespace {

bool consumesReference(char operation)
{
    return operation != 'I';
}

bool consumesQuery(char operation)
{
    return operation != 'D';
}

// Appends an operation, joining it to the last when they are alike.
void appendOp(std::vector<CigarOp_s> & cigar, char operation, uint32_t count)
{
    if (count == 0)
        return;
    if (!cigar.empty() && cigar.back().operation == operation)
        cigar.back().count += count;
    else
        cigar.push_back(CigarOp_s{operation, count});
}

// Moves insertions and deletions off the piece's ends: inserted letters
// become clipped, deleted ones leave the piece's reference letters.
void trimPieceEnds(AlignmentPiece_s & piece)
{
    // Each end is trimmed in a loop because several operations may stand there, as in 1I2D5M. A
    // piece without any M ends up empty, which cutAlignment takes as the sign to leave it out.
    std::vector<CigarOp_s> & ops = piece.cigar;
    while (!ops.empty() && ops.front().operation != 'M')
    {
        if (ops.front().operation == 'I')
            piece.queryBegin += ops.front().count, piece.queryLength -= ops.front().count;
        else
            piece.referenceBegin += ops.front().count, piece.referenceLength -= ops.front().count;
        ops.erase(ops.begin());
    }
    // At the back only the lengths shrink; the piece's beginnings stay.
    while (!ops.empty() && ops.back().operation != 'M')
    {
        (ops.back().operation == 'I' ? piece.queryLength : piece.referenceLength) -= ops.back().count;
        ops.pop_back();
    }
}

}  // namespace

// With 3M1I4M and a cut of 5, the first piece is 3M1I2M (5 reference, 6 read letters) and the
// second 2M, from reference letter 5 and read letter 6.
std::vector<AlignmentPiece_s> cutAlignment(std::vector<CigarOp_s> const & cigar, uint64_t cut)
{
    AlignmentPiece_s pieces[2];
    pieces[1].referenceBegin = cut;
    uint64_t reference = 0, query = 0;
    for (CigarOp_s const & op : cigar)
    {
        for (uint32_t left = op.count; left > 0;)
        {
            // Reference letters before the cut go to the first piece; an
            // insertion at the cut goes to the second.
            bool const first = reference < cut;
            // An operation crossing the cut is split: this pass takes the letters up to the cut,
            // and the next finds reference equal to cut and gives the rest to the second piece.
            uint32_t const count = first && consumesReference(op.operation)
                                       ? static_cast<uint32_t>(std::min<uint64_t>(left, cut - reference))
                                       : left;
            AlignmentPiece_s & piece = pieces[first ? 0 : 1];
            if (piece.cigar.empty())
                piece.queryBegin = query;
            appendOp(piece.cigar, op.operation, count);
            if (consumesReference(op.operation))
                reference += count, piece.referenceLength += count;
            if (consumesQuery(op.operation))
                query += count, piece.queryLength += count;
            left -= count;
        }
    }
    if (pieces[1].cigar.empty())
        pieces[1].queryBegin = query;
    std::vector<AlignmentPiece_s> kept;
    for (AlignmentPiece_s & piece : pieces)
    {
        trimPieceEnds(piece);
        if (!piece.cigar.empty())
            kept.push_back(std::move(piece));
    }
    return kept;
}

bool readGroupLine(std::string const & given, std::string & line, std::string & cause)
{
    line.clear();
    for (size_t i = 0; i < given.size(); ++i)
    {
        // Only backslash and t become a tab; any other backslash is copied as it stands.
        if (given[i] == '\\' && i + 1 < given.size() && given[i + 1] == 't')
            line += '\t', ++i;
        else
            line += given[i];
    }
    if (line.rfind("@RG\t", 0) != 0)
    {
        cause = "a read group starts with @RG\\t, such as '@RG\\tID:run1\\tSM:sample1'";
        return false;
    }
    // from always stands on a tab, at first the one after @RG. Two tabs together or one at the end
    // give an empty field, which is refused below.
    for (size_t from = 3; from < line.size();)
    {
        size_t const next = std::min(line.find('\t', from + 1), line.size());
        std::string const field = line.substr(from + 1, next - from - 1);
        if (field.size() < 4 || field[2] != ':' || !std::isalpha(static_cast<unsigned char>(field[0])) ||
            !std::isalnum(static_cast<unsigned char>(field[1])) || field.find('\n') != std::string::npos)
        {
            cause = "the read group's field '" + field + "' is not TAG:VALUE";
            return false;
        }
        from = next;
    }
    if (readGroupId(line).empty())
    {
        cause = "the read group has no ID field";
        return false;
    }
    return true;
}

std::string readGroupId(std::string const & line)
{
    // The tab in the search keeps an ID: inside another value, as in SM:ID:3, from being taken for
    // the field.
    size_t const at = line.find("\tID:");
    if (at == std::string::npos)
        return std::string();
    size_t const end = line.find('\t', at + 1);
    return line.substr(at + 4, end == std::string::npos ? end : end - at - 4);
}

SequenceRecord_s const * recordPastSamPositions(RecordTable_s const & records)
{
    for (SequenceRecord_s const & record : records.records)
        if (record.length > static_cast<uint64_t>(INT32_MAX))
            return &record;
    return nullptr;
}

MappingQuality_s mappingQualityOf(std::vector<Hit_s> const & hits)
{
    MappingQuality_s quality;
    // The strict comparison keeps the first of equal hits. hits[0] is read even without a
    // comparison, so the list must not be empty.
    for (size_t i = 0; i < hits.size(); ++i)
        if (hits[i].distance < hits[quality.primary].distance)
            quality.primary = i;
    quality.best = hits[quality.primary].distance;
    int next = -1;
    for (size_t i = 0; i < hits.size(); ++i)
    {
        if (hits[i].distance == quality.best)
            ++quality.bestCount;
        else if (next < 0 || hits[i].distance < next)
            next = hits[i].distance;
        // others may equal the best distance when hits tie, while next is always larger than it.
        if (i != quality.primary && (quality.others < 0 || hits[i].distance < quality.others))
            quality.others = hits[i].distance;
    }
    for (Hit_s const & hit : hits)
        quality.nextCount += next >= 0 && hit.distance == next ? 1 : 0;
    if (quality.bestCount > 1)
        quality.mapq = 0;
    else if (quality.nextCount == 0)
        quality.mapq = 60;
    else
    {
        int const gap = next - quality.best;
        // nextCount is at least 1 here, so the logarithm is defined. Distances 1, 3, 3 give gap 2,
        // crowd 4 and quality 36; gap 1 with 1000 next hits gives -10, raised to 1.
        int const crowd = static_cast<int>(std::ceil(10 * std::log10(static_cast<double>(quality.nextCount))));
        quality.mapq = static_cast<uint8_t>(std::clamp(20 * gap - crowd, 1, 60));
    }
    return quality;
}
