#include "run_driver.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_models.hpp"
#include "test_support.hpp"

namespace {

struct Case {
    const char* name;
    std::string input;
    bool read_error_after_input;
    SortOutcome outcome;
    std::string console;
    std::string output;
};

const std::vector<Case> CASES = {
    {"sorted, counted and written", "!norm!7\r\nplain\r\n!Matrix!1\r\n", false, SortOutcome::written, counted(3),
     "\\2Matrix1\r\n\\2norm7\r\n"},
    // A read error cuts the index short: counted, but not written.
    {"read error after a newline", "!zeta!2\n!alpha!1\n", true, SortOutcome::read_failed, counted(2), ""},
    {"read error inside a line", "!zeta!2\n!alpha!1\n!mid", true, SortOutcome::read_failed, counted(3), ""},
    {"read error inside the 900th record", numbered_entries(899) + "!cut", true, SortOutcome::read_failed, counted(900),
     ""},
    {"read error after one record", "!zeta!2\n", true, SortOutcome::read_failed, counted(1), ""},
    {"read error at the first read", "", true, SortOutcome::unreadable, "", ""},
    {"read error after CRs only", "\r\r", true, SortOutcome::unreadable, "", ""},
    // A read error in bytes the run never uses changes nothing.
    {"read error after the Ctrl-Z", "!b!2\n!a!1\x1a!c!3\n", true, SortOutcome::written, counted(2),
     "\\2a1\r\n\\2b2\r\n"},
    {"read error after the 900th record", numbered_entries(900) + "!never read!1\n", true, SortOutcome::written,
     counted(900), numbered_recast(900)},
    {"read error right after the 900th record", numbered_entries(900), true, SortOutcome::written, counted(900),
     numbered_recast(900)},
};

TEST(ReadSortAndWrite, ReportsWhatTheReadingCameTo) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        std::FILE* input = c.read_error_after_input ? stream_failing_after(c.input) : stream_holding(c.input);
        std::FILE* output = std::tmpfile();
        OutputFile written;
        written.stream = output;
        testing::internal::CaptureStdout();
        int error = -1;
        const SortOutcome outcome = read_sort_and_write(input, written, error);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        EXPECT_EQ(outcome, c.outcome);
        // The failing stream gives EIO, as a disk would.
        EXPECT_EQ(error, c.outcome == SortOutcome::written ? 0 : EIO);
        EXPECT_PRED_FORMAT2(same_bytes, contents_of(output), c.output);
        std::fclose(output);
        std::fclose(input);
    }
}

// A failed write is left on the stream, where the commit finds it: a small
// output fails only at the final flush, a large one already in the writes.
TEST(ReadSortAndWrite, LeavesFailedWritesForTheCommit) {
    for (const int count : {1, 900}) {
        SCOPED_TRACE(count);
        std::FILE* input = stream_holding(numbered_entries(count, "a long heading that makes the output large"));
        std::FILE* output = stream_refusing_writes();
        OutputFile written;
        written.stream = output;
        testing::internal::CaptureStdout();
        int error = 0;
        EXPECT_EQ(read_sort_and_write(input, written, error), SortOutcome::written);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), counted(count));
        // What the refusing stream says, once a write reaches it: a small
        // output waits in the stream's buffer for the final flush.
        EXPECT_EQ(error, count == 1 ? 0 : ENOSPC);
        EXPECT_FALSE(std::fflush(output) == 0 && std::ferror(output) == 0);
        std::fclose(output);
        std::fclose(input);
    }
}

}  // namespace
