#include "indexing/IndexParts.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <unordered_map>

#include "DegenerateLetters.h"
#include "Errors.h"
#include "front/SequenceFile.h"
#include "index/IndexBuild.h"
#include "index/IndexSums.h"
#include "index/IndexTypes.h"
#include "index/ShardManifest.h"
#include "output/TemporaryFiles.h"
#include "SearchCancel.h"

using namespace seqan;
namespace fs = std::filesystem;

std::vector<std::string> makeIndexFolder(std::string const & base)
{
    fs::path const folder = fs::path(base).has_parent_path() ? fs::path(base).parent_path() : fs::path(".");
    std::vector<std::string> made;
    std::error_code ec;
    for (fs::path missing = folder; !missing.empty() && !fs::exists(missing, ec); missing = missing.parent_path())
        made.push_back(missing.string());
    fs::create_directories(folder, ec);
    if (ec)
    {
        removeMadeFolders(made);
        throw FileError("cannot make the folder " + folder.string() + " for the index: " + ec.message());
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0)
    {
        int const cause = errno;
        removeMadeFolders(made);
        throw FileError("cannot write the index under " + base + ": " + std::strerror(cause));
    }
    return made;
}

void removeMadeFolders(std::vector<std::string> const & made)
{
    std::error_code ec;
    for (std::string const & folder : made)  // the deepest first; only while empty
        if (!fs::remove(folder, ec))
            return;
}

namespace {

std::string sizeText(uint64_t bytes)
{
    char text[32];
    if (bytes >= (uint64_t(1) << 30))
        std::snprintf(text, sizeof text, "%.1fG", bytes / 1073741824.0);
    else if (bytes >= (uint64_t(1) << 20))
        std::snprintf(text, sizeof text, "%.0fM", std::ceil(bytes / 1048576.0));
    else
        std::snprintf(text, sizeof text, "%.0fK", std::ceil(bytes / 1024.0));
    return text;
}

}  // namespace

std::string outOfMemoryMessage(uint64_t letters, unsigned sampleEvery, std::string const & unlimited)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return unlimited;
    std::string const building =
        letters > 0 ? " building the index of " + std::to_string(letters) + " letters" : std::string();
    std::string const message = "out of memory" + building + " within the address space this process may use (" +
                                std::to_string(limit.rlim_cur >> 20) + " MiB, ulimit -v): raise that limit";
    uint64_t const needed =
        std::min(smallestBlockwiseBuildBytes(letters), wholeSuffixArrayBuildBytes(letters, sampleEvery));
    if (letters > 0 && needed < limit.rlim_cur)
        return message + ", or give a --memory budget well below it (at least " + sizeText(needed) + ")";
    return message + "; in memory the build takes about 8 bytes a letter" +
           (letters > 0 ? " (" + std::to_string((letters * 8 + (1 << 20) - 1) >> 20) + " MiB)" : std::string()) +
           " besides the program";
}

namespace {

// Progress of the suffix sort with the time left at the rate so far, at most every few seconds.
std::function<void(uint64_t, uint64_t)> sortProgress()
{
    auto const start = std::chrono::steady_clock::now();
    auto last = start;
    return [start, last](uint64_t done, uint64_t total) mutable {
        auto const now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::seconds(5) && done < total)
            return;
        last = now;
        double const seconds = std::chrono::duration<double>(now - start).count();
        double const left = done == 0 ? 0 : seconds * static_cast<double>(total - done) / static_cast<double>(done);
        std::cerr << "sorted " << done << " of " << total << " suffixes (" << (100 * done / total) << "%), about "
                  << static_cast<uint64_t>(left / 60 + 0.5) << " min left" << std::endl;
    };
}

// The files a build writes under a base path, so that a signal handler can
// remove them without reading the folder.
char const * const INDEX_FILE_SUFFIXES[] = {
    ".txt",     ".sa.len",  ".sa.val",  ".sa.ind",  ".lf.pst",  ".lf.drv.wtc.0", ".lf.drv.wtc.1", ".lf.drv.wtc.2",
    ".lf.drv.wtc.3", ".lf.drv.wts.rtm", ".lf.drv.wts.rtv", ".lf.drp", ".lf.drs", ".lf4.pst", ".lf4.drv", ".lf4.drp",
    ".lf4.drs", ".records", ".bwt"};
// The files a build under tmpBase may leave, removed by the signals.
std::vector<std::string> buildFiles(std::string const & tmpBase, std::string const & buildTemporary)
{
    std::vector<std::string> paths;
    for (char const * suffix : INDEX_FILE_SUFFIXES)
        paths.push_back(tmpBase + suffix);
    paths.push_back(buildTemporary);
    return paths;
}

// Builds the index and its record table under a temporary base in the same
// folder, then moves every file into place, so a failed or interrupted build
// leaves nothing under BASE.
void buildAndSaveIndex(String<Dna> & text, RecordTable_s const & records, std::string const & base,
                       IndexBuildSettings_s const & settings)
{
    fs::path const basePath(base);
    fs::path const folder = basePath.has_parent_path() ? basePath.parent_path() : fs::path(".");
    std::string const baseName = basePath.filename().string();
    std::string const tmpName = "." + baseName + ".tmp" + std::to_string(getpid());
    std::string const tmpBase = (folder / tmpName).string();
    std::string const buildTemporary = buildTemporaryPath(tmpBase, settings);
    RemovedOnSignals const onSignals(buildFiles(tmpBase, buildTemporary));

    auto removeTemporaries = [&]() {
        std::error_code ec;
        fs::remove(buildTemporary, ec);
        for (auto const & entry : fs::directory_iterator(folder, ec))
            if (entry.path().filename().string().rfind(tmpName, 0) == 0)
                fs::remove(entry.path(), ec);
    };
    auto failWithErrno = [&](std::string const & what) {
        int const cause = errno;
        removeTemporaries();
        throw FileError(what + (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()));
    };

    try
    {
        errno = 0;
        if (!writeIndexFiles(text, tmpBase, settings) || !writeRecordTable(records, tmpBase + RECORD_TABLE_SUFFIX))
            failWithErrno("cannot write the index under " + base);
    }
    catch (DamagedIndexError const & error)
    {
        // The build's own structure check: nothing of it is kept.
        removeTemporaries();
        throw ProgramError("cannot build the index: " + std::string(error.what()));
    }
    catch (ProgramError const &)
    {
        throw;  // its temporaries removed already
    }
    catch (SearchCancelled const &)
    {
        removeTemporaries();
        throw;
    }
    catch (std::bad_alloc const &)
    {
        removeTemporaries();
        throw ProgramError(outOfMemoryMessage(length(text), settings.sampleEvery,
                                              "out of memory while building the index; give a smaller --memory "
                                              "budget"));
    }
    catch (std::exception const & error)
    {
        removeTemporaries();
        throw ProgramError("cannot build the index: " + std::string(error.what()));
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
            throw FileError("cannot write the index under " + base + ": " + ec.message());
        }
    }
}

// Removes the files of an index under base, if any.
void removeIndexFiles(std::string const & base)
{
    std::error_code ec;
    for (char const * suffix : INDEX_FILE_SUFFIXES)
        fs::remove(base + suffix, ec);
    fs::remove(base + ".sums", ec);
}

// The index of a sequence file as it is read: one index of the whole file,
// or, given a shard size, shards of whole records in file order, each built
// as soon as the next record would make it larger than the size (a larger
// record is a shard of its own), then the list of the shards.
class IndexParts
{
public:
    IndexParts(std::string const & source, std::string const & base, IndexBuildSettings_s const & settings,
               bool verbose, uint64_t shardSize, std::vector<std::string> const & circular)
        : source_(source), base_(base), settings_(settings), verbose_(verbose), shardSize_(shardSize),
          circular_(circular.begin(), circular.end())
    {
        // A list left by an earlier build must not name shards that this one replaces.
        std::error_code ec;
        if (shardSize_ > 0)
            fs::remove(base_ + SHARD_MANIFEST_SUFFIX, ec);
    }

    void add(char const * header, String<char> const & letters)
    {
        uint64_t const size = length(letters);
        std::string const refused = nonNucleotideCause(begin(letters, Standard()), size, true);
        if (!refused.empty())
        {
            removeBuiltShards();
            throw InputError("record " + firstWord(header) + " of the sequence file " + source_ + " " + refused);
        }
        // SAM names references by record, and a search names hits so: two alike would be one.
        auto const first = recordNumbers_.emplace(firstWord(header), wholeFile_.records.size() + 1);
        if (!first.second)
        {
            removeBuiltShards();
            throw InputError("records " + std::to_string(first.first->second) + " and " +
                             std::to_string(wholeFile_.records.size() + 1) + " of the sequence file " + source_ +
                             " are both named " + first.first->first + "; give each record its own name");
        }
        if (shardSize_ > 0 && size > 0 && !empty(text_) && length(text_) + size > shardSize_)
            buildShard();
        addRecord(part_, header, begin(letters, Standard()), size);
        addRecord(wholeFile_, header, begin(letters, Standard()), size);
        append(text_, letters);
        std::string const & name = wholeFile_.records.back().name;
        bool const named = circular_.count("all") > 0 || circular_.count(name) > 0;
        if (named)
            circularSeen_.insert(name);
        if (named || headerSaysCircular(header))
        {
            part_.records.back().circular = wholeFile_.records.back().circular = true;
            if (!named)
                circularByHeader_.insert(name);
        }
    }

    uint64_t letters() const { return wholeLetters(); }
    std::set<std::string> const & circularFromHeaders() const { return circularByHeader_; }

    // After a failure: the shards this run wrote go, so that no part of an index stays.
    void removeBuiltShards() const
    {
        for (size_t shard = 1; shard <= manifest_.shards.size(); ++shard)
            removeIndexFiles(shardBase(base_, shard));
    }
    RecordTable_s const & wholeFile() const { return wholeFile_; }

    void finish()
    {
        for (std::string const & name : circular_)
            if (name != "all" && circularSeen_.count(name) == 0)
                throw InputError("--circular names " + name + ", but no record of the file is named so");
        if (shardSize_ == 0)
        {
            build(base_);
            std::error_code ec;
            fs::remove(base_ + SHARD_MANIFEST_SUFFIX, ec);  // BASE is one index now
            return;
        }
        buildShard();
        std::string const listPath = base_ + SHARD_MANIFEST_SUFFIX;
        std::string const temporary = listPath + ".tmp" + std::to_string(getpid());
        std::error_code ec;
        if (!writeShardManifest(manifest_, temporary) || (fs::rename(temporary, listPath, ec), ec))
        {
            fs::remove(temporary, ec);
            throw FileError("cannot write the shard list " + listPath);
        }
        removeIndexFiles(base_);  // BASE is the shards now
        for (size_t stale = manifest_.shards.size() + 1; fs::exists(shardBase(base_, stale) + ".txt"); ++stale)
            removeIndexFiles(shardBase(base_, stale));
        if (verbose_)
            std::cerr << manifest_.shards.size() << " shards listed in " << listPath << std::endl;
    }

private:
    uint64_t wholeLetters() const
    {
        return wholeFile_.records.empty() ? 0 : wholeFile_.records.back().start + wholeFile_.records.back().length;
    }

    void buildShard()
    {
        size_t const number = manifest_.shards.size() + 1;
        std::string const shardAt = shardBase(base_, number);
        IndexShard_s shard;
        shard.firstRecord = wholeFile_.records.size() - part_.records.size();
        shard.records = part_.records.size();
        shard.letters = length(text_);
        if (verbose_)
            std::cerr << "shard " << number << ": records " << shard.firstRecord + 1 << " to "
                      << shard.firstRecord + shard.records << ", under " << shardAt << std::endl;
        build(shardAt);
        shard.sums = fileIdentity(shardAt + ".sums");
        manifest_.shards.push_back(shard);
    }

    // Builds the index of the part read so far under the base path given, and starts a new part.
    void build(std::string const & at)
    {
        uint64_t const letters = length(text_);
        uint64_t const needed =
            std::min(smallestBlockwiseBuildBytes(letters), wholeSuffixArrayBuildBytes(letters, settings_.sampleEvery));
        if (needed > settings_.memoryBytes)
            throw InputError("the index of " + std::to_string(letters) + " letters needs a memory budget of at least " +
                 sizeText(needed) + " (--memory), not " + sizeText(settings_.memoryBytes));
        IndexBuildSettings_s settings = settings_;
        if (verbose_)
        {
            std::cerr << "building the FM index of " << letters << " letters "
                      << (buildsBlockwise(letters, settings) ? "block by block" : "in memory") << " within "
                      << sizeText(settings.memoryBytes) << " on " << settings.threads << " thread(s)..." << std::endl;
            settings.stage = [](std::string const & stage) { std::cerr << stage << "..." << std::endl; };
            settings.sorted = sortProgress();
        }
        buildAndSaveIndex(text_, part_, at, settings);
        bool checked = false;
        if (!writeIndexChecksums(at, &checked))
        {
            int const cause = errno;
            removeIndexFiles(at);  // nothing is left under BASE when the build fails
            if (cause == ENOMEM)  // its files mapped to be summed
                throw ProgramError(
                    outOfMemoryMessage(letters, settings_.sampleEvery, "out of memory summing the index under " + at));
            throw FileError("cannot write the checksums of the index under " + at, cause);
        }
        unchecked_ += checked ? 0 : 1;
        clear(text_);
        shrinkToFit(text_);
        part_ = RecordTable_s();
    }

public:
    // A note when the structures of some index built could not be checked.
    std::string uncheckedNote() const
    {
        if (unchecked_ == 0)
            return std::string();
        rlimit limit{};
        bool const limited = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
        return "note: the structures of " + (shardSize_ > 0 ? std::to_string(unchecked_) + " shard(s)" : "the index") +
               " could not be checked after the build" +
               (limited ? " within the address space this process may use (" +
                              std::to_string(limit.rlim_cur >> 20) + " MiB, ulimit -v)"
                        : std::string()) +
               ", so every start checks the whole index; build it again with more memory, or check it once "
               "with vantu-index --check -i " + base_;
    }

private:
    size_t unchecked_ = 0;
    std::string const source_;  // the sequence file, as named
    std::string const base_;
    IndexBuildSettings_s const settings_;
    bool const verbose_;
    uint64_t const shardSize_;
    String<Dna> text_;
    RecordTable_s part_;       // the records of text_, placed in it
    RecordTable_s wholeFile_;  // every record read, placed in the whole file
    ShardManifest_s manifest_;
    std::set<std::string> const circular_;  // names of the circular records, or "all"
    std::set<std::string> circularSeen_;
    std::set<std::string> circularByHeader_;  // marked circular by their header
    std::unordered_map<std::string, size_t> recordNumbers_;  // each name read, with its record's number from 1
};

}  // namespace

BuiltIndex_s buildIndexOfFile(IndexRequest_s const & request)
{
    CancelScope const cancel(request.settings.cancel);
    if (request.verbose)
        std::cerr << "reading " << request.source << "..." << std::endl;
    IndexParts parts(request.source, request.base, request.settings, request.verbose, request.shardSize,
                     request.circular);
    SequenceFileReport_s report;
    SequenceFileStatus const status = readSequenceFile(
        request.source.c_str(), [&](String<char> & id, String<char> & letters) {
            cancelCheck();
            parts.add(toCString(id), letters);
        },
        UINT64_MAX, &report);
    if (status == SequenceFileStatus::OpenFailed)
    {
        int const cause = errno;
        throw FileError(
            sequenceFileFailure(status, report, "the sequence file " + request.source, request.source.c_str()), cause);
    }
    if (status != SequenceFileStatus::Ok)
        throw InputError(
            sequenceFileFailure(status, report, "the sequence file " + request.source, request.source.c_str()));
    if (parts.letters() == 0)
        throw InputError("no sequence letters in " + request.source);
    std::string const warning = recordsInsideLinesWarning(report, "the sequence file " + request.source);
    if (!warning.empty())
        std::cerr << "vantu-index: warning: " << warning << std::endl;
    parts.finish();
    return BuiltIndex_s{parts.wholeFile(), parts.circularFromHeaders(), parts.uncheckedNote()};
}

BuiltIndex_s buildIndex(IndexRequest_s const & request)
{
    if (fs::path(request.base).filename().empty())
        throw InputError("the index base path names a folder: " + request.base);
    std::string const & tmp = request.settings.temporaryFolder;
    if (!tmp.empty() && (!fs::is_directory(tmp) || access(tmp.c_str(), W_OK | X_OK) != 0))
        throw FileError("cannot write temporary files under " + tmp + ": " +
                        (fs::is_directory(tmp) ? std::strerror(errno) : "not a folder"));
    // The folders made for the index go again when the build fails or is
    // stopped (a signal removes them once the files in them are gone).
    std::vector<std::string> const made = makeIndexFolder(request.base);
    RemovedOnSignals const onSignals(made);
    try
    {
        return buildIndexOfFile(request);
    }
    catch (...)
    {
        removeMadeFolders(made);
        throw;
    }
}
