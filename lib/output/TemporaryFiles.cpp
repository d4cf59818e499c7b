#include "output/TemporaryFiles.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Plain arrays: the handler may only read memory, not allocate. Enough
// for a build's files (twenty) and a search's outputs (four) together.
char temporaries[48][4096];

// The files, then the folders the program made, once empty, a deeper one
// before the one holding it (in any order on the list).
void removeTemporaries()
{
    for (char const * temporary : temporaries)
        if (temporary[0] != '\0')
            unlink(temporary);
    for (bool removed = true; removed;)
    {
        removed = false;
        for (char const * temporary : temporaries)
            if (temporary[0] != '\0' && rmdir(temporary) == 0)
                removed = true;
    }
}

void removeTemporariesAndReraise(int signalNumber)
{
    int const savedErrno = errno;  // a handler leaves errno as it found it
    removeTemporaries();
    errno = savedErrno;
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

bool signalsLeftToHost = false;

char busErrorLine[512];
size_t busErrorLength = 0;

bool busErrorSeen = false;

void removeTemporariesAndEnd(int)
{
    // Threads that fault together end the process once.
    if (__atomic_test_and_set(&busErrorSeen, __ATOMIC_SEQ_CST))
        for (;;)
            pause();
    removeTemporaries();
    ssize_t const written = write(STDERR_FILENO, busErrorLine, busErrorLength);
    (void)written;  // nothing more to be done about it here
    _exit(1);
}

void installHandler()
{
    if (signalsLeftToHost)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = removeTemporariesAndReraise;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signalNumber, &action, nullptr);
}

// Holds the three signals while the list changes.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&held, signalNumber);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

private:
    sigset_t before_;
};

bool add(std::string const & path)
{
    if (path.size() >= sizeof(temporaries[0]))
        return false;
    for (char * slot : temporaries)
        if (slot[0] == '\0')
        {
            std::memcpy(slot, path.c_str(), path.size() + 1);
            return true;
        }
    return false;
}

void remove(std::string const & path)
{
    for (char * slot : temporaries)
        if (path == slot)
            slot[0] = '\0';
}

}  // namespace

void leaveSignalsToHost()
{
    signalsLeftToHost = true;
}

void endOnBusError(char const * programName, char const * message)
{
    if (signalsLeftToHost)
        return;
    std::string const line = std::string(programName) + ": " + message + "\n";
    busErrorLength = std::min(line.size(), sizeof(busErrorLine));
    std::memcpy(busErrorLine, line.data(), busErrorLength);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = removeTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signalNumber);  // the list is read whole
    sigaction(SIGBUS, &action, nullptr);
}

bool removeOnSignals(std::string const & path)
{
    SignalsHeld const held;
    installHandler();
    return add(path);
}

void forgetOnSignals(std::string const & path)
{
    SignalsHeld const held;
    remove(path);
}

RemovedOnSignals::RemovedOnSignals(std::vector<std::string> paths) : paths_(std::move(paths))
{
    SignalsHeld const held;
    installHandler();
    for (std::string const & path : paths_)
        add(path);
}

RemovedOnSignals::~RemovedOnSignals()
{
    SignalsHeld const held;
    for (std::string const & path : paths_)
        remove(path);
}
