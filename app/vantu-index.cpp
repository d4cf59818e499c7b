// Builds the FM index that vantu searches: all records of a FASTA or FASTQ
// file, concatenated in file order into one text.
#include <new>

#include "Errors.h"
#include "indexing/IndexParts.h"
#include "IndexParsing.h"
#include "Program.h"

namespace {

int run(int argc, char ** argv)
{
    bool answered = false;
    IndexOptions_s const options = parseIndexOptions(argc, argv, answered);
    return answered ? 0 : runIndexing(options);
}

}  // namespace

int main(int argc, char ** argv)
{
    return runProgram("vantu-index", [&]() {
        try
        {
            return run(argc, argv);
        }
        catch (std::bad_alloc const &)
        {
            throw ProgramError(outOfMemoryMessage(
                0, 10, "out of memory: the text and its suffix array need about 8 bytes per letter"));
        }
    });
}
