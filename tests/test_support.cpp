/*
 * Gives the tests their plumbing: byte comparison, C streams that hold given bytes or fail on
 * purpose, temporary folders, and runs of the program through the shell. A run goes from
 * program_command, which picks the words to execute, to run_in, which captures both outputs in
 * files and reads them back. Environment variables are read anew at each call, and they also
 * decide how a case that cannot run is reported.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

// `bytes` with every byte outside printable ASCII as an escape.
std::string escaped(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        // Where char is signed, the byte 0xe9 would be negative and print as ffffffe9, cut short
        // by the buffer.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Backslash, x, two hex digits and the terminating zero.
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            shown += code;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

testing::AssertionResult same_bytes(const char* actual_expression, const char* expected_expression,
                                    const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    // Given both ends, mismatch stops at the shorter string's end, so when one string is a prefix
    // of the other, the difference is reported at the shorter one's size.
    const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(differ.first - actual.begin());
    // Starts the window up to 40 bytes early: a difference at byte 100 shows bytes 60 to 139. As
    // from is never past either string's end, substr cannot throw.
    const std::size_t from = at < 40 ? 0 : at - 40;
    const std::string_view a(actual);
    const std::string_view e(expected);
    return testing::AssertionFailure() << actual_expression << " (" << actual.size() << " bytes) and "
                                       << expected_expression << " (" << expected.size()
                                       << " bytes) first differ at byte " << at << ":\n  actual:   ..."
                                       << escaped(a.substr(from, 80)) << "\n  expected: ..."
                                       << escaped(e.substr(from, 80));
}

std::FILE* stream_holding(const std::string& bytes) {
    std::FILE* stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    // C requires a repositioning between writing and reading the same stream, and readers expect
    // to start at the first byte. The caller closes the stream.
    std::rewind(stream);
    return stream;
}

std::string contents_of(std::FILE* stream) {
    // Pushes out buffered writes before the stream is turned round for reading. The stream stays
    // open, positioned where reading stopped.
    std::fflush(stream);
    std::rewind(stream);
    std::string bytes;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

void read_bytes(const std::string& bytes, RecordTable& table, LineAllocator allocate) {
    std::FILE* input = stream_holding(bytes);
    read_index(input, table, allocate);
    std::fclose(input);
}

std::vector<std::string> lines_of(const RecordTable& table) {
    std::vector<std::string> lines;
    for (int i = 0; i < table.count; ++i) {
        // The stored length sets where each string ends, so a zero byte inside a line is kept.
        lines.emplace_back(table.entries[i].line, table.entries[i].length);
    }
    return lines;
}

namespace {

// The state behind one failing stream: the bytes to hand out and how many have gone. It lives on
// the heap and belongs to the stream, which frees it through close_source.
struct FailingSource {
    std::string bytes;
    std::size_t position = 0;
};

ssize_t read_then_fail(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<FailingSource*>(cookie);
    // An ordinary source would return 0 here for end of file; -1 makes it a read error instead.
    // With empty bytes the very first read fails.
    if (source->position == source->bytes.size()) {
        errno = EIO;
        return -1;
    }
    const std::size_t n = std::min(size, source->bytes.size() - source->position);
    source->bytes.copy(buffer, n, source->position);
    source->position += n;
    return static_cast<ssize_t>(n);
}

int close_source(void* cookie) {
    delete static_cast<FailingSource*>(cookie);
    return 0;
}

ssize_t refuse_write(void*, const char*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

}  // namespace

std::FILE* stream_failing_after(const std::string& bytes) {
    cookie_io_functions_t functions{};
    functions.read = read_then_fail;
    functions.close = close_source;
    return fopencookie(new FailingSource{bytes}, "rb", functions);
}

std::FILE* stream_refusing_writes() {
    cookie_io_functions_t functions{};
    // Needs no cookie and no close function, as there is no state to free. Because stdio buffers,
    // the failure may surface only at a flush or at fclose.
    functions.write = refuse_write;
    return fopencookie(nullptr, "wb", functions);
}

TemporaryFolder::TemporaryFolder() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string of its own.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelix-test-XXXXXX").string();
    path = mkdtemp(pattern.data());
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    // A test may have taken write permission off the folder, and its entries could not then be
    // removed. Passing error keeps both calls from throwing file system errors out of the
    // destructor.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path, error);
}

std::string file_contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // For a missing or empty file this inserts nothing, so both come back as an empty string.
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator promises no order, so sorting is what lets a test compare against a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

int exit_status_of(int wait_status) {
    // An exit with 3 gives 3; an end by signal 11 gives 139.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

ProgramRun run_in(const std::filesystem::path& folder, const std::string& command) {
    // The captured output goes to a separate folder, so that it does not show up among the files
    // of the folder under test.
    TemporaryFolder capture;
    const std::filesystem::path console = capture.path / "console.out";
    const std::filesystem::path errors = capture.path / "console.err";
    // The paths are quoted to allow spaces, while command is left bare because it may be several
    // words. If cd fails, command does not run.
    const std::string line = "cd '" + folder.string() + "' && " + command + " >'" + console.string() + "' 2>'" +
                             errors.string() + "' </dev/null";
    // Braced initialisers are evaluated left to right, so the command has finished before its
    // output files are read. The capture folder is removed only after that.
    return ProgramRun{exit_status_of(std::system(line.c_str())), file_contents(console), file_contents(errors)};
}

std::string environment(const char* name, const std::string& otherwise) {
    const char* value = std::getenv(name);
    // A variable set to an empty text counts as set, and otherwise is not used.
    return value != nullptr ? value : otherwise;
}

std::string program_command() {
    // The launcher is unquoted so that it can carry its own arguments; the program's path is
    // quoted as one word.
    return environment("TAVELIX_INDEX_LAUNCHER", "") + " '" + environment("TAVELIX_INDEX_PROGRAM", TAVELIX_INDEX_PATH) +
           "'";
}

namespace {

// Prints `what` and `reason` after `kind`, and adds the line to the list
// that TAVELIX_LEFT_OUT names.
void list_as_not_run(const char* kind, const std::string& what, const std::string& reason) {
    const std::string line = kind + what + " (" + reason + ")\n";
    std::fputs(("  " + line).c_str(), stdout);
    const std::string list = environment("TAVELIX_LEFT_OUT", "");
    if (!list.empty()) {
        // Appended in one write, so that tests run at once keep their lines whole.
        std::ofstream(list, std::ios::binary | std::ios::app) << line << std::flush;
    }
}

}  // namespace

std::string left_out(const std::string& what, const std::string& reason) {
    if (reason.empty()) {
        return reason;
    }
    if (environment("TAVELIX_NO_SKIPS", "") == "1") {
        ADD_FAILURE() << "cannot run: " << what << " (" << reason << ")";
        // The reason is returned here too, so the caller still sees that the case cannot run.
        return reason;
    }
    list_as_not_run("not run: ", what, reason);
    return reason;
}

std::string not_in_this_build(const std::string& what, const std::string& reason) {
    if (!reason.empty()) {
        list_as_not_run("not in this build: ", what, reason);
    }
    return reason;
}

bool runs_under_wine() { return environment("TAVELIX_INDEX_LAUNCHER", "").find("wine") != std::string::npos; }

std::string test_name_from(const std::string& row_name) {
    std::string name;
    for (const char c : row_name) {
        const bool word = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (word) {
            // A separator is added only after a letter or digit, and the loop below drops a
            // trailing one: "-a, b!" becomes "a_b". Rows that differ only in punctuation get the
            // same name, and a row without letters or digits gets an empty one.
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return name;
}
