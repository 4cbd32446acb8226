#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "index_reader.hpp"
#include "index_record.hpp"

// For EXPECT_PRED_FORMAT2: whether the byte strings `actual` and `expected`
// are the same. When they are not, says their sizes and shows, escaped, the
// bytes around the first difference: a full diff of a large file says less.
testing::AssertionResult same_bytes(const char* actual_expression, const char* expected_expression,
                                    const std::string& actual, const std::string& expected);

// A temporary stream holding `bytes`, positioned at its start.
std::FILE* stream_holding(const std::string& bytes);

// Everything in `stream`, read from its start.
std::string contents_of(std::FILE* stream);

// Fills `table` from `bytes` through read_index.
void read_bytes(const std::string& bytes, RecordTable& table, LineAllocator allocate = allocate_line);

// The lines of entries 0 to count - 1, in table order.
std::vector<std::string> lines_of(const RecordTable& table);

// A read stream that yields `bytes` and then reports a read error.
std::FILE* stream_failing_after(const std::string& bytes);

// A write stream on which every write fails.
std::FILE* stream_refusing_writes();

// A fresh folder, removed with everything in it at the end of the test.
struct TemporaryFolder {
    std::filesystem::path path;
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
};

// The bytes of the file at `path`; empty when there is none.
std::string file_contents(const std::filesystem::path& path);

// Writes `bytes` as the whole content of the file at `path`.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// What running a command in a folder came to: its exit status (128 plus the
// signal's number when one ended it), standard output and standard error.
struct ProgramRun {
    int status;
    std::string console;
    std::string errors;
};

// The exit status that a wait status `wait_status` stands for: 128 plus the
// signal's number when one ended the process.
int exit_status_of(int wait_status);

// Runs the shell command `command` in `folder`, with no input.
ProgramRun run_in(const std::filesystem::path& folder, const std::string& command);

// The shell words that run the program under test: TAVELIX_INDEX_LAUNCHER
// (a memory checker, or wine), then TAVELIX_INDEX_PROGRAM, or the program of
// this build when that is not set.
std::string program_command();

// Whether the program under test runs under wine.
bool runs_under_wine();

// The environment variable `name`, or `otherwise` when it is not set.
std::string environment(const char* name, const std::string& otherwise);

// Why the case `what` cannot run here, as `reason` gives it; empty when it
// can. A case left out is printed as "not run: WHAT (REASON)" and added to
// the file that TAVELIX_LEFT_OUT names, which the test run shows at its
// end; with TAVELIX_NO_SKIPS=1 it is a failure of the current test instead.
std::string left_out(const std::string& what, const std::string& reason);

// As left_out, for a case that this build or system does not have at all
// (a Windows program's case in a native build, extended attributes in a
// build without their calls): listed as "not in this build: WHAT
// (REASON)", and never a failure.
std::string not_in_this_build(const std::string& what, const std::string& reason);

// A table row's name as a test's: its letters and digits, each run of
// anything else an underscore.
std::string test_name_from(const std::string& row_name);
