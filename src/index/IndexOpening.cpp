#include "index/IndexFileIo.h"
#include "index/IndexOpening.h"

#include <filesystem>

#include "index/BothWays.h"
#include "index/IndexIntegrity.h"
#include "index/IndexSums.h"
#include "index/SumsFile.h"

using namespace seqan;
namespace fs = std::filesystem;

namespace {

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

// Without sums, only reading SeqAn's own LF table shows that it is whole.
bool savedLFIsWhole(std::string const & base, TIndex const & index)
{
    return fs::exists(base + CHECKSUM_SUFFIX) || savedLFAgrees(base, index);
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
