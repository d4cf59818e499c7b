/*
 * Turns PAM letters into base sets and bases into codes, both by position in DNA_LETTERS, and
 * words the complaint about an unusable PAM.
 */
#include "guides/GuidePam.h"

#include <cstring>
#include <string>

#include "DegenerateLetters.h"
#include "guides/GuideSearch.h"
#include "index/IndexTypes.h"

uint8_t pamBases(char letter)
{
    uint8_t bases = 0;
    // A letter isUpperCaseCode refuses skips the loop and keeps 0, which pamProblem reports; R (A
    // or G) gives 1 | 4 = 5.
    for (unsigned c = 0; c < 4 && isUpperCaseCode(letter); ++c)
        bases = static_cast<uint8_t>(bases | (standsFor(letter, DNA_LETTERS[c]) ? 1u << c : 0u));
    return bases;
}

int baseCode(char base)
{
    char const * const at = std::strchr(DNA_LETTERS, base);
    // strchr also finds the terminating zero, so '\0' needs its own test.
    return base != '\0' && at != nullptr && at - DNA_LETTERS < 4 ? static_cast<int>(at - DNA_LETTERS) : -1;
}

std::string pamProblem(std::string const & pam)
{
    if (pam.empty() || pam.size() > LONGEST_PAM)
        return "a PAM has 1 to " + std::to_string(LONGEST_PAM) + " letters, not " + std::to_string(pam.size());
    for (size_t i = 0; i < pam.size(); ++i)
        if (pamBases(pam[i]) == 0)
            return std::string("letter ") + std::to_string(i + 1) + " of the PAM, '" + pam[i] +
                   "', is not an IUPAC nucleotide code";
    return "";
}
