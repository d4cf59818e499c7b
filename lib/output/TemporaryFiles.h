// The one list of the temporary files a program has made: SIGINT, SIGTERM
// and SIGHUP remove them before they end the process, as they usually do.
#pragma once

#include <string>
#include <vector>

// For a library in a process that handles these signals itself (the Python
// interpreter's SIGINT is KeyboardInterrupt): no handler is installed, and
// the files are removed only as the failures that unwind past them do.
void leaveSignalsToHost();

// A program's end when a file mapped into memory is cut short under it (a
// read past the file's new end raises SIGBUS): the list's files removed,
// one line "NAME: MESSAGE" on standard error, status 1. The name and the
// message are kept in fixed buffers (the handler may not allocate).
void endOnBusError(char const * programName, char const * message);

// Adds a file to the list (before it is made, so no signal can leave it
// behind), or a folder the program makes, removed after the files and only
// while empty. False when the list is full or the path too long for it.
bool removeOnSignals(std::string const & path);

// Takes a file off the list: it is renamed into place, or removed already.
void forgetOnSignals(std::string const & path);

// Files on the list while the object lives: those a step may leave behind
// (a build names new files for each shard), put on and taken off at once,
// the signals held meanwhile, so that the handler never reads a list half made.
class RemovedOnSignals
{
public:
    explicit RemovedOnSignals(std::vector<std::string> paths);
    ~RemovedOnSignals();
    RemovedOnSignals(RemovedOnSignals const &) = delete;
    RemovedOnSignals & operator=(RemovedOnSignals const &) = delete;

private:
    std::vector<std::string> const paths_;
};
