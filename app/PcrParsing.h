// vantu-pcr's command line read into its options struct.
#pragma once

#include "pcr/PcrRun.h"

// The options, checked; answered set for --help and --version (nothing else
// is then read). Throws UsageError for a command line it refuses.
PcrOptions_s parsePcrOptions(int argc, char ** argv, bool & answered);
