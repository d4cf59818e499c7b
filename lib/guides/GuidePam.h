// The letters of PAMs as bits of the bases they stand for, and the code of a
// base as the index holds it.
#pragma once

#include <cstdint>

// The bases a PAM letter stands for, one bit each (A 1, C 2, G 4, T 8); 0
// for a letter that is no IUPAC code.
uint8_t pamBases(char letter);

// A 0, C 1, G 2, T 3; -1 for any other letter.
int baseCode(char base);
