#include "run_driver.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace {

struct SortResult {
    int status;
    std::string console;
    std::string output;
};

SortResult sort_from(std::FILE* input) {
    std::FILE* output = std::tmpfile();
    testing::internal::CaptureStdout();
    const int status = sort_index(input, output);
    SortResult result{status, testing::internal::GetCapturedStdout(), contents_of(output)};
    std::fclose(output);
    std::fclose(input);
    return result;
}

TEST(SortIndex, SortsCountsAndWrites) {
    const SortResult result = sort_from(stream_holding("!norm!7\r\nplain\r\n!Matrix!1\r\n"));
    EXPECT_EQ(result.status, EXIT_STATUS_SUCCESS);
    EXPECT_EQ(result.console, "\n 3 index records were read and sorted. \n");
    EXPECT_EQ(result.output, "\\2Matrix1\r\n\\2norm7\r\n");
}

TEST(SortIndex, ReadErrorKeepsWhatWasReadButFails) {
    const SortResult result = sort_from(stream_failing_after("!zeta!2\n!alpha!1\n!mid"));
    EXPECT_EQ(result.status, EXIT_STATUS_FAILURE);
    EXPECT_EQ(result.console, "\n 3 index records were read and sorted. \n");
    EXPECT_EQ(result.output, "\\2alpha1\r\n\\2mid\r\n\\2zeta2\r\n");
}

TEST(SortIndex, FailedWriteFails) {
    std::FILE* input = stream_holding("!norm!7\n");
    std::FILE* output = stream_refusing_writes();
    testing::internal::CaptureStdout();
    EXPECT_EQ(sort_index(input, output), EXIT_STATUS_FAILURE);
    testing::internal::GetCapturedStdout();
    std::fclose(output);
    std::fclose(input);
}

}  // namespace
