// The shell every program runs in: its failures, one line each.
#pragma once

#include <functional>

#include "Errors.h"

// Runs a program's body and turns a failure into its one line on standard
// error, "PROGRAM: message", and exit status 1. What the body opened is
// closed by the destructors on the way out (uncommitted outputs discarded,
// threads joined) before the line is written.
int runProgram(char const * name, std::function<int()> const & body);
