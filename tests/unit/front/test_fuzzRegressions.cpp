// Replays the fuzzers' seed inputs and every input that once made them fail.
#include <gtest/gtest.h>

#include <filesystem>

#include "FuzzTargets.h"
#include "TestSupport.h"

namespace {

// Gathers a target's stored inputs from its corpus and regressions folders; replay then hands each
// file's raw bytes to the target's function. The file count travels back to the test, which fails
// a target that had nothing to replay.
std::vector<std::string> inputsOf(std::string const & target)
{
    std::vector<std::string> files;
    for (char const * kind : {"corpus", "regressions"})
    {
        // The existence check lets a target have just one of the two folders, as
        // directory_iterator throws on a missing path.
        std::filesystem::path const folder = std::filesystem::path(VANTU_FUZZ_DIR) / kind / target;
        if (std::filesystem::exists(folder))
            for (auto const & entry : std::filesystem::directory_iterator(folder))
                files.push_back(entry.path().string());
    }
    return files;
}

template <typename TTarget>
size_t replay(std::string const & target, TTarget run)
{
    std::vector<std::string> const files = inputsOf(target);
    for (std::string const & file : files)
    {
        // Adds the input's path to failures reported inside run; the trace ends with each pass of
        // the loop.
        SCOPED_TRACE(file);
        std::string const bytes = testsupport::readFile(file);
        // An empty file still reaches the target, as a non-null pointer with size 0.
        run(reinterpret_cast<uint8_t const *>(bytes.data()), bytes.size());
    }
    return files.size();
}

}  // namespace

TEST(FuzzRegressions, EveryTargetsSeedsAndFormerFailures)
{
    struct Target
    {
        std::string name;
        void (*run)(uint8_t const *, size_t);
    };
    std::vector<Target> const targets = {
        {"patternReader", fuzztargets::patternReader}, {"commandLine", fuzztargets::commandLine},
        {"findPatterns", fuzztargets::findPatterns},   {"recordTable", fuzztargets::recordTable},
        {"sumsFile", fuzztargets::sumsFile},           {"indexFiles", fuzztargets::indexFiles},
        {"indexSequenceFile", fuzztargets::indexSequenceFile},
        {"programOptions", fuzztargets::programOptions},
        {"guides", fuzztargets::guides},
        {"primerPairs", fuzztargets::primerPairs},
        {"shardManifest", fuzztargets::shardManifest},
        {"mergeReader", fuzztargets::mergeReader},
        {"forgedSums", fuzztargets::forgedSums},
        {"backwardTable", fuzztargets::backwardTable},
    };
    for (Target const & target : targets)
    {
        SCOPED_TRACE(target.name);
        // EXPECT rather than ASSERT, so the remaining targets still run after one without inputs.
        EXPECT_GT(replay(target.name, target.run), 0u);
    }
}
