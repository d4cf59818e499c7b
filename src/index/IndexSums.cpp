#include "index/IndexFileIo.h"
#include "index/IndexSums.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>
#include <zlib.h>

#include "index/BothWays.h"
#include "index/CheckParts.h"
#include "index/ChunkSum.h"
#include "index/IndexIntegrity.h"
#include "index/IndexOpening.h"
#include "index/SumsFile.h"

namespace fs = std::filesystem;

namespace {

// First line of a checksum file with XXH3 sums of whole files; files
// without a first line, written by earlier builds, hold CRC-32 sums.
std::string const XXH3_SUMS = "#xxh3-64";
// First line of the sums written now: a file's sum is the XXH3 sum of the
// XXH3 sums of its chunks, which processors check side by side. " checked"
// after it: every structure of the index held together when they were
// written, and a start that finds the sums checks only what costs little.
std::string const CHUNKED_SUMS = "#xxh3-64 chunks";
std::string const STRUCTURES_CHECKED = " checked";
uint64_t const SUM_CHUNK = uint64_t(16) << 20;

uint64_t sumOfChunkSums(std::vector<uint64_t> const & chunkSums)
{
    return XXH3_64bits(chunkSums.data(), chunkSums.size() * sizeof(uint64_t));
}

// Size and checksum of a whole file, read in large blocks, as the sums of
// earlier builds hold them (CRC-32 or XXH3 of the whole file); chunked sums
// are summed where the file is mapped.
bool fileChecksum(fs::path const & file, ChecksumKind kind, uint64_t & size, uint64_t & sum)
{
    size = 0;
    sum = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    // Not zeroed, and no larger than the file: most index files are small.
    std::error_code ec;
    uint64_t const fileSize = fs::file_size(file, ec);
    size_t const bufferSize = ec ? size_t(1) << 22 : std::clamp<size_t>(fileSize + 1, 4096, size_t(1) << 22);
    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    unsigned long crc = crc32(0L, Z_NULL, 0);
    std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t *)> state(XXH3_createState(), XXH3_freeState);
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK)
        return false;
    while (in)
    {
        in.read(buffer.get(), static_cast<std::streamsize>(bufferSize));
        size_t const got = static_cast<size_t>(in.gcount());
        if (kind == ChecksumKind::Crc32)
            crc = crc32(crc, reinterpret_cast<Bytef const *>(buffer.get()), static_cast<uInt>(got));
        else
            XXH3_64bits_update(state.get(), buffer.get(), got);
        size += got;
    }
    sum = kind == ChecksumKind::Crc32 ? crc : XXH3_64bits_digest(state.get());
    return in.eof();
}

// Bytes in memory whose chunk sums are wanted; `bases`: they must be the
// codes of bases too.
struct SummedBytes_s
{
    uint8_t const * bytes;
    uint64_t size;
    bool bases;
};
// The chunked sum of each of `ranges`, its chunks shared among the
// processors; false when bytes that must be bases are not. A chunk is
// summed a megabyte at a time, each megabyte checked for bases while it is
// in the cache.
bool sumChunks(std::vector<SummedBytes_s> const & ranges, std::vector<uint64_t> & sums)
{
    struct Chunk
    {
        size_t range;
        uint64_t first;
    };
    std::vector<Chunk> chunks;
    std::vector<std::vector<uint64_t> > chunkSums(ranges.size());
    uint64_t bytes = 0;
    for (size_t r = 0; r < ranges.size(); ++r)
    {
        chunkSums[r].resize((ranges[r].size + SUM_CHUNK - 1) / SUM_CHUNK);
        for (uint64_t first = 0; first < ranges[r].size; first += SUM_CHUNK)
            chunks.push_back({r, first});
        bytes += ranges[r].size;
    }
    std::atomic<size_t> next{0};
    unsigned const parts = static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(checkParts(bytes), chunks.size())));
    bool const whole = allPartsHold(parts, [&](unsigned) {
        for (size_t c = next++; c < chunks.size(); c = next++)
        {
            SummedBytes_s const & range = ranges[chunks[c].range];
            size_t const size = static_cast<size_t>(std::min(range.size - chunks[c].first, SUM_CHUNK));
            if (!chunkSum(range.bytes + chunks[c].first, size, range.bases,
                          chunkSums[chunks[c].range][chunks[c].first / SUM_CHUNK]))
                return false;
        }
        return true;
    });
    sums.clear();
    for (auto const & ofRange : chunkSums)
        sums.push_back(sumOfChunkSums(ofRange));
    return whole;
}

// The whole file mapped into `files`; false when it cannot be.
MappedFiles::File const * mapWholeFile(MappedFiles & files, std::string const & name)
{
    int const fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0)
        return nullptr;
    struct stat info;
    void const * mapped = nullptr;
    if (fstat(fd, &info) == 0 && info.st_size > 0)
        mapped = files.map(fd, static_cast<size_t>(info.st_size), name.c_str());
    ::close(fd);
    return mapped == nullptr ? nullptr : files.find(name);
}

// The files SeqAn writes for an FM index under a base path, and the record
// table and searched LF table written beside them, as suffixes.
std::vector<std::string> indexFileSuffixes(std::string const & base)
{
    fs::path const basePath(base);
    fs::path const folder = basePath.has_parent_path() ? basePath.parent_path() : fs::path(".");
    std::string const name = basePath.filename().string();
    auto const isSeqanSuffix = [](std::string const & suffix) {
        return suffix == ".txt" || suffix == ".records" || suffix.rfind(".sa.", 0) == 0 ||
               suffix.rfind(".lf.", 0) == 0 || suffix.rfind(std::string(SEARCH_LF_SUFFIX) + ".", 0) == 0 ||
               suffix.rfind(std::string(REVERSE_LF_SUFFIX) + ".", 0) == 0;
    };
    std::vector<std::string> suffixes;
    std::error_code ec;
    for (auto const & entry : fs::directory_iterator(folder, ec))
    {
        std::string const file = entry.path().filename().string();
        if (file.size() > name.size() && file.compare(0, name.size(), name) == 0 &&
            isSeqanSuffix(file.substr(name.size())))
            suffixes.push_back(file.substr(name.size()));
    }
    std::sort(suffixes.begin(), suffixes.end());
    return suffixes;
}

}  // namespace

bool readIndexSums(std::string const & base, IndexSums_s & sums)
{
    std::ifstream in(base + CHECKSUM_SUFFIX);
    if (!in)
        return false;
    if (in.peek() == '#')
    {
        std::string first;
        std::getline(in, first);
        if (first == XXH3_SUMS)
            sums.kind = ChecksumKind::Xxh3;
        else if (first == CHUNKED_SUMS || first == CHUNKED_SUMS + STRUCTURES_CHECKED)
            sums.kind = ChecksumKind::Xxh3Chunks;
        else
            return false;
        sums.structuresChecked = first == CHUNKED_SUMS + STRUCTURES_CHECKED;
    }
    ListedFile_s file;
    while (in >> file.suffix >> file.size >> std::hex >> file.sum >> std::dec)
        sums.files.push_back(file);
    return in.eof() && !sums.files.empty();
}

bool listedFilesMatch(std::string const & base, IndexSums_s const & sums, MappedFiles const * searched, bool everyFile)
{
    if (sums.kind != ChecksumKind::Xxh3Chunks)
    {
        for (ListedFile_s const & listed : sums.files)
        {
            uint64_t size, sum;
            if (!fileChecksum(base + listed.suffix, sums.kind, size, sum) || size != listed.size || sum != listed.sum)
                return false;
        }
        return true;
    }
    MappedFiles passing;
    std::vector<SummedBytes_s> ranges;
    std::vector<uint64_t> expected;
    std::vector<std::string> names;
    for (ListedFile_s const & listed : sums.files)
    {
        std::string const name = base + listed.suffix;
        names.push_back(name);
        MappedFiles::File const * file = searched != nullptr ? searched->find(name) : nullptr;
        if (file == nullptr)
        {
            std::error_code ec;
            uint64_t const size = fs::file_size(name, ec);
            if (ec || size != listed.size)
                return false;
            // Nor is the backward-read text's table, unless the search has mapped it.
            bool const unread = !everyFile && searched != nullptr &&
                                ((listed.suffix.rfind(".lf.", 0) == 0 &&
                                  searched->find(base + SEARCH_LF_SUFFIX + ".drv") != nullptr) ||
                                 listed.suffix.rfind(std::string(REVERSE_LF_SUFFIX) + ".", 0) == 0);
            if (size == 0 && listed.sum != sumOfChunkSums({}))
                return false;
            if (size == 0 || unread)
                continue;
            if ((file = mapWholeFile(passing, name)) == nullptr)
                return false;
        }
        if (file->size != listed.size)
            return false;
        ranges.push_back({static_cast<uint8_t const *>(file->bytes), file->size, listed.suffix == ".txt"});
        expected.push_back(listed.sum);
    }
    if (searched != nullptr)
    {
        auto const listed = [&](std::string const & name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        for (MappedFiles::File const & file : searched->files())
            if (!listed(file.name))
                return false;
        for (std::string const & name : searched->readFiles())
            if (!listed(name))
                return false;
    }
    std::vector<uint64_t> found;
    return sumChunks(ranges, found) && found == expected;
}

bool indexFilesMatchChecksums(std::string const & base)
{
    if (!fs::exists(base + CHECKSUM_SUFFIX))
        return true;
    IndexSums_s sums;
    return readIndexSums(base, sums) && listedFilesMatch(base, sums, nullptr, true);
}

bool writeIndexChecksums(std::string const & base, bool * structuresChecked)
{
    IndexSums_s sums;
    sums.kind = ChecksumKind::Xxh3Chunks;
    {
        // Unmapped before the structures are checked: the index maps the
        // same files again, and both mappings would count in the resident
        // size and the address space of the build.
        MappedFiles passing;
        std::vector<SummedBytes_s> ranges;
        std::vector<size_t> summedFiles;
        for (std::string const & suffix : indexFileSuffixes(base))
        {
            std::error_code ec;
            uint64_t const size = fs::file_size(base + suffix, ec);
            if (ec)
                return false;
            sums.files.push_back({suffix, size, sumOfChunkSums({})});
            if (size == 0)
                continue;
            MappedFiles::File const * file = mapWholeFile(passing, base + suffix);
            if (file == nullptr || file->size != size)
                return false;
            ranges.push_back({static_cast<uint8_t const *>(file->bytes), file->size, false});
            summedFiles.push_back(sums.files.size() - 1);
        }
        std::vector<uint64_t> found;
        sumChunks(ranges, found);
        for (size_t i = 0; i < found.size(); ++i)
            sums.files[summedFiles[i]].sum = found[i];
    }
    {
        TIndex index;
        MappedFiles mapped;  // gone before the index
        sums.structuresChecked = openSearchIndex(index, base, &mapped) && loadedIndexIsConsistent(index) &&
                                 savedLFAgrees(base, index) && reverseLFAgrees(base, index);
    }
    if (structuresChecked != nullptr)
        *structuresChecked = sums.structuresChecked;

    std::ostringstream lines;
    lines << CHUNKED_SUMS << (sums.structuresChecked ? STRUCTURES_CHECKED : "") << '\n';
    for (ListedFile_s const & file : sums.files)
        lines << file.suffix << '\t' << file.size << '\t' << std::hex << file.sum << std::dec << '\n';
    std::string const tmp = base + CHECKSUM_SUFFIX + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << lines.str();
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    fs::rename(tmp, base + CHECKSUM_SUFFIX, ec);
    return !ec;
}

WholeIndexCheck_s checkWholeIndex(std::string const & base)
{
    WholeIndexCheck_s check;
    std::vector<std::string> suffixes = indexFileSuffixes(base);
    bool const summed = fs::exists(base + CHECKSUM_SUFFIX);
    if (summed)
        suffixes.push_back(CHECKSUM_SUFFIX);
    for (std::string const & suffix : suffixes)
    {
        std::error_code ec;
        uint64_t const size = fs::file_size(base + suffix, ec);
        check.bytes += ec ? 0 : size;
        ++check.files;
    }
    IndexSums_s sums;
    if (summed)
    {
        if (!readIndexSums(base, sums))
            return check;
        check.sums = sums.kind == ChecksumKind::Crc32  ? "CRC-32"
                     : sums.kind == ChecksumKind::Xxh3 ? "XXH3"
                                                        : "XXH3 by chunks";
        check.structuresChecked = sums.structuresChecked;
        for (std::string const & suffix : indexFileSuffixes(base))
            if (std::none_of(sums.files.begin(), sums.files.end(),
                             [&](ListedFile_s const & file) { return file.suffix == suffix; }))
                return check;
        if (!listedFilesMatch(base, sums, nullptr, true))
            return check;
    }
    TIndex index;
    MappedFiles mapped;  // gone before the index
    check.whole = openSearchIndex(index, base, &mapped) && loadedIndexIsConsistent(index) &&
                  everyRowWalksToItsPosition(index) && savedLFAgrees(base, index) && reverseLFAgrees(base, index);
    return check;
}
