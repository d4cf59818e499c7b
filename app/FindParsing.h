// vantu-find's command line read into its options struct.
#pragma once

#include "find/FindOptions.h"

// The options, checked; answered set for --help and --version (nothing else
// is then read). Throws UsageError for a command line it refuses.
FindOptions_s parseFindOptions(int argc, char ** argv, bool & answered);
