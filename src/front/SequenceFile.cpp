#include "front/SequenceFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <vector>

#include <zlib.h>

#include <seqan/seq_io.h>

#include "SearchCancel.h"

using namespace seqan;

namespace {

bool isDirectory(char const * path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(char const * path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool isEmptyFile(std::ifstream & stream)
{
    return stream.peek() == std::ifstream::traits_type::eof();
}

bool startsLikeGzip(char const * path)
{
    std::ifstream stream(path, std::ios::binary);
    char magic[2] = {0, 0};
    stream.read(magic, 2);
    return stream.gcount() == 2 && static_cast<unsigned char>(magic[0]) == 0x1f &&
           static_cast<unsigned char>(magic[1]) == 0x8b;
}

// The stream reader takes a gzip file cut short for a shorter file; zlib
// tells the difference when the whole file is inflated.
bool gzipIsComplete(char const * path)
{
    gzFile gz = gzopen(path, "rb");
    if (gz == nullptr)
        return false;
    std::vector<char> buffer(1 << 16);
    int got;
    while ((got = gzread(gz, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
    {
    }
    int error = Z_OK;
    gzerror(gz, &error);
    gzclose(gz);
    return got == 0 && error == Z_OK;
}

int const NO_CONTENT = -1;

// First byte of the (decompressed) content that is not white space, or NO_CONTENT.
template <typename TIterator>
int firstSignificantCharacter(TIterator & it)
{
    for (; !atEnd(it); ++it)
        if (!std::isspace(static_cast<unsigned char>(*it)))
            return static_cast<unsigned char>(*it);
    return NO_CONTENT;
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// A header may hold any text but control characters (tabs aside); letters
// and qualities are printable ASCII. Line ends are read apart.
bool unreadableInHeader(unsigned char c)
{
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

bool unreadableInLetters(unsigned char c)
{
    return (c < 0x20 && c != '\t') || c >= 0x7f;
}

// Reads FASTA and FASTQ records one character at a time, as SeqAn's record
// reader splits them (the same identifiers and letters for any file it
// reads), and checks every byte on the way, and each string's length
// before it grows past the limit.
template <typename TIterator>
class RecordReader
{
public:
    RecordReader(TIterator & it, uint64_t maxLength, SequenceFileReport_s & report)
        : it_(it), maxLength_(maxLength), report_(report)
    {
    }

    bool atEnd() const { return seqan::atEnd(it_); }

    SequenceFileStatus readFasta(String<char> & id, String<char> & letters)
    {
        clear(id);
        clear(letters);
        if (!atLineStart_ && !atEnd() && *it_ == '>' && report_.recordsInsideLines++ == 0)
        {
            report_.firstInsideLine = report_.line;
            report_.firstInsideRecord = report_.records;
        }
        skipPast('>');
        SequenceFileStatus status = readLine(id, unreadableInHeader);
        if (status == SequenceFileStatus::Ok)
            status = readLettersUntil(letters, '>', std::numeric_limits<uint64_t>::max());
        return status;
    }

    SequenceFileStatus readFastq(String<char> & id, String<char> & letters, String<char> & qualities)
    {
        clear(id);
        clear(letters);
        clear(qualities);
        skipPast('@');
        SequenceFileStatus status = readLine(id, unreadableInHeader);
        if (status == SequenceFileStatus::Ok)
            status = readLettersUntil(letters, '+', std::numeric_limits<uint64_t>::max());
        if (status != SequenceFileStatus::Ok)
            return status;
        if (atEnd() || *it_ != '+')
            return SequenceFileStatus::ReadFailed;
        skipLine();  // the '+' line, which may repeat the identifier
        status = readLettersUntil(qualities, NO_STOP, length(letters));
        if (status != SequenceFileStatus::Ok)
            return status;
        while (!atEnd() && (isLineEnd(*it_) || *it_ == ' ' || *it_ == '\t'))
            advance();
        // The next record follows at once; a longer quality string does not.
        if (length(qualities) != length(letters) || (!atEnd() && *it_ != '@'))
            return SequenceFileStatus::ReadFailed;
        return SequenceFileStatus::Ok;
    }

private:
    void advance()
    {
        if (*it_ == '\n')
            ++report_.line;
        ++it_;
    }

    void skipLineEnd()
    {
        if (!atEnd() && *it_ == '\r')
            advance();
        if (!atEnd() && *it_ == '\n')
            advance();
    }

    void skipLine()
    {
        while (!atEnd() && !isLineEnd(*it_))
            advance();
        skipLineEnd();
    }

    void skipPast(char mark)
    {
        while (!atEnd() && *it_ != mark)
            advance();
        if (!atEnd())
            advance();
    }

    SequenceFileStatus refuse(unsigned char c)
    {
        report_.byte = c;
        return SequenceFileStatus::UnreadableByte;
    }

    SequenceFileStatus readLine(String<char> & line, bool (*unreadable)(unsigned char))
    {
        for (; !atEnd() && !isLineEnd(*it_); advance())
        {
            unsigned char const c = *it_;
            if (unreadable(c))
                return refuse(c);
            if (length(line) >= maxLength_)
                return SequenceFileStatus::RecordTooLong;
            appendValue(line, c);
        }
        skipLineEnd();
        atLineStart_ = true;
        return SequenceFileStatus::Ok;
    }

    // Letters up to the stop mark (not taken) or up to count of them; line
    // ends are skipped. The bytes come a buffered chunk at a time, and each
    // run of letters between line ends is appended at once.
    static int const NO_STOP = -1;
    SequenceFileStatus readLettersUntil(String<char> & letters, int stop, uint64_t count)
    {
        auto const isLetter = [stop](unsigned char c) { return c != stop && !unreadableInLetters(c); };
        CancelPoll poll;
        while (!atEnd() && length(letters) < count)
        {
            poll.step();
            Range<char *> chunk;
            getChunk(chunk, it_, Input());
            char const * byte = chunk.begin;
            bool stopped = false;
            while (byte != chunk.end && length(letters) < count)
            {
                char const * const run = byte;
                uint64_t const room = count - length(letters);
                while (byte != chunk.end && static_cast<uint64_t>(byte - run) < room &&
                       isLetter(static_cast<unsigned char>(*byte)))
                    ++byte;
                if (length(letters) + static_cast<uint64_t>(byte - run) > maxLength_)
                    return SequenceFileStatus::RecordTooLong;
                size_t const before = length(letters);
                resize(letters, before + (byte - run));
                std::copy(run, byte, begin(letters, Standard()) + before);
                if (byte != run)
                    atLineStart_ = false;
                if (byte == chunk.end || length(letters) >= count)
                    break;
                unsigned char const c = *byte;
                stopped = c == stop;
                if (stopped)
                    break;
                if (!isLineEnd(c))
                    return refuse(c);
                report_.line += c == '\n';
                atLineStart_ = true;
                ++byte;
            }
            advanceChunk(it_, byte - chunk.begin);
            if (stopped)
                break;
        }
        return SequenceFileStatus::Ok;
    }

    TIterator & it_;
    uint64_t const maxLength_;
    SequenceFileReport_s & report_;
    bool atLineStart_ = true;  // no letter read since the last line end (or the header)
};

// Hands on the bytes of another stream buffer, counting them: how much of
// a file the reader has taken, compressed or not. The count is atomic, as
// the decompression of a block-compressed file may read on threads.
class CountingBuffer : public std::streambuf
{
public:
    explicit CountingBuffer(std::streambuf * source) : source_(source) {}

    uint64_t count() const { return count_.load(std::memory_order_relaxed); }

protected:
    int_type underflow() override
    {
        std::streamsize const got = source_->sgetn(buffer_, sizeof buffer_);
        if (got <= 0)
            return traits_type::eof();
        count_.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    std::streambuf * const source_;
    std::atomic<uint64_t> count_{0};
    char buffer_[1 << 16];
};

}  // namespace

SequenceFileStatus readSequenceFile(char const * path,
                                    std::function<void(String<char> &, String<char> &)> const & onRecord,
                                    uint64_t maxRecordLength, SequenceFileReport_s * report)
{
    return readSequenceFile(
        path, [&](String<char> & id, String<char> & letters, String<char> &) { onRecord(id, letters); },
        maxRecordLength, report);
}

SequenceFileStatus readSequenceFile(
    char const * path, std::function<void(String<char> &, String<char> &, String<char> &)> const & onRecord,
    uint64_t maxRecordLength, SequenceFileReport_s * report)
{
    SequenceFileReport_s ownReport;
    SequenceFileReport_s & progress = report != nullptr ? *report : ownReport;
    progress = SequenceFileReport_s();
    if (isDirectory(path))
        return SequenceFileStatus::OpenFailed;
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open())
        return SequenceFileStatus::OpenFailed;
    if (isEmptyFile(stream))
        return SequenceFileStatus::Ok;
    // A pipe can be read once only: its gzip stream is not checked ahead.
    if (isRegularFile(path) && startsLikeGzip(path) && !gzipIsComplete(path))
        return SequenceFileStatus::TruncatedGzip;

    // Opening from the stream detects compression and format by content.
    CountingBuffer counted(stream.rdbuf());
    std::istream countedStream(&counted);
    SeqFileIn file;
    if (!open(file, countedStream))
        return SequenceFileStatus::OpenFailed;
    int const first = firstSignificantCharacter(file.iter);
    if (first == NO_CONTENT)
        return SequenceFileStatus::Ok;
    // Anything else is not a FASTA or FASTQ file, though the reader would take it.
    if (first != '>' && first != '@')
        return SequenceFileStatus::NotSequenceFile;
    bool const fastq = first == '@';

    String<char> id, letters, qualities;
    RecordReader<decltype(file.iter)> reader(file.iter, maxRecordLength, progress);
    try
    {
        while (!reader.atEnd())
        {
            ++progress.records;
            SequenceFileStatus const status =
                fastq ? reader.readFastq(id, letters, qualities) : reader.readFasta(id, letters);
            if (status != SequenceFileStatus::Ok)
                return status;
            progress.bytesRead = counted.count();
            onRecord(id, letters, qualities);
        }
    }
    catch (std::ios_base::failure const &)  // a read error of the stream
    {
        return SequenceFileStatus::ReadFailed;
    }
    return SequenceFileStatus::Ok;
}

std::string recordsInsideLinesWarning(SequenceFileReport_s const & report, std::string const & file)
{
    if (report.recordsInsideLines == 0)
        return "";
    std::string warning = "line " + std::to_string(report.firstInsideLine) + " of " + file +
                          ": a '>' inside a sequence line starts record " + std::to_string(report.firstInsideRecord);
    if (report.recordsInsideLines > 1)
        warning += " (and " + std::to_string(report.recordsInsideLines - 1) + " more)";
    return warning + ", read as a record of its own: were files without a final line end joined?";
}

std::string unreadableByteCause(SequenceFileReport_s const & report)
{
    char byte[8];
    std::snprintf(byte, sizeof(byte), "0x%02x", report.byte & 0xff);
    return std::string("byte ") + byte + " on line " + std::to_string(report.line) + " is not FASTA or FASTQ text";
}

std::string sequenceFileFailure(SequenceFileStatus status, SequenceFileReport_s const & report, std::string const & file,
                                char const * path)
{
    std::string const record = "record " + std::to_string(report.records) + " of " + file;
    switch (status)
    {
    case SequenceFileStatus::OpenFailed:
    {
        if (isDirectory(path))
            return "cannot open " + file + ": it is a folder";
        std::ifstream probe(path);
        return "cannot open " + file + ": " + (probe ? std::string("it cannot be read") : std::strerror(errno));
    }
    case SequenceFileStatus::NotSequenceFile: return file + " is not FASTA or FASTQ (plain or gzip-compressed)";
    case SequenceFileStatus::TruncatedGzip: return file + " is a gzip file cut short";
    case SequenceFileStatus::ReadFailed:
        return record + " cannot be read (a FASTQ quality line that does not match its sequence, or a broken record)";
    case SequenceFileStatus::UnreadableByte: return record + " cannot be read: " + unreadableByteCause(report);
    case SequenceFileStatus::RecordTooLong: return record + " is longer than the limit";
    case SequenceFileStatus::Ok: break;
    }
    return file + " was read";
}

