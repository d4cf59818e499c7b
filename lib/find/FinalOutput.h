// Where a run of vantu-find writes: the hits in the format asked, the
// patterns without hits, the counts; every file only once the run has
// succeeded, and the summary on standard error.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Errors.h"
#include "find/FindOptions.h"
#include "index/RecordTable.h"
#include "output/HitWriter.h"
#include "output/OutputTarget.h"

// SAM and BAM positions stop at 2^31 - 1: an index with a longer record is refused for them.
void refuseSamPastPositions(FindOptions_s const & options, RecordTable_s const & records);

// SAM and BAM name each reference once: an index whose records share a name
// (built before vantu-index refused that) is refused for them.
void refuseSamDuplicateNames(FindOptions_s const & options, RecordTable_s const & records);

// The run in one line on standard error, unless quiet: patterns, with and without hits, hits, time.
void reportSummary(FindOptions_s const & options, size_t searched, size_t unmatched, size_t hits,
                   std::chrono::steady_clock::time_point started);

// Records that may be circular but are not indexed so: said with the summary.
void noteCompleteLinearRecords(FindOptions_s const & options, RecordTable_s const & records);

// Where a whole run's results go: the hits in the format asked, and the
// patterns without any hit when --unmatched is given.
class FinalOutput
{
public:
    FinalOutput(FindOptions_s const & options, RecordTable_s const & records, std::string const & programLine)
        : options_(options), records_(records), out_(openOutput(target_, options.outputPath)),
          writer_(options.format, out_, records, programLine, options.readGroup)
    {
        unmatched_ = openSideOutput(unmatchedTarget_, options.unmatchedPath);
        counts_ = openSideOutput(countsTarget_, options.countsPath);
        if (counts_ != nullptr)
        {
            *counts_ << "#pattern";
            for (unsigned d = 0; d <= options.settings.k; ++d)
                *counts_ << "\thits_" << d;
            *counts_ << "\tplaces\trecords\n";
        }
    }

    std::ostream & stream() { return out_; }

    void write(SearchedPattern_s const & pattern, std::vector<Hit_s> const & hits)
    {
        writer_.write(pattern, hits);
        ++patterns_;
        hits_ += hits.size();
        if (counts_ != nullptr)
            *counts_ << countsLine(pattern.name, hits);
        if (hits.empty())
            ++unmatchedCount_;
        if (hits.empty() && unmatched_ != nullptr)
            *unmatched_ << '>' << pattern.name << '\n' << pattern.letters << '\n';
        // A failed write stops the run at once, not after the rest is searched in vain.
        refuseFailedOutput(target_, options_.outputPath);
        if (counts_ != nullptr)
            refuseFailedOutput(countsTarget_, options_.countsPath);
        if (unmatched_ != nullptr)
            refuseFailedOutput(unmatchedTarget_, options_.unmatchedPath);
    }

    // Ends the output and gives every file its name, once all are whole.
    void commit()
    {
        errno = 0;
        if (!writer_.finish())
            throw ProgramError("cannot write the results to " + outputName(options_.outputPath) + ": " + lastWriteCause());
        commitOutputs({{&target_, options_.outputPath},
                       {counts_ != nullptr ? &countsTarget_ : nullptr, options_.countsPath},
                       {unmatched_ != nullptr ? &unmatchedTarget_ : nullptr, options_.unmatchedPath}});
    }

    void reportSummary(std::chrono::steady_clock::time_point started) const
    {
        ::reportSummary(options_, patterns_, unmatchedCount_, hits_, started);
    }

private:
    static std::ostream * openSideOutput(OutputTarget_s & target, char const * path)
    {
        if (path == nullptr)
            return nullptr;
        std::string cause;
        if (!openOutputTarget(target, path, cause))
            throw ProgramError(std::string("cannot write the output file ") + path + ": " + cause);
        return target.stream;
    }

    // pattern, hits at each distance from 0 to k, places (overlapping hits
    // of a strand are one), records hit.
    std::string countsLine(std::string const & name, std::vector<Hit_s> const & hits) const
    {
        std::vector<size_t> byDistance(options_.settings.k + 1u, 0);
        std::vector<bool> recordHit(records_.records.size(), false);
        size_t places = 0, records = 0;
        uint64_t placeEnd[2] = {0, 0};
        uint32_t placeRecord[2] = {UINT32_MAX, UINT32_MAX};
        for (Hit_s const & hit : hits)
        {
            ++byDistance[std::min<size_t>(hit.distance, options_.settings.k)];
            int const strand = hit.strand == '-' ? 1 : 0;
            if (hit.record != placeRecord[strand] || hit.start >= placeEnd[strand])
            {
                ++places;
                placeRecord[strand] = hit.record;
                placeEnd[strand] = hit.end;
            }
            placeEnd[strand] = std::max(placeEnd[strand], hit.end);
            records += recordHit[hit.record] ? 0 : 1;
            recordHit[hit.record] = true;
        }
        std::string line = name;
        for (size_t count : byDistance)
            line += '\t' + std::to_string(count);
        return line + '\t' + std::to_string(places) + '\t' + std::to_string(records) + '\n';
    }

    FindOptions_s const & options_;
    RecordTable_s const & records_;
    // Declared before the streams that write into them, so that they
    // outlive those; a target not committed is removed with them.
    OutputTarget_s target_;
    OutputTarget_s unmatchedTarget_;
    OutputTarget_s countsTarget_;
    std::ostream & out_;
    HitWriter writer_;
    std::ostream * counts_ = nullptr;
    std::ostream * unmatched_ = nullptr;
    size_t patterns_ = 0;
    size_t unmatchedCount_ = 0;
    size_t hits_ = 0;
};

