// The program under test (the Windows build, under wine) writes the same
// masth.sor with the same exit status as the native program of this build,
// on the sample index and every seed input of the fuzzer.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

TEST(ReferenceBuild, WritesTheSameBytesOnEverySample) {
    std::vector<fs::path> samples = {fs::path(TAVELIX_SOURCE_DIR) / "examples" / "masth.ind"};
    for (const auto& sample : fs::directory_iterator(fs::path(TAVELIX_SOURCE_DIR) / "fuzz" / "corpus")) {
        samples.push_back(sample.path());
    }
    ASSERT_GT(samples.size(), 1u);
    for (const fs::path& sample : samples) {
        SCOPED_TRACE(sample.filename().string());
        TemporaryFolder tested;
        TemporaryFolder referred;
        fs::copy_file(sample, tested.path / "masth.ind");
        fs::copy_file(sample, referred.path / "masth.ind");
        const ProgramRun tested_run = run_in(tested.path, program_command());
        const ProgramRun reference_run = run_in(referred.path, "'" TAVELIX_INDEX_PATH "'");
        EXPECT_EQ(tested_run.status, reference_run.status);
        EXPECT_PRED_FORMAT2(same_bytes, file_contents(tested.path / "masth.sor"),
                            file_contents(referred.path / "masth.sor"));
    }
}

}  // namespace
