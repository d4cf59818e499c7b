#include "output/HitWriter.h"

#include "DegenerateLetters.h"
#include "Version.h"

#include <seqan/bam_io.h>

#include <algorithm>
#include <cctype>
#include <cmath>

using namespace seqan;

namespace {

// A read name as aligners write it: a trailing /1 or /2 (the mate) dropped.
std::string readName(std::string const & name)
{
    if (name.size() > 2 && name[name.size() - 2] == '/' && (name.back() == '1' || name.back() == '2'))
        return name.substr(0, name.size() - 2);
    return name;
}

}  // namespace

namespace {

// A read letter matches a reference letter only when it is the same base:
// degenerate letters and N differ, as SAM's NM and MD count them.
bool sameBase(char read, char reference)
{
    return read == reference && reference != 'N';
}

// A value for a SAM header field: tabs and line ends (a read group given
// with real tabs, say) would end the field or the line, so they are written
// \t and \n.
std::string headerValue(std::string const & text)
{
    std::string value;
    for (char c : text)
        value += c == '\t' ? std::string("\\t") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return value;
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
            if (op.operation == 'I')
                ++q;
            else if (op.operation == 'D')
            {
                if (n == 0)
                    md += std::to_string(matches) + '^';
                matches = 0;
                md += reference[r++];
            }
            else if (sameBase(read[q++], reference[r++]))
                ++matches;
            else
            {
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
    std::vector<CigarOp_s> & ops = piece.cigar;
    while (!ops.empty() && ops.front().operation != 'M')
    {
        if (ops.front().operation == 'I')
            piece.queryBegin += ops.front().count, piece.queryLength -= ops.front().count;
        else
            piece.referenceBegin += ops.front().count, piece.referenceLength -= ops.front().count;
        ops.erase(ops.begin());
    }
    while (!ops.empty() && ops.back().operation != 'M')
    {
        (ops.back().operation == 'I' ? piece.queryLength : piece.referenceLength) -= ops.back().count;
        ops.pop_back();
    }
}

}  // namespace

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
        int const crowd = static_cast<int>(std::ceil(10 * std::log10(static_cast<double>(quality.nextCount))));
        quality.mapq = static_cast<uint8_t>(std::clamp(20 * gap - crowd, 1, 60));
    }
    return quality;
}

struct HitWriter::Impl
{
    HitFormat format;
    std::ostream & out;
    RecordTable_s const & records;
    BamFileOut alignments;
    std::vector<int32_t> referenceIds;  // SAM reference of each record; empty records have none
    std::string line;

    Impl(HitFormat format_, std::ostream & out_, RecordTable_s const & records_)
        : format(format_), out(out_), records(records_)
    {
    }

    void writeTsv(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
    {
        for (Hit_s const & hit : hits)
        {
            line = pattern.name + '\t' + records.records[hit.record].name + '\t' + std::to_string(hit.start) + '\t' +
                   std::to_string(hit.end) + '\t' + hit.strand + '\t' + std::to_string(hit.distance) + '\t' +
                   hit.stretch + '\n';
            out << line;
        }
    }

    // Across a circular record's origin, one line per piece: the record's
    // end, then its start, so that every line lies within the record.
    void writeBed(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
    {
        for (Hit_s const & hit : hits)
        {
            SequenceRecord_s const & record = records.records[hit.record];
            for (auto const & piece : bedPieces(hit.start, hit.end, record.length))
                if (piece.second > piece.first)
                    writeBedLine(record.name, piece.first, piece.second, pattern.name, hit);
        }
    }

    void writeBedLine(std::string const & record, uint64_t start, uint64_t end, std::string const & name,
                      Hit_s const & hit)
    {
        line = record + '\t' + std::to_string(start) + '\t' + std::to_string(end) + '\t' + name + '\t' +
               std::to_string(hit.distance) + '\t' + hit.strand + '\n';
        out << line;
    }

    void openAlignments(std::string const & programLine, std::string const & readGroup)
    {
        if (format == HitFormat::Sam)
            open(alignments, out, Sam());
        else
            open(alignments, out, Bam());
        BamHeader header;
        BamHeaderRecord first;
        first.type = BAM_HEADER_FIRST;
        appendValue(first.tags, Pair<CharString>("VN", "1.6"));
        appendValue(first.tags, Pair<CharString>("SO", "unsorted"));
        appendValue(header, first);
        for (SequenceRecord_s const & record : records.records)
        {
            referenceIds.push_back(record.length == 0 ? BamAlignmentRecord::INVALID_REFID
                                                      : static_cast<int32_t>(length(contigNames(context(alignments)))));
            if (record.length == 0)  // SAM references have at least one letter
                continue;
            appendName(contigNamesCache(context(alignments)), record.name);
            appendValue(contigLengths(context(alignments)), record.length);
            BamHeaderRecord reference;
            reference.type = BAM_HEADER_REFERENCE;
            appendValue(reference.tags, Pair<CharString>("SN", record.name));
            appendValue(reference.tags, Pair<CharString>("LN", std::to_string(record.length)));
            appendValue(header, reference);
        }
        BamHeaderRecord program;
        program.type = BAM_HEADER_PROGRAM;
        appendValue(program.tags, Pair<CharString>("ID", "vantu-find"));
        appendValue(program.tags, Pair<CharString>("PN", "vantu-find"));
        appendValue(program.tags, Pair<CharString>("VN", VANTU_VERSION));
        appendValue(program.tags, Pair<CharString>("CL", headerValue(programLine)));
        appendValue(header, program);
        if (!readGroup.empty())
        {
            BamHeaderRecord group;
            group.type = BAM_HEADER_READ_GROUP;
            // "@RG\tID:x\tSM:y": every field after the first tab, split at its colon.
            for (size_t from = readGroup.find('\t'); from != std::string::npos;)
            {
                size_t const next = readGroup.find('\t', from + 1);
                std::string const field = readGroup.substr(from + 1, next == std::string::npos ? next : next - from - 1);
                appendValue(group.tags, Pair<CharString>(field.substr(0, 2), field.substr(3)));
                from = next;
            }
            appendValue(header, group);
        }
        writeHeader(alignments, header);
    }

    void writeAlignments(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
    {
        BamAlignmentRecord record;
        record.qName = readName(pattern.name);
        if (hits.empty())
        {
            record.flag = BAM_FLAG_UNMAPPED;
            record.mapQ = 0;
            record.seq = pattern.letters;
            record.qual = pattern.qualities;
            setReadGroup(record);
            writeRecord(alignments, record);
            return;
        }
        std::string const reverseComplemented = reverseComplementLetters(pattern.letters);
        std::string const reversedQualities(pattern.qualities.rbegin(), pattern.qualities.rend());
        MappingQuality_s const quality = mappingQualityOf(hits);
        for (size_t i = 0; i < hits.size(); ++i)
        {
            Hit_s const & hit = hits[i];
            bool const primary = i == quality.primary;
            bool const minus = hit.strand == '-';
            std::string const & seq = minus ? reverseComplemented : pattern.letters;
            std::string const reference = minus ? reverseComplementLetters(hit.stretch) : hit.stretch;
            Placed_s placed{hit, seq, reference, static_cast<uint16_t>(minus ? BAM_FLAG_RC : 0),
                            static_cast<uint8_t>(primary ? quality.mapq : 0)};
            placed.flag |= primary ? 0 : BAM_FLAG_SECONDARY;
            record.seq = seq;
            record.qual = minus ? reversedQualities : pattern.qualities;
            uint64_t const recordLength = records.records[hit.record].length;
            std::vector<AlignmentPiece_s> pieces;
            if (hit.end > recordLength)
                pieces = cutAlignment(hit.cigar, recordLength - hit.start);
            else
                pieces.push_back(AlignmentPiece_s{hit.cigar, 0, hit.end - hit.start, 0, seq.size()});
            for (size_t p = 0; p < pieces.size(); ++p)
            {
                record.flag = placed.flag | (p > 0 ? BAM_FLAG_SUPPLEMENTARY : 0);
                placeRecord(record, placed, pieces[p]);
                BamTagsDict tags(record.tags);
                if (pieces.size() > 1)
                    setTagValue(tags, "SA", otherPieces(placed, pieces, p).c_str(), 'Z');
                setTagValue(tags, "AS", -static_cast<int32_t>(hit.distance), 'i');
                if (quality.others >= 0)
                    setTagValue(tags, "XS", -static_cast<int32_t>(primary ? quality.others : quality.best), 'i');
                setTagValue(tags, "X0", static_cast<int32_t>(quality.bestCount), 'i');
                setTagValue(tags, "X1", static_cast<int32_t>(quality.nextCount), 'i');
                setTagValue(tags, "YD", static_cast<int32_t>(hit.distance), 'i');
                setReadGroup(record);
                writeRecord(alignments, record);
            }
        }
    }

private:
    // A hit as SAM writes it, before it is cut at an origin.
    struct Placed_s
    {
        Hit_s const & hit;
        std::string const & seq;
        std::string reference;  // the stretch on the forward strand
        uint16_t flag;
        uint8_t mapq;
    };

    void setReadGroup(BamAlignmentRecord & record) const
    {
        if (!readGroupId.empty())
        {
            BamTagsDict tags(record.tags);
            setTagValue(tags, "RG", readGroupId.c_str(), 'Z');
        }
    }

    // A piece's CIGAR, the read letters outside it soft-clipped.
    static std::vector<CigarOp_s> clippedCigar(AlignmentPiece_s const & piece, size_t queryLength)
    {
        std::vector<CigarOp_s> cigar;
        if (piece.queryBegin > 0)
            cigar.push_back(CigarOp_s{'S', static_cast<uint32_t>(piece.queryBegin)});
        cigar.insert(cigar.end(), piece.cigar.begin(), piece.cigar.end());
        if (piece.queryBegin + piece.queryLength < queryLength)
            cigar.push_back(CigarOp_s{'S', static_cast<uint32_t>(queryLength - piece.queryBegin - piece.queryLength)});
        return cigar;
    }

    // The reference letters of a piece, and the read letters it aligns.
    static std::pair<std::string, std::string> pieceLetters(Placed_s const & placed, AlignmentPiece_s const & piece)
    {
        return {placed.reference.substr(piece.referenceBegin, piece.referenceLength),
                placed.seq.substr(piece.queryBegin, piece.queryLength)};
    }

    // Where a piece starts on its record, 0-based.
    uint64_t pieceStart(Placed_s const & placed, AlignmentPiece_s const & piece) const
    {
        return (placed.hit.start + piece.referenceBegin) % records.records[placed.hit.record].length;
    }

    // Position, CIGAR, NM and MD of one piece; the tags start anew.
    void placeRecord(BamAlignmentRecord & record, Placed_s const & placed, AlignmentPiece_s const & piece) const
    {
        record.rID = referenceIds[placed.hit.record];
        record.beginPos = static_cast<int32_t>(pieceStart(placed, piece));
        record.mapQ = placed.mapq;
        clear(record.cigar);
        for (CigarOp_s const & op : clippedCigar(piece, placed.seq.size()))
            appendValue(record.cigar, CigarElement<>(op.operation, op.count));
        clear(record.tags);
        BamTagsDict tags(record.tags);
        auto const letters = pieceLetters(placed, piece);
        setTagValue(tags, "NM", static_cast<int32_t>(literalDifferences(piece.cigar, letters.first, letters.second)),
                    'i');
        setTagValue(tags, "MD", mismatchString(piece.cigar, letters.first, letters.second).c_str(), 'Z');
    }

    // SAM's SA tag of a piece: every other piece of its alignment.
    std::string otherPieces(Placed_s const & placed, std::vector<AlignmentPiece_s> const & pieces, size_t self) const
    {
        std::string text;
        for (size_t p = 0; p < pieces.size(); ++p)
        {
            if (p == self)
                continue;
            AlignmentPiece_s const & piece = pieces[p];
            auto const letters = pieceLetters(placed, piece);
            text += records.records[placed.hit.record].name + ',' + std::to_string(pieceStart(placed, piece) + 1) +
                    ',' + placed.hit.strand + ',' + cigarText(clippedCigar(piece, placed.seq.size())) + ',' +
                    std::to_string(placed.mapq) + ',' +
                    std::to_string(literalDifferences(piece.cigar, letters.first, letters.second)) + ';';
        }
        return text;
    }

public:
    std::string readGroupId;  // ID of the read group, if one is named
};

HitWriter::HitWriter(HitFormat format, std::ostream & out, RecordTable_s const & records,
                     std::string const & programLine, std::string const & readGroup)
    : impl_(new Impl(format, out, records)), programLine_(programLine), readGroup_(readGroup)
{
    impl_->readGroupId = readGroupId(readGroup);
}

HitWriter::~HitWriter() = default;

// The header goes out with the first results, so that a run refused before
// any pattern was searched writes nothing at all.
void HitWriter::writeHeaderOnce()
{
    if (headerWritten_)
        return;
    headerWritten_ = true;
    if (impl_->format == HitFormat::Tsv)
        impl_->out << "#pattern\trecord\tstart\tend\tstrand\tdistance\tstretch\n";
    else if (impl_->format == HitFormat::Sam || impl_->format == HitFormat::Bam)
        impl_->openAlignments(programLine_, readGroup_);
}

void HitWriter::write(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
{
    writeHeaderOnce();
    switch (impl_->format)
    {
    case HitFormat::Tsv: impl_->writeTsv(pattern, hits); break;
    case HitFormat::Bed: impl_->writeBed(pattern, hits); break;
    default: impl_->writeAlignments(pattern, hits); break;
    }
}

bool HitWriter::finish()
{
    writeHeaderOnce();
    if (impl_->format == HitFormat::Sam || impl_->format == HitFormat::Bam)
        close(impl_->alignments);
    impl_->out.flush();
    return static_cast<bool>(impl_->out);
}
