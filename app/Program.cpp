#include "Program.h"

#include "output/TemporaryFiles.h"

#include <csignal>
#include <iostream>
#include <new>

int runProgram(char const * name, std::function<int()> const & body)
{
    std::string message;
#if defined(__x86_64__) && defined(__POPCNT__)
    if (!__builtin_cpu_supports("popcnt"))
    {
        std::cerr << name << ": this build needs a processor with the POPCNT instruction; build with "
                  << "-DVANTU_POPCNT=OFF for this one" << std::endl;
        return 1;
    }
#endif
    endOnBusError(name, "a file of the index was cut short while it was read");
    // A write past the file size limit (ulimit -f, as batch schedulers set)
    // then fails with its cause, File too large, and the temporary output is
    // removed, rather than the process ending at once with it left behind.
    signal(SIGXFSZ, SIG_IGN);
    try
    {
        return body();
    }
    catch (UsageError const & error)
    {
        message = std::string(error.what()) + " (see " + name + " --help)";
    }
    catch (ProgramError const & error)
    {
        message = error.what();
    }
    catch (std::bad_alloc const &)
    {
        message = "out of memory";
    }
    std::cout.flush();
    std::cerr << name << ": " << message << std::endl;
    return 1;
}
