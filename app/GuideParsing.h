// vantu-guides's command line read into its options struct.
#pragma once

#include "guides/GuidesRun.h"

// The options, checked; answered set for --help and --version (nothing else
// is then read). Throws UsageError for a command line it refuses.
GuideOptions_s parseGuideOptions(int argc, char ** argv, bool & answered);
