// Plain edit distance, the reference the search is checked against.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

// Fills the edit-distance table row by row in one vector sized by b; when either string is empty
// the result is the other's length.
inline unsigned editDistance(std::string const & a, std::string const & b)
{
    std::vector<unsigned> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
    {
        unsigned diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
        {
            // Saved before the overwrite, because the next column needs it as its diagonal.
            unsigned const up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace testsupport
