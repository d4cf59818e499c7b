// vantu-index's command line read into its options struct.
#pragma once

#include "indexing/IndexRun.h"

// The options, checked; answered set for --help and --version (nothing else
// is then read). Throws UsageError for a command line it refuses.
IndexOptions_s parseIndexOptions(int argc, char ** argv, bool & answered);
