/*
 * Checks how input becomes numbered records: where long lines are cut, what happens to CR and
 * Ctrl-Z, how many records are kept, and when reading stops. Finite inputs go through read_bytes,
 * which opens and closes its own stream. Endless and failing streams go to read_from, and the test
 * closes them. Either way the result is inspected after the stream is closed, so it has to stand
 * on its own. Most expectations compare the flat strings that records_of builds.
 */
#include "check_reading.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_models.hpp"
#include "test_support.hpp"

using namespace std::string_literals;

namespace {

// Exactly fills one record: a 509-character line is cut before its newline, which then forms a
// second record with the same line number.
const std::string X509(509, 'x');

// Each record as "LINE[+]:TEXT", with a + for a record cut without a newline.
std::vector<std::string> records_of(const IndexText& text) {
    std::vector<std::string> records;
    for (int i = 0; i < text.record_count; ++i) {
        const ReadRecord& record = text.records[i];
        records.push_back(std::to_string(record.line) + (text.is_cut(record) ? "+:" : ":") +
                          std::string(text.text_of(record)));
    }
    return records;
}

// Leaves the stream open: closing it is the caller's job.
std::unique_ptr<IndexText> read_from(std::FILE* stream) {
    auto text = std::make_unique<IndexText>();
    read_index_text(stream, *text);
    return text;
}

std::unique_ptr<IndexText> read_bytes(const std::string& bytes) {
    std::FILE* stream = stream_holding(bytes);
    auto text = read_from(stream);
    std::fclose(stream);
    return text;
}

TEST(ReadIndexText, GivesEachRecordItsLineAndWhetherItWasCut) {
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::string> records;
        // Lines count from 1, so 0 means that no Ctrl-Z was found.
        long ctrl_z_line;
        bool text_after_ctrl_z;
        bool carriage_return;
        std::size_t past_limit = 0;
    };
    // The expected records for 1,000 empty lines: "1:\n" to "900:\n", with the other 100 only
    // counted.
    std::vector<std::string> lines_to_900;
    for (int line = 1; line <= 900; ++line) {
        lines_to_900.push_back(std::to_string(line) + ":\n");
    }
    // In the CR-only row, dropping both CRs leaves 4 + 509 = 513 characters: the first record
    // takes abcd and 505 x's, the second the last 4. A CR after the Ctrl-Z does not set
    // carriage_return, and line ends or a further Ctrl-Z there are not text.
    const std::vector<Case> cases = {
        {"empty input", "", {}, 0, false, false},
        {"CR LF lines and an empty one", "!a!1\r\n\r\n!b!2", {"1:!a!1\n", "2:\n", "3:!b!2"}, 0, false, true},
        {"a cut line keeps its line number",
         X509 + X509 + "abc\nnext\n",
         {"1+:" + X509, "1+:" + X509, "1:abc\n", "2:next\n"},
         0,
         false,
         false},
        {"509 characters and newline", X509 + "\nz\n", {"1+:" + X509, "1:\n", "2:z\n"}, 0, false, false},
        {"CR-only text is one line", "ab\rcd\r" + X509, {"1+:abcd" + X509.substr(4), "1:xxxx"}, 0, false, true},
        {"Ctrl-Z in mid-line", "one\ntw\x1aignored\r\n\x1a", {"1:one\n", "2:tw"}, 2, true, false},
        {"Ctrl-Z after a newline, line ends after it", "one\n\x1a\r\n\x1a", {"1:one\n"}, 2, false, false},
        {"Ctrl-Z first", "\x1a!a!1\n", {}, 1, true, false},
        {"records past the 900th are counted", std::string(1000, '\n'), lines_to_900, 0, false, false, 100},
        {"text after a Ctrl-Z and a chunk of line ends",
         "one\n\x1a" + std::string(70000, '\n') + "x",
         {"1:one\n"},
         2,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_bytes(c.bytes);
        const IndexText& text = *read;
        EXPECT_EQ(records_of(text), c.records);
        EXPECT_EQ(text.ctrl_z_line, c.ctrl_z_line);
        EXPECT_EQ(text.text_after_ctrl_z, c.text_after_ctrl_z);
        EXPECT_EQ(text.carriage_return, c.carriage_return);
        EXPECT_EQ(text.records_past_limit, c.past_limit);
        EXPECT_FALSE(text.more_input);
        EXPECT_FALSE(text.read_error);
    }
}

// The raw start survives CR dropping, and a Ctrl-Z far into the file still
// reports its line.
TEST(ReadIndexText, KeepsTheRawStartAndFindsALateCtrlZ) {
    // The s suffix keeps the embedded NULs; a plain literal would end at the first one.
    std::string bytes = "\xff\xfe!\0a\0!\0\r\0\n\0"s;
    for (int i = 0; i < 3000; ++i) {
        bytes += "!entry!" + std::to_string(i) + "\r\n";
    }
    bytes += "tail\x1a junk";
    const auto read = read_bytes(bytes);
    const IndexText& text = *read;
    // The CR at offset 8 must still be there, though records drop theirs.
    EXPECT_EQ(text.file_start(), bytes.substr(0, 64));
    EXPECT_EQ(text.records[899].line, 900);
    // The opening line, 3,000 entries and the tail make 3,002 records, so 3,002 - 900 = 2,102 are
    // past the limit.
    EXPECT_EQ(text.records_past_limit, 2102u);
    EXPECT_EQ(text.first_past_limit_line, 901);
    EXPECT_EQ(text.ctrl_z_line, 3002);
    EXPECT_TRUE(text.text_after_ctrl_z);
}

// A stream of `bytes` followed by `filler` bytes without end, that counts
// how much of it was read.
struct EndlessSource {
    std::string bytes;
    char filler;
    std::size_t position = 0;
};

// Fills every request whole and never returns 0, so the stream has no end of file and the reader
// must stop by itself.
ssize_t read_endless(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<EndlessSource*>(cookie);
    for (std::size_t i = 0; i < size; ++i, ++source->position) {
        buffer[i] = source->position < source->bytes.size() ? source->bytes[source->position] : source->filler;
    }
    return static_cast<ssize_t>(size);
}

// Input that never ends is read as far as the sorter reads it and 1 MiB
// more: past 900 records, or past a Ctrl-Z.
TEST(ReadIndexText, EndsOnInputWithoutEnd) {
    struct Case {
        const char* name;
        std::string bytes;
        char filler;
        std::size_t most_read;
        bool more_input;
    };
    const std::string entries = repeated("!entry!1\n", 900);
    // For NUL bytes the bound is 900 * 509 + 1,048,576 + 1 = 1,506,677, since without newlines
    // each record is a full 509 characters.
    const std::vector<Case> cases = {
        {"NUL bytes", "", '\0', 900 * 509 + 1024 * 1024 + 1, true},
        {"900 entries, then NUL bytes", entries, '\0', entries.size() + 1024 * 1024 + 1, true},
        {"a Ctrl-Z, then line ends", "!a!1\n\x1a", '\n', 7 + 1024 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessSource source{c.bytes, c.filler};
        cookie_io_functions_t functions{};
        functions.read = read_endless;
        std::FILE* stream = fopencookie(&source, "rb", functions);
        // Without buffering, position shows what the reader asked for, not what stdio fetched
        // ahead; this must come before the first read.
        std::setvbuf(stream, nullptr, _IONBF, 0);
        const auto read = read_from(stream);
        const IndexText& text = *read;
        std::fclose(stream);
        EXPECT_LE(source.position, c.most_read);
        // The lower bound shows that the reader does go on for its extra 1 MiB, to within 4,096
        // bytes.
        EXPECT_GT(source.position, c.most_read - 4096);
        EXPECT_EQ(text.more_input, c.more_input);
        EXPECT_GE(static_cast<std::size_t>(text.record_count) + text.records_past_limit, c.more_input ? 900u : 1u);
        EXPECT_FALSE(text.text_after_ctrl_z);
        EXPECT_FALSE(text.read_error);
    }
}

TEST(ReadIndexText, SaysWhenAReadErrorEndedIt) {
    // A read error after the chunk that holds the Ctrl-Z still counts: the
    // facts of the text after it are not all known.
    for (const std::string& bytes :
         {"!a!1\n!b"s, "!a!1\n"s, "!a!1\n\x1a\r\n"s, "!a!1\n\x1a" + std::string(70000, '\n')}) {
        // Shortened because the last input is over 70,000 bytes long.
        SCOPED_TRACE(bytes.substr(0, 10));
        std::FILE* stream = stream_failing_after(bytes);
        const auto read = read_from(stream);
        const IndexText& text = *read;
        std::fclose(stream);
        // Only the first record is compared, the one that is whole in all four inputs.
        EXPECT_EQ(records_of(text).front(), "1:!a!1\n");
        EXPECT_TRUE(text.read_error);
    }
}

}  // namespace
