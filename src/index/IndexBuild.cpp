#include "index/IndexBuild.h"
#include "index/IndexFileIo.h"

#include <divsufsort.h>
#include <divsufsort64.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <new>

#include "index/BlockwiseSuffixSort.h"
#include "index/BothWays.h"
#include "index/IndexOpening.h"
#include "SearchCancel.h"

using namespace seqan;
namespace fs = std::filesystem;

namespace {

typedef Fibre<TSavedIndex, FibreSA>::Type TCompressedSA;
// The transform, one byte a row, while the blocks are sorted.
char const TRANSFORM_SUFFIX[] = ".bwt";

// What any run holds besides the text's own structures.
uint64_t const FIXED_BYTES = uint64_t(64) << 20;
uint64_t const SMALLEST_BLOCK = 1 << 16;

// Bytes held while the blocks are sorted, the blocks aside: the packed text
// (2 bits a letter), the sampled positions' marks with their ranks (2 bits),
// the sample's ranks.
uint64_t blockwiseSortBytes(uint64_t n)
{
    return FIXED_BYTES + suffixSortFixedBytes() + n / 4 + n / 4 + coverSampleBytes(n);
}

// The most any other step holds: the LF tables, made from the transform
// (1 byte a letter) one after the other, the searched one 1 byte a letter;
// the text as read (up to half as much again as its letters, by growth);
// the ranking of the sample beside the packed text.
uint64_t blockwiseOtherStepsBytes(uint64_t n)
{
    return FIXED_BYTES + std::max({n + n + n / 8, n + n / 2, n / 4 + coverSampleRankingBytes(n)});
}

uint64_t wholeSuffixArrayBytesPerLetter(uint64_t n)
{
    // text, suffix array, transform, compressed suffix array, both LF tables
    return n < static_cast<uint64_t>(std::numeric_limits<saidx_t>::max()) ? 9 : 13;
}

// Bytes of the sampled positions beyond those of the default rate.
uint64_t denserSampleBytes(uint64_t n, unsigned sampleEvery)
{
    return 8 * (n / sampleEvery - n / DEFAULT_SAMPLE_EVERY);
}

// The long loops over suffix-array rows check for a cancel this often.
uint64_t const ROWS_BETWEEN_CHECKS = uint64_t(1) << 20;

void report(IndexBuildSettings_s const & settings, std::string const & what)
{
    cancelCheck();
    if (settings.stage)
        settings.stage(what);
}

bool saveText(String<Dna> const & text, std::string const & base)
{
    return save(text, (base + ".txt").c_str());
}

// Both LF tables from the transform (one letter per suffix-array row, the
// first row's the text's last letter), as SeqAn's createLF makes the saved
// one; each is written and released before the next is made.
bool writeLFTables(String<Dna> & bwt, uint64_t sentinelRow, std::array<uint64_t, 4> const & letterCounts,
                   std::string const & base, IndexBuildSettings_s const & settings)
{
    report(settings, "building the LF tables");
    TSavedLF saved;
    resize(saved.sums, 5, Exact());
    saved.sums[0] = 0;
    for (unsigned c = 0; c < 4; ++c)
        saved.sums[c + 1] = saved.sums[c] + letterCounts[c];
    _setSentinelSubstitute(saved);
    saved.sentinels = sentinelRow;
    bwt[sentinelRow] = saved.sentinelSubstitute;
    createRankDictionary(saved.bwt, bwt);
    for (size_t i = 0; i < length(saved.sums); ++i)
        saved.sums[i] += 1;  // the one sentinel of a single text
    if (!save(saved, (base + ".lf").c_str()))
        return false;
    clear(saved.bwt);
    TSearchLF search;
    searchLFFrom(search, saved, bwt);
    clear(bwt);
    shrinkToFit(bwt);
    return save(search, (base + SEARCH_LF_SUFFIX).c_str());
}

std::array<uint64_t, 4> letterCountsOf(String<Dna> const & text)
{
    std::array<uint64_t, 4> counts{};
    for (Dna const c : text)
        ++counts[ordValue(c)];
    return counts;
}

// The compressed suffix array as SeqAn's createCompressedSa makes it, at the
// rate given: row 0 (the empty suffix) unmarked, row r the suffix of
// suffixArray[r - 1], marked with its position where that is a multiple of
// the rate.
template <typename TSuffix>
bool saveSampledSuffixArray(String<TSuffix> const & suffixArray, std::string const & base, unsigned sampleEvery)
{
    uint64_t const n = length(suffixArray);
    TCompressedSA compressedSA;
    resize(compressedSA, n + 1, Exact());
    auto & sparse = getFibre(compressedSA, FibreSparseString());
    auto & indicators = getFibre(sparse, FibreIndicators());
    auto & values = getFibre(sparse, FibreValues());
    reserve(values, n / sampleEvery + 1, Exact());
    setValue(indicators, 0, false);
    for (uint64_t row = 1; row <= n; ++row)
    {
        if (row % ROWS_BETWEEN_CHECKS == 0)
            cancelCheck();
        uint64_t const pos = suffixArray[row - 1];
        bool const isSample = pos % sampleEvery == 0;
        setValue(indicators, row, isSample);
        if (isSample)
            appendValue(values, pos);
    }
    updateRanks(indicators);
    return save(compressedSA, (base + ".sa").c_str());
}

// The build as it has always been: libdivsufsort sorts the suffixes in
// memory; the compressed suffix array and the transform are made from the
// suffix array as SeqAn makes them, which is then released before the LF tables.
template <typename TSuffix, typename TSortIndex, typename TSort>
bool writeWithWholeSuffixArray(String<Dna> & text, std::string const & base, IndexBuildSettings_s const & settings,
                               TSort sortSuffixes)
{
    uint64_t const n = length(text);
    report(settings, "sorting the suffixes");
    String<TSuffix> suffixArray;
    resize(suffixArray, n, Exact());
    if (sortSuffixes(reinterpret_cast<sauchar_t const *>(begin(text, Standard())),
                     reinterpret_cast<TSortIndex *>(begin(suffixArray, Standard())), static_cast<TSortIndex>(n)) != 0)
        throw std::bad_alloc();
    report(settings, "writing the text and the suffix array");
    if (!saveText(text, base))
        return false;
    if (!saveSampledSuffixArray(suffixArray, base, settings.sampleEvery))
        return false;
    // Row 0 is the empty suffix's; the sentinel's row is set with the LF tables.
    String<Dna> bwt;
    resize(bwt, n + 1, Exact());
    bwt[0] = back(text);
    uint64_t sentinelRow = 0;
    for (uint64_t row = 1; row <= n; ++row)
    {
        if (row % ROWS_BETWEEN_CHECKS == 0)
            cancelCheck();
        uint64_t const pos = suffixArray[row - 1];
        if (pos == 0)
            sentinelRow = row;
        else
            bwt[row] = text[pos - 1];
    }
    clear(suffixArray);
    shrinkToFit(suffixArray);
    return writeLFTables(bwt, sentinelRow, letterCountsOf(text), base, settings);
}

// Appends fixed-size values to a file through a large buffer.
class ValueFile
{
public:
    explicit ValueFile(std::string const & path) : file_(std::fopen(path.c_str(), "wb")) { buffer_.reserve(1 << 22); }
    ~ValueFile()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    template <typename TValue>
    void append(TValue value)
    {
        char const * bytes = reinterpret_cast<char const *>(&value);
        buffer_.insert(buffer_.end(), bytes, bytes + sizeof value);
        if (buffer_.size() >= (1 << 22))
            flush();
    }
    // True when every value reached the file; else errno tells the first failure.
    bool close()
    {
        flush();
        if (file_ == nullptr)
            error_ = error_ != 0 ? error_ : EBADF;
        else if (std::fclose(file_) != 0 && error_ == 0)
            error_ = errno != 0 ? errno : EIO;
        file_ = nullptr;
        errno = error_;
        return error_ == 0;
    }

private:
    void flush()
    {
        if (file_ != nullptr && !buffer_.empty() && error_ == 0 &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            error_ = errno != 0 ? errno : EIO;
        buffer_.clear();
    }
    std::FILE * file_;
    std::vector<char> buffer_;
    int error_ = 0;
};

bool readTransform(String<Dna> & bwt, std::string const & path, uint64_t rows)
{
    resize(bwt, rows, Exact());
    std::FILE * file = std::fopen(path.c_str(), "rb");
    bool const ok =
        file != nullptr && std::fread(begin(bwt, Standard()), 1, rows, file) == rows && std::fgetc(file) == EOF;
    if (file != nullptr)
        std::fclose(file);
    std::remove(path.c_str());
    return ok;
}

// Block by block: the suffixes come sorted in order, and each one's row of
// the transform and of the sampled positions goes to a file as it comes, so
// that neither is held while the blocks are sorted.
bool writeBlockwise(String<Dna> & text, std::string const & base, IndexBuildSettings_s const & settings,
                    uint64_t blockSuffixes)
{
    uint64_t const n = length(text);
    report(settings, "writing the text");
    if (!saveText(text, base))
        return false;
    std::array<uint64_t, 4> const letterCounts = letterCountsOf(text);
    Dna const lastLetter = back(text);
    PackedText_s packed;
    packText(packed, reinterpret_cast<uint8_t const *>(begin(text, Standard())), n);
    clear(text);
    shrinkToFit(text);
    report(settings, "ranking a sample of the suffixes");
    CoverSample_s sample;
    rankCoverSample(packed, sample);

    std::string const transformPath = buildTemporaryPath(base, settings);
    ValueFile transform(transformPath);
    ValueFile samples(base + ".sa.val");
    transform.append(static_cast<uint8_t>(ordValue(lastLetter)));
    TCompressedSA compressedSA;
    resize(compressedSA, n + 1, Exact());
    auto & sparse = getFibre(compressedSA, FibreSparseString());
    auto & indicators = getFibre(sparse, FibreIndicators());
    setValue(indicators, 0, false);
    uint64_t row = 1;
    uint64_t sentinelRow = 0;
    auto letterBefore = [&](uint64_t pos) {
        return static_cast<uint8_t>(packed.words[(pos - 1) / 32] >> (62 - 2 * ((pos - 1) % 32)) & 3);
    };

    report(settings, "sorting the suffixes");
    SuffixSortSettings_s sortSettings;
    sortSettings.blockSuffixes = blockSuffixes;
    sortSettings.threads = settings.threads;
    sortSettings.progress = settings.sorted;
    sortSettings.cancel = settings.cancel;
    sortSuffixesInBlocks(packed, sample, sortSettings, [&](SortedSuffix_s const * suffixes, size_t count) {
        for (size_t i = 0; i < count; ++i, ++row)
        {
            uint64_t const pos = suffixes[i].pos;
            if (pos == 0)
                sentinelRow = row;
            // The sentinel's row is set when the LF tables are made.
            transform.append(pos == 0 ? uint8_t(0) : letterBefore(pos));
            bool const isSample = pos % settings.sampleEvery == 0;
            setValue(indicators, row, isSample);
            if (isSample)
                samples.append(static_cast<Value<Fibre<decltype(sparse), FibreValues>::Type>::Type>(pos));
        }
    });
    if (row != n + 1)
        throw std::logic_error("the block sort lost suffixes");
    packed.words = std::vector<uint64_t>();
    sample.ranks = std::vector<uint32_t>();
    bool const samplesWritten = samples.close();
    int const samplesError = errno;
    if (!transform.close())
        return false;
    if (!samplesWritten)
    {
        errno = samplesError;
        return false;
    }
    updateRanks(indicators);
    report(settings, "writing the suffix array");
    // As SeqAn saves a compressed suffix array, the values written above.
    if (!save(length(sparse), (base + ".sa.len").c_str()) || !save(indicators, (base + ".sa.ind").c_str()))
        return false;
    clear(indicators);
    String<Dna> bwt;
    if (!readTransform(bwt, transformPath, n + 1))
        return false;
    return writeLFTables(bwt, sentinelRow, letterCounts, base, settings);
}

uint64_t blockSuffixesWithin(uint64_t n, IndexBuildSettings_s const & settings)
{
    if (settings.blockSuffixes != 0)
        return settings.blockSuffixes;
    uint64_t const held = blockwiseSortBytes(n);
    // A twentieth kept back for the allocator's own overhead.
    uint64_t const spare = settings.memoryBytes > held ? (settings.memoryBytes - held) / 20 * 19 : 0;
    uint64_t const threads = std::max(1u, settings.threads);
    return std::max(SMALLEST_BLOCK, spare / suffixSortBlockBytes(1) / threads);
}

}  // namespace

std::string buildTemporaryPath(std::string const & base, IndexBuildSettings_s const & settings)
{
    if (settings.temporaryFolder.empty())
        return base + TRANSFORM_SUFFIX;
    return settings.temporaryFolder + "/" + base.substr(base.find_last_of('/') + 1) + TRANSFORM_SUFFIX;
}

uint64_t wholeSuffixArrayBuildBytes(uint64_t n, unsigned sampleEvery)
{
    return FIXED_BYTES + wholeSuffixArrayBytesPerLetter(n) * n + denserSampleBytes(n, sampleEvery);
}

uint64_t smallestBlockwiseBuildBytes(uint64_t n)
{
    return std::max(blockwiseSortBytes(n) + suffixSortBlockBytes(std::min(n, SMALLEST_BLOCK)),
                    blockwiseOtherStepsBytes(n));
}

bool buildsBlockwise(uint64_t n, IndexBuildSettings_s const & settings)
{
    return settings.blockSuffixes != 0 ||
           wholeSuffixArrayBuildBytes(n, settings.sampleEvery) > settings.memoryBytes;
}

// The index of the text as it stands.
static bool writeForwardFiles(String<Dna> & text, std::string const & base, IndexBuildSettings_s const & settings)
{
    if (!isSampleRate(settings.sampleEvery))
        throw std::invalid_argument("no such sample rate");
    uint64_t const n = length(text);
    if (buildsBlockwise(n, settings))
        return writeBlockwise(text, base, settings, blockSuffixesWithin(n, settings));
    if (n < static_cast<uint64_t>(std::numeric_limits<saidx_t>::max()))
        return writeWithWholeSuffixArray<uint32_t, saidx_t>(text, base, settings, divsufsort);
    return writeWithWholeSuffixArray<uint64_t, saidx64_t>(text, base, settings, divsufsort64);
}

namespace {

// The LF table of the text read backward: the text as written is read
// again, reversed and indexed under a scratch base, of which only the
// searched LF table is kept.
bool writeReverseLF(std::string const & base, IndexBuildSettings_s const & settings)
{
    report(settings, "indexing the text read backward");
    String<Dna> text;
    if (!open(text, (base + ".txt").c_str(), OPEN_RDONLY))
        return false;
    reverse(text);
    std::string const scratch = base + ".rev-build";
    IndexBuildSettings_s backward = settings;
    backward.withReverse = false;
    backward.sampleEvery = DEFAULT_SAMPLE_EVERY;
    bool written = writeForwardFiles(text, scratch, backward);
    fs::path const scratchPath(scratch);
    fs::path const folder = scratchPath.has_parent_path() ? scratchPath.parent_path() : fs::path(".");
    std::string const name = scratchPath.filename().string();
    std::string const kept = std::string(SEARCH_LF_SUFFIX) + ".";
    std::error_code ec;
    std::vector<fs::path> made;
    for (auto const & entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(name + ".", 0) == 0)
            made.push_back(entry.path());
    for (fs::path const & file : made)
    {
        std::string const suffix = file.filename().string().substr(name.size());
        if (written && suffix.rfind(kept, 0) == 0)
        {
            fs::rename(file, base + REVERSE_LF_SUFFIX + suffix.substr(kept.size() - 1), ec);
            written = written && !ec;
        }
        else
        {
            fs::remove(file, ec);
        }
    }
    return written;
}

}  // namespace

bool writeIndexFiles(String<Dna> & text, std::string const & base, IndexBuildSettings_s const & settings)
{
    return writeForwardFiles(text, base, settings) && (!settings.withReverse || writeReverseLF(base, settings));
}
