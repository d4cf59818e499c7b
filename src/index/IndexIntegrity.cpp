#include "index/IndexFileIo.h"
#include "index/IndexIntegrity.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>
#include <zlib.h>

#include "index/BothWays.h"
#include "index/ChunkSum.h"
#include "UsableProcessors.h"

using namespace seqan;
namespace fs = std::filesystem;

namespace {

std::string const CHECKSUM_SUFFIX = ".sums";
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

enum class ChecksumKind
{
    Crc32,
    Xxh3,
    Xxh3Chunks
};

struct ListedFile_s
{
    std::string suffix;
    uint64_t size;
    uint64_t sum;
};

struct IndexSums_s
{
    ChecksumKind kind = ChecksumKind::Crc32;
    bool structuresChecked = false;
    std::vector<ListedFile_s> files;
};

// BASE.sums as listed; false when it cannot be read or is not such a list.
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

unsigned checkParts(uint64_t letters);
bool allPartsHold(unsigned parts, std::function<bool(unsigned)> const & part);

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

// Row of the suffix array holding text position pos, when backward search of
// the text from pos finds it among a few rows.
bool foundAtItsRow(TIndex & index, uint64_t pos)
{
    String<Dna> const & text = indexText(index);
    uint64_t const n = length(text);
    uint64_t const end = std::min<uint64_t>(n, pos + 24);
    TIndexIt it(index);
    try
    {
        for (uint64_t t = end; t > pos; --t)
            if (!goDown(it, text[t - 1]))
                return false;
    }
    catch (DamagedIndexError const &)
    {
        return false;
    }
    TIndexSize const first = value(it).range.i1, last = normalisedRangeEnd(it);
    if (last - first > 8)
        return true;  // too repetitive to look at every row cheaply
    uint64_t located;
    for (TIndexSize row = first; row < last; ++row)
        if (locateRow(index, row, located) && located == pos)
            return true;
    return false;
}

// Text positions spread over the text, each found at its row by backward
// search: a cheap look at the tables working together.
bool probesFoundAtTheirRows(TIndex & index)
{
    uint64_t const n = length(indexText(index));
    unsigned const probes = 64;
    for (unsigned i = 0; i < probes; ++i)
        if (!foundAtItsRow(index, n * i / probes))
            return false;
    return true;
}

// A rank dictionary as loaded holds, per block, the count of each letter
// before the block, then the block's letters; the counts must be those of
// the letters before, or a rank look-up lands anywhere. Checks the first
// `size` positions, which must all be within its blocks, and gives the
// count of each letter over them.
// Runs part(p) for p in 0 .. parts - 1, each on a thread of its own but
// the first; true when every part is.
bool allPartsHold(unsigned parts, std::function<bool(unsigned)> const & part)
{
    std::vector<char> held(parts, 0);
    std::vector<std::thread> helpers;
    for (unsigned p = 1; p < parts; ++p)
    {
        try
        {
            helpers.emplace_back([&, p]() { held[p] = part(p); });
        }
        catch (std::system_error const &)
        {
            held[p] = part(p);  // no thread to be had: this one does it
        }
    }
    held[0] = part(0);
    for (std::thread & helper : helpers)
        helper.join();
    return std::all_of(held.begin(), held.end(), [](char h) { return h != 0; });
}

// The blocks first .. end - 1 of the check below, from the counts at the
// last row of the block before; gives the counts at their last row.
template <typename TDictionary>
bool rankBlocksAreConsistent(TDictionary const & dict, uint64_t size, unsigned letters, uint64_t firstBlock,
                             uint64_t endBlock, std::array<uint64_t, 4> & counts)
{
    typedef typename Value<TDictionary>::Type TLetter;
    uint64_t const perBlock = TDictionary::_VALUES_PER_BLOCK;
    counts.fill(0);
    if (firstBlock > 0)
        for (unsigned c = 0; c < letters; ++c)
            counts[c] = getRank(dict, firstBlock * perBlock - 1, static_cast<TLetter>(c));
    for (uint64_t first = firstBlock * perBlock; first < std::min(size, endBlock * perBlock); first += perBlock)
    {
        uint64_t const last = std::min(size, first + perBlock) - 1;
        unsigned const atFirst = ordValue(getValue(dict, first));
        for (unsigned c = 0; c < letters; ++c)
            if (getRank(dict, first, static_cast<TLetter>(c)) - (atFirst == c) != counts[c])
                return false;
        for (unsigned c = 0; c < letters; ++c)
            counts[c] = getRank(dict, last, static_cast<TLetter>(c));
    }
    return true;
}

// Blocks of a rank dictionary hold the count of each letter before them; the
// check reads the first `size` values and, block by block, compares the
// rank at a block's first row with the one at the last row of the block
// before. The blocks are checked in `parts` runs of their own, side by side;
// each run starts from the ranks at the last row before it, which the run
// before ends with, so the chain is the one a single run checks. Gives the
// count of each letter over them.
template <typename TDictionary>
bool rankDictionaryIsConsistent(TDictionary const & dict, uint64_t size, unsigned letters, unsigned parts,
                                std::array<uint64_t, 4> & counts)
{
    uint64_t const perBlock = TDictionary::_VALUES_PER_BLOCK;
    uint64_t const blocks = (size + perBlock - 1) / perBlock;
    counts.fill(0);
    if (length(dict.blocks) < blocks)
        return false;
    parts = static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(parts, blocks)));
    std::vector<std::array<uint64_t, 4> > partCounts(parts);
    if (!allPartsHold(parts, [&](unsigned p) {
            std::array<uint64_t, 4> counted;  // apart from the other parts' cache lines
            bool const consistent = rankBlocksAreConsistent(dict, size, letters, blocks * p / parts,
                                                            blocks * (p + 1) / parts, counted);
            partCounts[p] = counted;
            return consistent;
        }))
        return false;
    counts = partCounts.back();
    return true;
}

unsigned const MOST_PARTS = 256;

// As many parts as processors, but a part of at least a million letters.
unsigned checkParts(uint64_t letters)
{
    return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(usableProcessors(), letters >> 20)));
}

}  // namespace

namespace {

// The files listed in the sums hold their sizes and sums. With chunked
// sums, files the search has mapped are summed where they lie and every
// other file is mapped for the while; with `everyFile` false, SeqAn's own
// LF table is only measured where the searched one is kept beside it:
// nothing the search reads comes from it. Every file the search opened must
// be listed.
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

}  // namespace

bool indexFilesMatchChecksums(std::string const & base)
{
    if (!fs::exists(base + CHECKSUM_SUFFIX))
        return true;
    IndexSums_s sums;
    return readIndexSums(base, sums) && listedFilesMatch(base, sums, nullptr, true);
}

bool countTextBases(uint8_t const * letters, uint64_t count, std::array<uint64_t, 4> & counts)
{
    uint64_t const lowBits = 0x0101010101010101ull;
    uint64_t const notBase = 0xFCFCFCFCFCFCFCFCull;
    uint64_t ones = 0, twos = 0, threes = 0, i = 0;
    for (; i + 8 <= count; i += 8)
    {
        uint64_t word;
        std::memcpy(&word, letters + i, sizeof word);
        if ((word & notBase) != 0)
            return false;
        uint64_t const bit0 = word & lowBits, bit1 = (word >> 1) & lowBits;
        ones += static_cast<uint64_t>(__builtin_popcountll(bit0 & ~bit1));
        twos += static_cast<uint64_t>(__builtin_popcountll(bit1 & ~bit0));
        threes += static_cast<uint64_t>(__builtin_popcountll(bit0 & bit1));
    }
    counts[0] += i - ones - twos - threes;
    counts[1] += ones;
    counts[2] += twos;
    counts[3] += threes;
    for (; i < count; ++i)
    {
        if (letters[i] > 3)
            return false;
        ++counts[letters[i]];
    }
    return true;
}

bool loadedIndexIsConsistent(TIndex & index, unsigned parts)
{
    String<Dna> const & text = indexText(index);
    uint64_t const n = length(text);
    if (n == 0 || length(indexSA(index)) != n + 1 || indexLF(index).sentinels > n)
        return false;
    parts = static_cast<unsigned>(std::min<uint64_t>(parts == 0 ? checkParts(n) : std::min(parts, MOST_PARTS), n));

    std::vector<std::array<uint64_t, 4> > partCounts(parts);
    if (!allPartsHold(parts, [&](unsigned p) {
            static_assert(sizeof(Dna) == 1, "a letter a byte");
            std::array<uint64_t, 4> letters{};  // counted apart from the other parts' cache lines
            uint64_t const first = n * p / parts, end = n * (p + 1) / parts;
            if (!countTextBases(reinterpret_cast<uint8_t const *>(begin(text, Standard())) + first, end - first, letters))
                return false;
            partCounts[p] = letters;
            return true;
        }))
        return false;
    std::array<uint64_t, 4> counts{};
    for (auto const & letters : partCounts)
        for (unsigned c = 0; c < 4; ++c)
            counts[c] += letters[c];
    // The LF table's prefix sums count the letters smaller than each letter.
    auto const & sums = indexLF(index).sums;
    if (length(sums) < 4 || sums[0] != 1)  // the sentinel sorts first
        return false;
    uint64_t smaller = sums[0];
    for (unsigned c = 0; c < 4; ++c)
    {
        if (sums[c] != smaller)
            return false;
        smaller += counts[c];
    }

    // The transform: one letter per suffix-array row, the text's letters
    // and the sentinel's stand-in, counted as the rank look-ups count them.
    TSearchLF const & lf = indexLF(index);
    std::array<uint64_t, 4> transformCounts;
    if (!rankDictionaryIsConsistent(lf.bwt, n + 1, 4, parts, transformCounts))
        return false;
    for (unsigned c = 0; c < 4; ++c)
        if (transformCounts[c] != counts[c] + (c == ordValue(lf.sentinelSubstitute)))
            return false;

    // One sampled suffix-array entry per marked row, each a text position.
    auto const & sparse = getFibre(indexSA(index), FibreSparseString());
    auto const & marks = getFibre(sparse, FibreIndicators());
    auto const & samples = getFibre(sparse, FibreValues());
    std::array<uint64_t, 4> markCounts;
    if (!rankDictionaryIsConsistent(marks, n + 1, 2, parts, markCounts) || markCounts[1] != length(samples))
        return false;
    for (auto const sample : samples)
        if (sample > n)
            return false;

    return probesFoundAtTheirRows(index);
}

namespace {

// A wavelet-tree node and every node under it: each node's bits are a rank
// dictionary over as many rows as its parent sent it (its zeros go left,
// its ones right), children stand after their parent in the node list, and
// every letter is a base. Nothing is read before it is known to be there.
template <typename TTreeIt, typename TNodes>
bool waveletNodeIsReadable(TTreeIt const & it, TNodes const & nodes, uint64_t vertexCount, uint64_t rows)
{
    uint64_t const position = getPosition(it);
    if (position >= vertexCount || position >= length(nodes) || ordValue(getCharacter(it)) > 3)
        return false;
    std::array<uint64_t, 4> bits;
    if (!rankDictionaryIsConsistent(nodes[position], rows, 2, 1, bits))
        return false;
    uint64_t const left = getLeftChildPos(it), right = getRightChildPos(it);
    if ((left != 0 && left <= position) || (right != 0 && right <= position))
        return false;
    if (left != 0)
    {
        TTreeIt child = it;
        if (left >= vertexCount || !goLeftChild(child) || !waveletNodeIsReadable(child, nodes, vertexCount, bits[0]))
            return false;
    }
    if (right != 0)
    {
        TTreeIt child = it;
        if (right >= vertexCount || !goRightChild(child) || !waveletNodeIsReadable(child, nodes, vertexCount, bits[1]))
            return false;
    }
    return true;
}

// The saved LF table can be read row by row: its sentinel row is a row, and
// its wavelet tree is whole (see above).
bool savedLFIsReadable(TSavedLF const & saved, uint64_t rows)
{
    auto const & tree = saved.bwt.waveletTreeStructure;
    if (saved.sentinels >= rows || length(tree.treeVertices) == 0 || ordValue(tree.minCharValue) > 3)
        return false;
    typedef typename std::decay<decltype(tree)>::type TTree;
    typename Iterator<TTree const, TopDown<> >::Type root(tree, 0u);
    return waveletNodeIsReadable(root, saved.bwt.ranks, length(tree.treeVertices), rows);
}

// The transform, one letter per suffix-array row, read out of the wavelet tree.
String<Dna> transformOf(TSavedLF const & saved, uint64_t rows)
{
    String<Dna> bwt;
    resize(bwt, rows, Exact());
    for (size_t i = 0; i < rows; ++i)
        bwt[i] = getValue(saved.bwt, i);
    return bwt;
}

// The LF table kept beside the index, or, for an index saved by other means,
// one made from the saved LF table.
bool openSearchLF(TSearchLF & lf, std::string const & base, uint64_t rows)
{
    std::string const kept = base + SEARCH_LF_SUFFIX;
    if (fs::exists(kept + ".drv"))
        return open(lf, kept.c_str(), OPEN_RDONLY);
    MappingTarget const readHere(nullptr);  // the saved table is read, and the searched one made anew
    TSavedLF saved;
    if (!open(saved, (base + ".lf").c_str(), OPEN_RDONLY) || !savedLFIsReadable(saved, rows))
        return false;
    String<Dna> bwt = transformOf(saved, rows);
    searchLFFrom(lf, saved, bwt);
    return true;
}

}  // namespace

void searchLFFrom(TSearchLF & lf, TSavedLF const & saved, String<Dna> & bwt)
{
    lf.sums = saved.sums;
    lf.sentinels = saved.sentinels;
    // The four-letter dictionary takes the smallest letter as the sentinel's stand-in.
    lf.sentinelSubstitute = 0;
    bwt[saved.sentinels] = lf.sentinelSubstitute;
    createRankDictionary(lf.bwt, bwt);
}

bool openSearchIndex(TIndex & index, std::string const & base, MappedFiles * mapped)
{
    MappingTarget const target(mapped);
    if (!open(indexText(index), (base + ".txt").c_str(), OPEN_RDONLY) ||
        !open(indexSA(index), (base + ".sa").c_str(), OPEN_RDONLY) ||
        !openSearchLF(indexLF(index), base, length(indexText(index)) + 1))
        return false;
    setFibre(indexSA(index), indexLF(index), FibreLF());
    return true;
}

namespace {

// SeqAn's own LF table agrees with the searched one kept beside it, which
// is all the search reads; an index with no searched table kept has had
// its table read and checked as the source of the searched one.
bool savedLFAgrees(std::string const & base, TIndex const & index)
{
    if (!fs::exists(base + SEARCH_LF_SUFFIX + ".drv"))
        return true;
    TSavedLF saved;
    TSearchLF const & searched = indexLF(index);
    return open(saved, (base + ".lf").c_str(), OPEN_RDONLY) &&
           savedLFIsReadable(saved, length(indexText(index)) + 1) && saved.sums == searched.sums &&
           saved.sentinels == searched.sentinels;
}

// Without sums, only reading SeqAn's own LF table shows that it is whole.
bool savedLFIsWhole(std::string const & base, TIndex const & index)
{
    return fs::exists(base + CHECKSUM_SUFFIX) || savedLFAgrees(base, index);
}

template <typename TDictionary>
bool hasBlocksFor(TDictionary const & dict, uint64_t size)
{
    uint64_t const perBlock = TDictionary::_VALUES_PER_BLOCK;
    return length(dict.blocks) >= (size + perBlock - 1) / perBlock;
}

// What a start checks of an index whose structures were checked when its
// sums were written, each at a cost that does not grow with the text: the
// tables are as long as the text needs, the letter counts before each
// letter are those the transform's last block gives, there is a kept
// position for every marked row, and a few text positions are found at
// their rows. Every row and position the search reads from the tables is
// checked where it is read.
bool indexFitsItsText(TIndex & index)
{
    uint64_t const n = length(indexText(index));
    TSearchLF const & lf = indexLF(index);
    if (n == 0 || length(indexSA(index)) != n + 1 || lf.sentinels > n || length(lf.sums) < 4 ||
        !hasBlocksFor(lf.bwt, n + 1))
        return false;
    auto const & sparse = getFibre(indexSA(index), FibreSparseString());
    auto const & marks = getFibre(sparse, FibreIndicators());
    if (!hasBlocksFor(marks, n + 1) || getRank(marks, n) != length(getFibre(sparse, FibreValues())))
        return false;
    uint64_t smaller = 1;  // the sentinel sorts first
    for (unsigned c = 0; c < 4; ++c)
    {
        uint64_t const rows = getRank(lf.bwt, n, Dna(c));
        bool const standIn = c == ordValue(lf.sentinelSubstitute);
        if (lf.sums[c] != smaller || rows < standIn || rows > n + 1)
            return false;
        smaller += rows - standIn;
    }
    if (smaller != n + 1)
        return false;
    return probesFoundAtTheirRows(index);
}

}  // namespace

namespace {

bool hasReverseLF(std::string const & base)
{
    return fs::exists(base + REVERSE_LF_SUFFIX + ".drv");
}

// A stretch of the text at pos, matched letter by letter to the left with
// the text's index and to the right with the backward-read text's table,
// lands on the same rows of the text's index.
bool bothWaysAgreeAt(TIndex & index, TSearchLF const & reverse, uint64_t pos)
{
    String<Dna> const & text = indexText(index);
    uint64_t const end = std::min<uint64_t>(length(text), pos + 24);
    TIndexSize const rows = rowCount(index);
    BothWays_s leftward = everyRow(rows), rightward = everyRow(rows);
    try
    {
        for (uint64_t t = end; t > pos; --t)
            if (!extendLeft(indexLF(index), rows, leftward, text[t - 1]))
                return false;
        for (uint64_t t = pos; t < end; ++t)
            if (!extendRight(reverse, rows, rightward, text[t]))
                return false;
    }
    catch (DamagedIndexError const &)
    {
        return false;
    }
    return leftward.i1 == rightward.i1 && leftward.i2 == rightward.i2;
}

// The backward-read text's table fits the index: the same letters before
// each letter, a transform as long as the text's that counts the same
// letters (block by block with `whole`, else from its last block), and
// stretches spread over the text matched to the right where they are
// matched to the left.
bool reverseLFFitsIndex(TIndex & index, TSearchLF const & reverse, bool whole)
{
    uint64_t const n = length(indexText(index));
    TSearchLF const & lf = indexLF(index);
    if (n == 0 || reverse.sentinels > n || length(reverse.sums) != length(lf.sums) || !(reverse.sums == lf.sums) ||
        reverse.sentinelSubstitute != lf.sentinelSubstitute || !hasBlocksFor(reverse.bwt, n + 1))
        return false;
    std::array<uint64_t, 4> counts{};
    if (whole && !rankDictionaryIsConsistent(reverse.bwt, n + 1, 4, checkParts(n), counts))
        return false;
    for (unsigned c = 0; c < 4; ++c)
    {
        uint64_t const letters = getRank(reverse.bwt, n, Dna(c));
        if ((whole && counts[c] != letters) || letters != getRank(lf.bwt, n, Dna(c)))
            return false;
    }
    unsigned const probes = 64;
    for (unsigned i = 0; i < probes; ++i)
        if (!bothWaysAgreeAt(index, reverse, n * i / probes))
            return false;
    return true;
}

// The backward-read text's table, where the index has one, agrees with the
// index checked whole.
bool reverseLFAgrees(std::string const & base, TIndex & index)
{
    if (!hasReverseLF(base))
        return true;
    TSearchLF reverse;
    MappedFiles mapped;  // gone before the table
    MappingTarget const target(&mapped);
    return open(reverse, (base + REVERSE_LF_SUFFIX).c_str(), OPEN_RDONLY) && reverseLFFitsIndex(index, reverse, true);
}

}  // namespace

bool openCheckedIndex(TIndex & index, std::string const & base)
{

    return indexFilesMatchChecksums(base) && openSearchIndex(index, base) && loadedIndexIsConsistent(index) &&
           savedLFIsWhole(base, index);
}

bool openMappedIndex(TIndex & index, MappedFiles & mapped, std::string const & base, TSearchLF * reverse)
{
    bool const summed = fs::exists(base + CHECKSUM_SUFFIX);
    IndexSums_s sums;
    if ((summed && !readIndexSums(base, sums)) || !openSearchIndex(index, base, &mapped))
        return false;
    if (reverse != nullptr)
    {
        MappingTarget const target(&mapped);
        if (!open(*reverse, (base + REVERSE_LF_SUFFIX).c_str(), OPEN_RDONLY))
            return false;
    }
    bool const checked = summed && sums.structuresChecked;
    if (checked && !(listedFilesMatch(base, sums, &mapped, false) && indexFitsItsText(index)))
        return false;
    if (!checked && !((!summed || listedFilesMatch(base, sums, &mapped, true)) && loadedIndexIsConsistent(index) &&
                      savedLFIsWhole(base, index)))
        return false;
    return reverse == nullptr || reverseLFFitsIndex(index, *reverse, !checked);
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

namespace {

// A marked row's SA sample is the position the walk is at; counts it.
template <typename TMarks, typename TSamples>
bool sampleIsItsPosition(TMarks const & marks, TSamples const & samples, TIndexSize row, uint64_t pos, uint64_t & marked)
{
    if (!getValue(marks, row))
        return true;
    uint64_t const rank = getRank(marks, row);
    if (rank == 0 || rank > length(samples) || samples[rank - 1] != pos)
        return false;
    ++marked;
    return true;
}

// The row of the marked row holding sample `index` (0-based): the first row
// whose rank of marks passes it.
template <typename TMarks>
TIndexSize rowOfSample(TMarks const & marks, uint64_t index, TIndexSize rows)
{
    TIndexSize low = 0, high = rows - 1;
    while (low < high)
    {
        TIndexSize const mid = low + (high - low) / 2;
        if (getRank(marks, mid) > index)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

}  // namespace

// Every row of the index in text order: from the row of the text's end, n LF
// steps back, each to the row of the position before. At each row the
// transform's letter must be the text's letter before its position, and a
// marked row's SA sample that position; the walk must end at the sentinel's
// row having met every marked row once. Moved or swapped samples, whatever
// the sums say, and rows the tables give past the last one are caught here.
// The walk is cut into pieces walked side by side, each starting at a
// marked row whose sample claims a position: the piece before must reach
// that very row at that position, so every claim a piece starts from is
// proven by the one before, the first starting at the text's end.
bool everyRowWalksToItsPosition(TIndex const & index, unsigned parts)
{
    String<Dna> const & text = indexText(index);
    TSearchLF const & lf = indexLF(index);
    auto const & sparse = getFibre(indexSA(index), FibreSparseString());
    auto const & marks = getFibre(sparse, FibreIndicators());
    auto const & samples = getFibre(sparse, FibreValues());
    uint64_t const n = length(text);
    TIndexSize const rows = rowCount(index);
    if (n == 0 || length(indexSA(index)) != rows || !hasBlocksFor(marks, rows) || !hasBlocksFor(lf.bwt, rows))
        return false;
    parts = static_cast<unsigned>(std::min<uint64_t>(parts == 0 ? checkParts(n) : std::min(parts, MOST_PARTS), n));

    // The largest sample of each of `parts` stretches of the text: the
    // pieces' starts, by falling position.
    std::vector<std::pair<uint64_t, uint64_t> > largest(parts, {0, 0});  // position, sample index
    for (uint64_t i = 0; i < length(samples); ++i)
    {
        uint64_t const pos = samples[i];
        if (pos == 0 || pos >= n)
            continue;
        auto & best = largest[static_cast<size_t>(pos * parts / n)];
        best = std::max(best, std::make_pair(pos, i));
    }
    struct Start
    {
        uint64_t pos;
        TIndexSize row;
    };
    std::vector<Start> starts = {{n, 0}};  // the empty suffix, position n, sorts first
    for (size_t b = parts; b-- > 0;)
        if (largest[b].first != 0 && largest[b].first < starts.back().pos)
            starts.push_back({largest[b].first, rowOfSample(marks, largest[b].second, rows)});

    std::vector<uint64_t> marked(starts.size(), 0);
    bool const held = allPartsHold(static_cast<unsigned>(starts.size()), [&](unsigned p) {
        TIndexSize row = starts[p].row;
        bool const last = p + 1 == starts.size();
        uint64_t const to = last ? 0 : starts[p + 1].pos;
        for (uint64_t pos = starts[p].pos; pos > to; --pos)
        {
            if (!sampleIsItsPosition(marks, samples, row, pos, marked[p]) ||
                letterBeforeRow(lf, row) != ordValue(text[pos - 1]))
                return false;
            row = lf(row);
            if (row >= rows)
                return false;
        }
        if (!last)
            return row == starts[p + 1].row;
        return isSentinel(lf, row) && sampleIsItsPosition(marks, samples, row, 0, marked[p]);
    });
    uint64_t met = 0;
    for (uint64_t const m : marked)
        met += m;
    return held && met == length(samples);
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
