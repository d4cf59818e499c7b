/*
 * Refuses runs whose index SAM or BAM cannot express and prints the closing messages of a run. The
 * two refusals throw ProgramError, and callers make them before opening the output, so a doomed
 * run costs no search. The messages go to standard error, apart from the results, and quiet
 * silences both.
 */
#include "find/FinalOutput.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <unordered_map>

void refuseSamPastPositions(FindOptions_s const & options, RecordTable_s const & records)
{
    SequenceRecord_s const * tooLong = recordPastSamPositions(records);
    if ((options.format == HitFormat::Sam || options.format == HitFormat::Bam) && tooLong != nullptr)
        throw ProgramError("record " + tooLong->name + " has " + std::to_string(tooLong->length) +
             " letters, more than SAM and BAM positions hold (2^31 - 1); use --format tsv or bed");
}

void refuseSamDuplicateNames(FindOptions_s const & options, RecordTable_s const & records)
{
    if (options.format != HitFormat::Sam && options.format != HitFormat::Bam)
        return;
    std::unordered_map<std::string, size_t> numbers;
    for (size_t i = 0; i < records.records.size(); ++i)
    {
        // emplace leaves an existing entry alone, so after a repeat first.first still holds the
        // earlier number: when records 2 and 5 share a name, the insertion at i = 4 fails and the
        // message names 2 and 5.
        auto const first = numbers.emplace(records.records[i].name, i + 1);
        if (!first.second)
            throw ProgramError("records " + std::to_string(first.first->second) + " and " + std::to_string(i + 1) +
                               " of the index are both named " + records.records[i].name +
                               ", which SAM and BAM cannot tell apart; use --format tsv or bed, or index the genome "
                               "again with a name for each record");
    }
}

void reportSummary(FindOptions_s const & options, size_t searched, size_t unmatched, size_t hits,
                   std::chrono::steady_clock::time_point started)
{
    if (options.quiet)
        return;
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", seconds);
    // The subtraction is unsigned, so unmatched must not exceed searched: 10 searched and 3
    // unmatched print 7 with hits.
    std::cerr << "vantu-find: " << searched << " patterns searched, " << searched - unmatched << " with hits, "
              << unmatched << " without; " << hits << " hits written in " << time << " s" << std::endl;
}

// Records that may be circular but are not indexed so: said with the summary.
void noteCompleteLinearRecords(FindOptions_s const & options, RecordTable_s const & records)
{
    std::string const note = completeLinearNote(records);
    if (!options.quiet && !note.empty())
        std::cerr << "vantu-find: " << note << std::endl;
}

