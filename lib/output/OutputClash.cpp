/*
 * Refuses outputs that would replace an input, a file of the index or one another.
 * refuseOutputClashes takes the outputs in turn and throws a ProgramError at the first clash.
 * Files are compared by device and inode when both exist, otherwise by resolved path, so a link or
 * another spelling does not hide a clash. Index files are also known by name alone, the base
 * followed by a suffix the index uses, even before they exist.
 */
#include "output/OutputClash.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "Errors.h"
#include "index/BothWays.h"
#include "index/ShardManifest.h"
#include "output/OutputTarget.h"

namespace fs = std::filesystem;

namespace {

struct FileIdentity_s
{
    bool regular = false;  // exists as a regular file: dev and ino hold
    bool special = false;  // exists, but is a device, FIFO or folder
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;
};

FileIdentity_s identityOf(std::string const & path)
{
    FileIdentity_s identity;
    struct stat info;
    // stat follows symbolic links, so a link has the identity of its target. When it fails, both
    // flags stay false and only the resolved path counts.
    if (stat(path.c_str(), &info) == 0)
    {
        identity.regular = S_ISREG(info.st_mode);
        identity.special = !identity.regular;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    identity.resolved = resolvedPath(path);
    return identity;
}

bool sameFile(FileIdentity_s const & a, FileIdentity_s const & b)
{
    // Devices and pipes hold nothing to replace: /dev/null may be named for several outputs.
    if (a.special || b.special)
        return false;
    if (a.regular && b.regular)
        return a.device == b.device && a.inode == b.inode;
    // At least one of the two does not exist yet, so only the paths can tell.
    return a.resolved == b.resolved;
}

bool startsWith(std::string const & text, std::string const & prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ".txt", ".sa.val", ".shard2.lf4.drv": a suffix vantu-index writes after BASE.
bool isIndexSuffix(std::string suffix)
{
    std::string const shard = ".shard";
    // The shard number is cut off first: ".shard2.lf4.drv" is tested as ".lf4.drv". The digit test
    // keeps ".shards" from being taken for a shard.
    if (startsWith(suffix, shard) && suffix.size() > shard.size() && std::isdigit(static_cast<unsigned char>(suffix[shard.size()])))
    {
        size_t const end = suffix.find_first_not_of("0123456789", shard.size());
        suffix = end == std::string::npos ? std::string() : suffix.substr(end);
    }
    return suffix == ".txt" || suffix == ".records" || suffix == ".sums" || suffix == SHARD_MANIFEST_SUFFIX ||
           startsWith(suffix, ".sa.") || startsWith(suffix, ".lf.") ||
           startsWith(suffix, std::string(SEARCH_LF_SUFFIX) + ".") ||
           startsWith(suffix, std::string(REVERSE_LF_SUFFIX) + ".");
}

}  // namespace

bool isIndexFileName(std::string const & base, std::string const & path)
{
    fs::path const resolvedBase(resolvedPath(base));
    fs::path const resolved(resolvedPath(path));
    std::string const name = resolvedBase.filename().string();
    std::string const file = resolved.filename().string();
    // With the base "genome", "genome.txt" in the same folder matches, but "genome2.txt" does not,
    // as "2.txt" is no suffix of an index.
    return resolved.parent_path() == resolvedBase.parent_path() && file.size() > name.size() && startsWith(file, name) &&
           isIndexSuffix(file.substr(name.size()));
}

bool isFileOfIndex(std::string const & base, std::string const & path)
{
    if (isIndexFileName(base, path))
        return true;
    // The name did not match, but the path may still be a link to an index file, so it is compared
    // with each one in the base's folder.
    FileIdentity_s const identity = identityOf(path);
    fs::path const resolvedBase(resolvedPath(base));
    std::error_code ec;
    // With the error code a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (auto const & entry : fs::directory_iterator(resolvedBase.parent_path(), ec))
        if (isIndexFileName(resolvedBase.string(), entry.path().string()) &&
            sameFile(identity, identityOf(entry.path().string())))
            return true;
    return false;
}

void refuseOutputClashes(std::vector<NamedFile_s> const & inputs, char const * indexBase,
                         std::vector<NamedFile_s> const & outputs)
{
    for (size_t o = 0; o < outputs.size(); ++o)
    {
        NamedFile_s const & output = outputs[o];
        if (output.path.empty())  // not asked for
            continue;
        FileIdentity_s const identity = identityOf(output.path);
        if (identity.special)
            continue;
        if (indexBase != nullptr && isFileOfIndex(indexBase, output.path))
            throw ProgramError(output.what + " " + output.path + " is a file of the index " + indexBase +
                               ", which it would replace; give another name");
        for (NamedFile_s const & input : inputs)
            if (input.path != "-" && sameFile(identity, identityOf(input.path)))
                throw ProgramError(output.what + " " + output.path + " is " + input.what + " " + input.path +
                                   ", which it would replace; give another name");
        // Looking only at earlier outputs compares each pair once.
        for (size_t other = 0; other < o; ++other)
            if (!outputs[other].path.empty() && sameFile(identity, identityOf(outputs[other].path)))
                throw ProgramError(outputs[other].what + " " + outputs[other].path + " and " + output.what + " " +
                                   output.path + " name the same file; give each its own");
    }
}
