#include "index/BlockwiseSuffixSort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "SearchCancel.h"

namespace {

// The cover: residues modulo COVER_PERIOD such that any two text positions i
// and j have a delta below the period with i + delta and j + delta both in
// it, namely {0, ..., R - 1} and the multiples of R, R * R being the period.
constexpr uint64_t COVER_ROOT = 32;
constexpr uint64_t COVER_PERIOD = COVER_ROOT * COVER_ROOT;
constexpr uint64_t LETTERS_PER_WORD = 32;
constexpr uint64_t NO_END = std::numeric_limits<uint64_t>::max();
// Groups are told apart by whole words up to this depth, then by comparing
// suffixes through the sample, which bounds every comparison.
constexpr uint64_t WORD_SORT_DEPTH = 256;
constexpr size_t SMALL_GROUP = 16;
// Blocks are made of the suffixes of consecutive prefixes of up to this many letters.
constexpr unsigned MOST_PREFIX_LETTERS = 10;

struct Cover_s
{
    std::array<uint32_t, COVER_PERIOD> indexOfResidue{};  // UINT32_MAX outside the cover
    std::array<uint32_t, COVER_PERIOD> lowerOfDifference{};
    uint32_t size = 0;
};

Cover_s makeCover()
{
    Cover_s cover;
    cover.indexOfResidue.fill(UINT32_MAX);
    for (uint64_t residue = 0; residue < COVER_PERIOD; ++residue)
        if (residue < COVER_ROOT || residue % COVER_ROOT == 0)
            cover.indexOfResidue[residue] = cover.size++;
    // d = q * R + r is (q + 1) * R - (R - r), both ends in the cover.
    for (uint64_t difference = 0; difference < COVER_PERIOD; ++difference)
    {
        uint64_t const r = difference % COVER_ROOT;
        cover.lowerOfDifference[difference] = static_cast<uint32_t>(r == 0 ? COVER_ROOT : COVER_ROOT - r);
    }
    return cover;
}

Cover_s const COVER = makeCover();

// Reads and compares the suffixes of one packed text.
struct SuffixReader
{
    uint64_t const * words;
    uint64_t length;
    uint32_t const * ranks;  // of the sample's suffixes, 1 up; 0 stands for the empty suffix

    SuffixReader(PackedText_s const & text, std::vector<uint32_t> const & sampleRanks)
        : words(text.words.data()), length(text.length), ranks(sampleRanks.data())
    {
    }

    // The 32 letters from pos on, the first in the high bits, A past the end.
    uint64_t wordAt(uint64_t pos) const
    {
        uint64_t const index = pos / LETTERS_PER_WORD;
        unsigned const shift = static_cast<unsigned>(pos % LETTERS_PER_WORD) * 2;
        if (shift == 0)
            return words[index];
        return (words[index] << shift) | (words[index + 1] >> (64 - shift));
    }

    // Tells apart suffixes whose word at depth is the same: one that ends
    // within the word is smaller than the others, a shorter one smaller still.
    uint64_t endWithin(uint64_t pos, uint64_t depth) const
    {
        uint64_t const left = length - pos;
        return left < depth + LETTERS_PER_WORD ? left : NO_END;
    }

    static uint64_t sampleIndex(uint64_t pos)
    {
        return pos / COVER_PERIOD * COVER.size + COVER.indexOfResidue[pos % COVER_PERIOD];
    }

    uint32_t rankAt(uint64_t pos) const { return pos == length ? 0 : ranks[sampleIndex(pos)]; }

    // Letters [from, to) of suffixes a and b: negative, zero or positive. When
    // one ends before to and they agree as far as it goes, the shorter is smaller.
    int compareRange(uint64_t a, uint64_t b, uint64_t from, uint64_t to) const
    {
        for (uint64_t depth = from; depth < to; depth += LETTERS_PER_WORD)
        {
            uint64_t wa = wordAt(a + depth);
            uint64_t wb = wordAt(b + depth);
            uint64_t const left = to - depth;
            if (left < LETTERS_PER_WORD)
            {
                uint64_t const mask = ~uint64_t(0) << (64 - 2 * left);
                wa &= mask;
                wb &= mask;
            }
            if (wa != wb)
                return wa < wb ? -1 : 1;
        }
        uint64_t const leftA = length - a;
        uint64_t const leftB = length - b;
        if (leftA < to || leftB < to)
            return leftA < leftB ? -1 : 1;
        return 0;
    }

    // a < b for distinct suffixes known to agree on their first depth letters
    // and to be at least that long; needs the sample's ranks.
    bool less(uint64_t a, uint64_t b, uint64_t depth) const
    {
        uint64_t const lower = COVER.lowerOfDifference[(b - a) % COVER_PERIOD];
        uint64_t const delta = (lower + COVER_PERIOD - a % COVER_PERIOD) % COVER_PERIOD;
        if (delta > depth)
        {
            int const order = compareRange(a, b, depth, delta);
            if (order != 0)
                return order < 0;
        }
        return rankAt(a + delta) < rankAt(b + delta);
    }
};

// Sorts [first, last) by key, ties by less: in place by the highest bytes
// where the keys differ (two levels, 256 buckets each), then by comparison.
template <typename TLess>
void sortByKey(SortedSuffix_s * first, SortedSuffix_s * last, TLess const & less, int levels = 2)
{
    size_t const size = static_cast<size_t>(last - first);
    if (size < 1024 || levels == 0)
    {
        std::sort(first, last, less);
        return;
    }
    uint64_t lowest = first->key, highest = first->key;
    for (SortedSuffix_s const * e = first; e != last; ++e)
    {
        lowest = std::min(lowest, e->key);
        highest = std::max(highest, e->key);
    }
    if (lowest == highest)
    {
        std::sort(first, last, less);
        return;
    }
    unsigned const shift = static_cast<unsigned>((63 - __builtin_clzll(lowest ^ highest)) / 8 * 8);
    auto bucketOf = [shift](SortedSuffix_s const & e) { return static_cast<unsigned>((e.key >> shift) & 255); };
    std::array<size_t, 257> bounds{};
    for (SortedSuffix_s const * e = first; e != last; ++e)
        ++bounds[bucketOf(*e) + 1];
    for (unsigned b = 0; b < 256; ++b)
        bounds[b + 1] += bounds[b];
    std::array<size_t, 256> next;
    std::copy(bounds.begin(), bounds.end() - 1, next.begin());
    // American flag sort: each entry is swapped straight into its bucket.
    for (unsigned b = 0; b < 256; ++b)
        while (next[b] < bounds[b + 1])
        {
            SortedSuffix_s & entry = first[next[b]];
            unsigned const target = bucketOf(entry);
            if (target == b)
                ++next[b];
            else
                std::swap(entry, first[next[target]++]);
        }
    for (unsigned b = 0; b < 256; ++b)
        if (bounds[b + 1] - bounds[b] > 1)
            sortByKey(first + bounds[b], first + bounds[b + 1], less, levels - 1);
}

struct Group_s
{
    size_t first;
    size_t last;
    uint64_t depth;
};

// Sorts entries [first, last), suffixes that agree on their first depth
// letters, word by word; once deep enough (when canCompare) by the sample.
// Without it, groups still tied at maxDepth are appended to tied.
void sortGroup(SuffixReader const & reader, SortedSuffix_s * entries, Group_s const & start, bool canCompare,
               uint64_t maxDepth, std::vector<Group_s> * tied)
{
    std::vector<Group_s> pending{start};
    while (!pending.empty())
    {
        Group_s const group = pending.back();
        pending.pop_back();
        SortedSuffix_s * const first = entries + group.first;
        SortedSuffix_s * const last = entries + group.last;
        uint64_t const depth = group.depth;
        if (canCompare && (group.last - group.first <= SMALL_GROUP || depth >= WORD_SORT_DEPTH))
        {
            std::sort(first, last, [&](SortedSuffix_s const & a, SortedSuffix_s const & b) {
                return reader.less(a.pos, b.pos, depth);
            });
            continue;
        }
        if (depth >= maxDepth)
        {
            tied->push_back(group);
            continue;
        }
        for (SortedSuffix_s * e = first; e != last; ++e)
            e->key = reader.wordAt(e->pos + depth);
        sortByKey(first, last, [&](SortedSuffix_s const & a, SortedSuffix_s const & b) {
            if (a.key != b.key)
                return a.key < b.key;
            return reader.endWithin(a.pos, depth) < reader.endWithin(b.pos, depth);
        });
        for (SortedSuffix_s * runFirst = first; runFirst != last;)
        {
            SortedSuffix_s * runLast = runFirst + 1;
            while (runLast != last && runLast->key == runFirst->key &&
                   reader.endWithin(runLast->pos, depth) == NO_END && reader.endWithin(runFirst->pos, depth) == NO_END)
                ++runLast;
            if (runLast - runFirst > 1)
                pending.push_back({static_cast<size_t>(runFirst - entries), static_cast<size_t>(runLast - entries),
                                   depth + LETTERS_PER_WORD});
            runFirst = runLast;
        }
    }
}

uint64_t sampleSizeOf(uint64_t n)
{
    return n / COVER_PERIOD * COVER.size +
           std::count_if(COVER.indexOfResidue.begin(), COVER.indexOfResidue.begin() + n % COVER_PERIOD,
                         [](uint32_t index) { return index != UINT32_MAX; });
}

// Ranks the sample's suffixes: sorted by their first COVER_PERIOD letters,
// then by prefix doubling, the rank of the suffix h further on breaking ties.
void rankSample(SuffixReader & reader, std::vector<uint32_t> & ranks)
{
    uint64_t const n = reader.length;
    uint64_t const sampleSize = sampleSizeOf(n);
    if (sampleSize >= std::numeric_limits<uint32_t>::max())
        throw std::length_error("text too long for the suffix sort");
    std::vector<SortedSuffix_s> entries;
    entries.reserve(sampleSize);
    for (uint64_t pos = 0; pos < n; ++pos)
        if (COVER.indexOfResidue[pos % COVER_PERIOD] != UINT32_MAX)
            entries.push_back({0, pos});
    ranks.assign(sampleSize, 0);
    reader.ranks = ranks.data();

    std::vector<Group_s> tied;
    sortGroup(reader, entries.data(), {0, entries.size(), 0}, false, COVER_PERIOD, &tied);
    std::sort(tied.begin(), tied.end(), [](Group_s const & a, Group_s const & b) { return a.first < b.first; });
    // A suffix's rank is one more than the index of its group's first entry.
    for (size_t i = 0, next = 0; i < entries.size(); ++i)
    {
        while (next < tied.size() && tied[next].last <= i)
            ++next;
        size_t const head = next < tied.size() && tied[next].first <= i ? tied[next].first : i;
        ranks[SuffixReader::sampleIndex(entries[i].pos)] = static_cast<uint32_t>(head + 1);
    }
    for (uint64_t h = COVER_PERIOD; !tied.empty(); h *= 2)
    {
        for (Group_s const & group : tied)
            for (size_t i = group.first; i < group.last; ++i)
                entries[i].key = reader.rankAt(entries[i].pos + h);
        std::vector<Group_s> stillTied;
        for (Group_s const & group : tied)
        {
            std::sort(entries.begin() + group.first, entries.begin() + group.last,
                      [](SortedSuffix_s const & a, SortedSuffix_s const & b) { return a.key < b.key; });
            for (size_t runFirst = group.first; runFirst < group.last;)
            {
                size_t runLast = runFirst + 1;
                while (runLast < group.last && entries[runLast].key == entries[runFirst].key)
                    ++runLast;
                for (size_t i = runFirst; i < runLast; ++i)
                    ranks[SuffixReader::sampleIndex(entries[i].pos)] = static_cast<uint32_t>(runFirst + 1);
                if (runLast - runFirst > 1)
                    stillTied.push_back({runFirst, runLast, 2 * h});
                runFirst = runLast;
            }
        }
        tied.swap(stillTied);
    }
}

// A block: the suffixes whose first PREFIX letters (A past the end) code to
// [codeFirst, codeLast); for one code too common to fit a block, only those
// above suffix lowerSplitter and up to upperSplitter (NO_END: no bound).
struct Block_s
{
    uint64_t codeFirst;
    uint64_t codeLast;
    uint64_t lowerSplitter = NO_END;
    uint64_t upperSplitter = NO_END;
    uint64_t size = 0;
};

unsigned prefixLettersFor(uint64_t n)
{
    unsigned letters = 1;
    while (letters < MOST_PREFIX_LETTERS && (uint64_t(1) << (2 * letters)) < n)
        ++letters;
    return letters;
}

// Index of the first splitter not smaller than suffix pos.
size_t splitterAbove(SuffixReader const & reader, std::vector<uint64_t> const & splitters, uint64_t pos)
{
    auto it = std::lower_bound(splitters.begin(), splitters.end(), pos, [&](uint64_t splitter, uint64_t value) {
        return splitter != value && reader.less(splitter, value, 0);
    });
    return static_cast<size_t>(it - splitters.begin());
}

// Blocks for one code with more suffixes than a block holds: cut by splitter
// suffixes taken evenly through the text, more of them until every piece fits.
void splitCommonCode(SuffixReader const & reader, unsigned prefixLetters, uint64_t code, uint64_t count,
                     uint64_t capacity, std::vector<Block_s> & blocks)
{
    uint64_t const n = reader.length;
    unsigned const shift = 64 - 2 * prefixLetters;
    for (uint64_t pieces = 2 * ((count + capacity - 1) / capacity);; pieces *= 4)
    {
        uint64_t const step = std::max<uint64_t>(1, count / pieces);
        std::vector<uint64_t> splitters;
        uint64_t seen = 0;
        for (uint64_t pos = 0; pos < n; ++pos)
            if (reader.wordAt(pos) >> shift == code && seen++ % step == step - 1)
                splitters.push_back(pos);
        std::sort(splitters.begin(), splitters.end(),
                  [&](uint64_t a, uint64_t b) { return reader.less(a, b, 0); });
        std::vector<uint64_t> sizes(splitters.size() + 1, 0);
        for (uint64_t pos = 0; pos < n; ++pos)
            if (reader.wordAt(pos) >> shift == code)
                ++sizes[splitterAbove(reader, splitters, pos)];
        if (*std::max_element(sizes.begin(), sizes.end()) > capacity)
            continue;
        // Piece i holds the suffixes above splitter i - 1 up to splitter i.
        Block_s block{code, code + 1, NO_END, NO_END, 0};
        for (size_t piece = 0; piece < sizes.size(); ++piece)
        {
            if (block.size + sizes[piece] > capacity)
            {
                block.upperSplitter = splitters[piece - 1];
                blocks.push_back(block);
                block = Block_s{code, code + 1, splitters[piece - 1], NO_END, 0};
            }
            block.size += sizes[piece];
        }
        blocks.push_back(block);
        return;
    }
}

std::vector<Block_s> planBlocks(SuffixReader const & reader, unsigned prefixLetters, uint64_t capacity)
{
    unsigned const shift = 64 - 2 * prefixLetters;
    std::vector<uint64_t> counts(uint64_t(1) << (2 * prefixLetters), 0);
    for (uint64_t pos = 0; pos < reader.length; ++pos)
        ++counts[reader.wordAt(pos) >> shift];
    std::vector<Block_s> blocks;
    Block_s block{0, 0};
    for (uint64_t code = 0; code < counts.size(); ++code)
    {
        if (counts[code] > capacity)
        {
            if (block.size > 0)
                blocks.push_back(block);
            splitCommonCode(reader, prefixLetters, code, counts[code], capacity, blocks);
            block = Block_s{code + 1, code + 1};
            continue;
        }
        if (block.size + counts[code] > capacity)
        {
            blocks.push_back(block);
            block = Block_s{code, code};
        }
        block.codeLast = code + 1;
        block.size += counts[code];
    }
    if (block.size > 0)
        blocks.push_back(block);
    return blocks;
}

bool inBlock(SuffixReader const & reader, Block_s const & block, uint64_t pos)
{
    if (block.lowerSplitter != NO_END && (pos == block.lowerSplitter || reader.less(pos, block.lowerSplitter, 0)))
        return false;
    if (block.upperSplitter != NO_END && pos != block.upperSplitter && reader.less(block.upperSplitter, pos, 0))
        return false;
    return true;
}

void collectAndSort(SuffixReader const & reader, unsigned prefixLetters, Block_s const & block,
                    std::vector<SortedSuffix_s> & entries)
{
    unsigned const shift = 64 - 2 * prefixLetters;
    entries.clear();
    bool const split = block.lowerSplitter != NO_END || block.upperSplitter != NO_END;
    for (uint64_t pos = 0; pos < reader.length; ++pos)
    {
        uint64_t const code = reader.wordAt(pos) >> shift;
        if (code < block.codeFirst || code >= block.codeLast)
            continue;
        if (split && !inBlock(reader, block, pos))
            continue;
        entries.push_back({0, pos});
    }
    sortGroup(reader, entries.data(), {0, entries.size(), 0}, true, NO_END, nullptr);
}

}  // namespace

void packText(PackedText_s & packed, uint8_t const * codes, uint64_t length)
{
    packed.length = length;
    // Room for reads up to a cover period and two words past the end.
    packed.words.assign(length / LETTERS_PER_WORD + COVER_PERIOD / LETTERS_PER_WORD + 3, 0);
    for (uint64_t i = 0; i < length; ++i)
        packed.words[i / LETTERS_PER_WORD] |= uint64_t(codes[i] & 3) << (62 - 2 * (i % LETTERS_PER_WORD));
}

uint64_t coverSampleBytes(uint64_t textLength)
{
    return sampleSizeOf(textLength) * sizeof(uint32_t);
}

uint64_t coverSampleRankingBytes(uint64_t textLength)
{
    return sampleSizeOf(textLength) * (sizeof(uint32_t) + sizeof(SortedSuffix_s));
}

uint64_t suffixSortFixedBytes()
{
    return (uint64_t(1) << (2 * MOST_PREFIX_LETTERS)) * sizeof(uint64_t);
}

void rankCoverSample(PackedText_s const & text, CoverSample_s & sample)
{
    SuffixReader reader(text, sample.ranks);
    if (text.length > 0)
        rankSample(reader, sample.ranks);
}

uint64_t suffixSortBlockBytes(uint64_t blockSuffixes)
{
    return blockSuffixes * sizeof(SortedSuffix_s);
}

void sortSuffixesInBlocks(PackedText_s const & text, CoverSample_s const & sample,
                          SuffixSortSettings_s const & settings,
                          std::function<void(SortedSuffix_s const *, size_t)> const & onBlock)
{
    SuffixReader reader(text, sample.ranks);
    if (text.length == 0)
        return;
    unsigned const prefixLetters = prefixLettersFor(text.length);
    uint64_t const capacity = std::max<uint64_t>(1, settings.blockSuffixes);
    std::vector<Block_s> const blocks = planBlocks(reader, prefixLetters, capacity);

    // Workers take blocks in order and hand them on in the same order.
    std::atomic<size_t> nextBlock{0};
    size_t nextToHand = 0;
    uint64_t handed = 0;
    std::mutex mutex;
    std::condition_variable turn;
    std::exception_ptr failure;
    auto work = [&]() {
        std::vector<SortedSuffix_s> entries;
        try
        {
            entries.reserve(std::min<uint64_t>(capacity, text.length));
            for (size_t b; (b = nextBlock++) < blocks.size();)
            {
                cancelCheck();  // the calling thread listens there
                if (settings.cancel != nullptr)
                    settings.cancel->check(false);
                collectAndSort(reader, prefixLetters, blocks[b], entries);
                std::unique_lock<std::mutex> lock(mutex);
                turn.wait(lock, [&] { return nextToHand == b || failure; });
                if (failure)
                    return;
                onBlock(entries.data(), entries.size());
                handed += entries.size();
                if (settings.progress)
                    settings.progress(handed, text.length);
                ++nextToHand;
                turn.notify_all();
            }
        }
        catch (...)
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
            nextBlock = blocks.size();
            turn.notify_all();
        }
    };
    unsigned const threads = std::max(1u, std::min<unsigned>(settings.threads, static_cast<unsigned>(blocks.size())));
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
    {
        try
        {
            workers.emplace_back(work);
        }
        catch (std::system_error const &)
        {
            break;  // no more threads to be had (their stacks past ulimit -v): those made sort every block
        }
    }
    work();
    for (std::thread & worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
}
