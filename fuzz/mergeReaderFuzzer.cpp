/*
 * Passes each libFuzzer input unchanged to mergeReader, then returns 0.
 */
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const * data, size_t size)
{
    fuzztargets::mergeReader(data, size);
    return 0;
}
