// Builds the FM index that vantu searches: all records of a FASTA or FASTQ
// file, concatenated in file order into one text.
#include <divsufsort.h>
#include <divsufsort64.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "IndexTypes.h"
#include "RecordTable.h"
#include "front/IndexIntegrity.h"
#include "front/interfaceMainFonction.h"

using namespace seqan;
namespace fs = std::filesystem;

namespace {

void printUsage(std::ostream & out)
{
    out << "vantu-index [-v] -f FASTA -i BASE" << std::endl;
    out << "Builds the FM index of the sequences of FASTA (FASTA or FASTQ, plain or gzip) under the base path BASE."
        << std::endl;
    out << "\t-f --fasta  sequence file to index" << std::endl;
    out << "\t-i --index  base path of the index files to write" << std::endl;
    out << "\t-v --verbose  progress on standard error" << std::endl;
    out << "\t-h --help  print this message" << std::endl;
    out << "\t   --version  print the version" << std::endl;
}

[[noreturn]] void fail(std::string const & message)
{
    std::cerr << "vantu-index: " << message << std::endl;
    std::exit(1);
}

// The folder the index goes into, made as mkdir -p would, and found
// writable before any work is done.
void makeIndexFolder(std::string const & base)
{
    fs::path const folder = fs::path(base).has_parent_path() ? fs::path(base).parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        fail("cannot make the folder " + folder.string() + " for the index: " + ec.message());
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        fail("cannot write the index under " + base + ": " + std::strerror(errno));
}

// Both LF tables from one pass over the suffix array: the saved one as
// SeqAn's createLF makes it, the searched one from the same transform.
template <typename TSuffixArray>
void createBothLF(TSavedLF & saved, TSearchLF & search, String<Dna> const & text, TSuffixArray const & suffixArray)
{
    clear(saved);
    prefixSums<typename Value<TSavedLF>::Type>(saved.sums, text);
    _setSentinelSubstitute(saved);
    String<Dna> bwt;
    resize(bwt, length(text) + 1, Exact());
    _createBwt(saved, bwt, text, suffixArray);
    createRankDictionary(saved.bwt, bwt);
    for (size_t i = 0; i < length(saved.sums); ++i)
        saved.sums[i] += 1;  // the one sentinel of a single text
    searchLFFrom(search, saved, bwt);
}

// SeqAn sorts the suffixes through files on disk; libdivsufsort sorts them
// in memory, several times faster, into the same suffix array, from which
// the FM index is built as SeqAn builds it, and the LF table the search
// reads beside it. Bases are stored one byte each (codes 0 to 3), which the
// sort reads as they are.
template <typename TSuffix, typename TSortIndex, typename TSort>
bool buildWithSort(TSavedIndex & index, TSearchLF & searchLF, TSort sortSuffixes)
{
    String<Dna> const & text = indexText(index);
    String<TSuffix> suffixArray;
    resize(suffixArray, length(text), Exact());
    if (sortSuffixes(reinterpret_cast<sauchar_t const *>(begin(text, Standard())),
                     reinterpret_cast<TSortIndex *>(begin(suffixArray, Standard())),
                     static_cast<TSortIndex>(length(text))) != 0)
        return false;
    createBothLF(indexLF(index), searchLF, text, suffixArray);
    setFibre(indexSA(index), indexLF(index), FibreLF());
    createCompressedSa(indexSA(index), suffixArray, countSequences(text));
    return true;
}

bool buildIndex(TSavedIndex & index, TSearchLF & searchLF)
{
    if (length(indexText(index)) < static_cast<uint64_t>(std::numeric_limits<saidx_t>::max()))
        return buildWithSort<uint32_t, saidx_t>(index, searchLF, divsufsort);
    return buildWithSort<uint64_t, saidx64_t>(index, searchLF, divsufsort64);
}

// Writes the index and its record table under a temporary base in the same
// folder, then moves every file into place, so a failed build leaves nothing
// under BASE.
void saveIndex(TSavedIndex & index, TSearchLF const & searchLF, RecordTable_s const & records, std::string const & base,
               bool verbose)
{
    fs::path const basePath(base);
    fs::path const folder = basePath.has_parent_path() ? basePath.parent_path() : fs::path(".");
    std::string const baseName = basePath.filename().string();
    std::string const tmpName = "." + baseName + ".tmp" + std::to_string(getpid());
    std::string const tmpBase = (folder / tmpName).string();

    auto removeTemporaries = [&]() {
        std::error_code ec;
        for (auto const & entry : fs::directory_iterator(folder, ec))
            if (entry.path().filename().string().rfind(tmpName, 0) == 0)
                fs::remove(entry.path(), ec);
    };

    if (verbose)
        std::cerr << "writing the index..." << std::endl;
    if (!save(index, tmpBase.c_str()) || !save(searchLF, (tmpBase + SEARCH_LF_SUFFIX).c_str()) ||
        !writeRecordTable(records, tmpBase + RECORD_TABLE_SUFFIX))
    {
        removeTemporaries();
        fail("cannot write the index under " + base);
    }
    std::error_code ec;
    std::vector<fs::path> written;
    for (auto const & entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(tmpName, 0) == 0)
            written.push_back(entry.path());
    for (fs::path const & file : written)
    {
        std::string const suffix = file.filename().string().substr(tmpName.size());
        fs::rename(file, folder / (baseName + suffix), ec);
        if (ec)
        {
            removeTemporaries();
            fail("cannot write the index under " + base + ": " + ec.message());
        }
    }
}

int run(int argc, char ** argv)
{
    option const longOptions[] = {{"fasta", required_argument, nullptr, 'f'},
                                  {"index", required_argument, nullptr, 'i'},
                                  {"verbose", no_argument, nullptr, 'v'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {"version", no_argument, nullptr, 'V'},
                                  {nullptr, 0, nullptr, 0}};
    char const * fastaPath = nullptr;
    char const * base = nullptr;
    bool verbose = false;
    int option;
    while ((option = getopt_long(argc, argv, "f:i:vh", longOptions, nullptr)) != -1)
    {
        switch (option)
        {
        case 'f': fastaPath = optarg; break;
        case 'i': base = optarg; break;
        case 'v': verbose = true; break;
        case 'h': printUsage(std::cout); return 0;
        case 'V': std::cout << "vantu-index " << VANTU_VERSION << std::endl; return 0;
        default: printUsage(std::cerr); return 1;
        }
    }
    if (fastaPath == nullptr || base == nullptr || optind < argc)
    {
        printUsage(std::cerr);
        return 1;
    }
    if (fs::path(base).filename().empty())
        fail(std::string("the index base path names a folder: ") + base);
    makeIndexFolder(base);

    String<Dna> text;
    RecordTable_s records;
    if (verbose)
        std::cerr << "reading " << fastaPath << "..." << std::endl;
    SequenceFileReport_s report;
    SequenceFileStatus const status = readSequenceFile(
        fastaPath,
        [&](String<char> & id, String<char> & letters) {
            addRecord(records, toCString(id), begin(letters, Standard()), length(letters));
            append(text, letters);
        },
        UINT64_MAX, &report);
    if (status != SequenceFileStatus::Ok)
        fail(sequenceFileFailure(status, report, std::string("the sequence file ") + fastaPath, fastaPath));
    if (empty(text))
        fail(std::string("no sequence letters in ") + fastaPath);

    if (verbose)
        std::cerr << "building the FM index of " << length(text) << " letters..." << std::endl;
    TSavedIndex index(text);
    TSearchLF searchLF;
    if (!buildIndex(index, searchLF))
        fail("cannot sort the suffixes of " + std::string(fastaPath) + ": out of memory?");
    saveIndex(index, searchLF, records, base, verbose);
    if (!writeIndexChecksums(base))
        fail(std::string("cannot write the checksums of the index under ") + base);

    std::cout << "name\tstart\tlength" << std::endl;
    for (SequenceRecord_s const & record : records.records)
        std::cout << record.header << "\t" << record.start << "\t" << record.length << std::endl;
    std::cout << "letters other than A, C, G, T, U read as A: " << maskedLetterCount(records) << std::endl;
    if (verbose)
        std::cerr << "done" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char ** argv)
{
    try
    {
        return run(argc, argv);
    }
    catch (std::bad_alloc const &)
    {
        fail("out of memory: the text and its suffix array need about 8 bytes per letter");
    }
}
