// Patterns with IUPAC degenerate letters (R, Y, S, W, K, M, B, D, H, V, N):
// such a letter matches, at no cost, every base it stands for. A pattern is
// searched as each of its concrete readings, the smallest distance winning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/IndexTypes.h"

// The letters of a pattern as read: upper case, U as T, A, C, G, T and the
// IUPAC codes kept; any other letter stands for A, as the index reads it.
std::string patternLetters(char const * raw, size_t length);

// Why raw letters are no nucleotide sequence, or empty when they are: every
// letter is A, C, G, T, U or an IUPAC code, in either case; a genome's
// letters may hold '-' for a gap too. "looks like protein (...)" when some
// letters are no nucleotide code and most are amino-acid codes other than
// A, C, G, T and N; else the
// first letter refused and where it is.
std::string nonNucleotideCause(char const * raw, size_t length, bool gapsAllowed);

// True when a pattern letter (a base or an IUPAC code) stands for the base;
// N in the genome, a letter that was not A, C, G or T there, stands for nothing.
bool standsFor(char patternLetter, char base);

// True for A, C, G, T and the IUPAC codes, upper case.
bool isUpperCaseCode(char letter);

// How many concrete readings the letters have, or limit + 1 when more.
uint64_t readingCount(std::string const & letters, uint64_t limit);

// Appends every concrete reading of the letters, the first letter of each set first.
void appendReadings(std::vector<seqan::String<seqan::Dna> > & readings, std::string const & letters);

// The letter set of each position, bit c for the base of code c, when the
// readings are every combination of those sets, each once (as appendReadings
// makes them, on either strand): then the smallest distance of any reading to
// a stretch is the distance of the sets, a pattern letter matching a text
// letter of its set at no cost. False, with `sets` unspecified, otherwise.
bool readingsAreLetterSets(std::vector<uint8_t> & sets, std::vector<seqan::String<seqan::Dna> > const & readings);

// Letter sets read on the other strand: reversed, each base complemented
// (code c as 3 - c).
void reverseComplementSets(std::vector<uint8_t> & sets);
