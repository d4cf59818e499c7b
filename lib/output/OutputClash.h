// An output must never replace what the run reads: its pattern, primer or
// guide file, a file of its index, or another of its outputs.
#pragma once

#include <string>
#include <vector>

struct NamedFile_s
{
    std::string what;  // as messages name it: "-o", "--counts", "the pattern file"
    std::string path;
};

// Whether a path names a file of the index under base, existing or not:
// BASE.txt, BASE.sa.*, BASE.lf.*, BASE.lf4.*, BASE.rev.lf4.*, BASE.records,
// BASE.sums, BASE.shards, and the same under each BASE.shardN.
bool isIndexFileName(std::string const & base, std::string const & path);

// The same, or a file of that index under another name (a hard link).
bool isFileOfIndex(std::string const & base, std::string const & path);

// Throws, in one line naming both, when an output is one of the inputs, a
// file of the index under indexBase (null: none), or another output. Files
// are compared by device and inode where they exist, by the path with every
// link followed where they do not; devices and FIFOs (/dev/null, a pipe)
// may be named twice; an empty path is an output not asked for.
void refuseOutputClashes(std::vector<NamedFile_s> const & inputs, char const * indexBase,
                         std::vector<NamedFile_s> const & outputs);
