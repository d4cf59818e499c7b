// Opening a saved FM index for search: loaded as saved or mapped, and
// checked as its sums say.
#pragma once

#include <string>

#include "index/IndexTypes.h"
#include "index/MappedFiles.h"

// The searched LF table from a saved one and its transform (one letter per
// suffix-array row, the saved table's stand-in at the sentinel's row), which
// it changes at that row.
void searchLFFrom(TSearchLF & lf, TSavedLF const & saved, seqan::String<seqan::Dna> & bwt);

// Loads the index saved under BASE for searching: text and suffix array as
// saved, and the LF table kept beside them (or one made from the saved LF
// table when there is none). Read-only.
// With `mapped`, the files of a page or more are mapped into it in place of
// read: it must then go before the index does.
bool openSearchIndex(TIndex & index, std::string const & base, MappedFiles * mapped = nullptr);

// Opens the index under BASE read-only (it may belong to someone else) and
// checks it as above; false when it is missing, damaged or inconsistent.
bool openCheckedIndex(TIndex & index, std::string const & base);

// The same, the index's files mapped into `mapped` (which must go before the
// index does). With sums that say its structures were checked when they
// were written, the start sums the files the search reads, where they are
// mapped, and checks only what costs little more; the search checks the
// rest where it reads it. Otherwise as above. With `reverse`, the LF table
// of the text read backward (BASE.rev.lf4.*, which must be there) is mapped
// into it and checked against the index as well.
bool openMappedIndex(TIndex & index, MappedFiles & mapped, std::string const & base, TSearchLF * reverse = nullptr);
