// The command line.
#pragma once

// Writes the usage text on standard output.
void printHelp();
