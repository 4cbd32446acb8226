#include "index_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_models.hpp"
#include "test_support.hpp"

using namespace std::string_literals;

namespace {

std::string key_of(const std::string& text) {
    char key[20];
    make_key(text, key);
    return std::string(key, 20);
}

// The 20 key characters: the letters, spaces up to 19 characters, the NUL.
std::string padded(const std::string& letters) { return letters + std::string(19 - letters.size(), ' ') + '\0'; }

TEST(MakeKey, TakesTheFirstElevenLettersAndBlanksExactlyFive) {
    struct Case {
        std::string text;
        std::string letters;
    };
    const std::vector<Case> cases = {
        {"!vector space!12\n", "vectorspace"},
        {"!Vector spaces!3\n", "Vectorspace"},
        {"!norm!7\n", "norm"},
        {"!{\\bf x}-axis!9\n", "bfxaxis"},
        {"!index!5\n", ""},
        {"!fields!5\n", "fields"},
        {"!abcd!1\n", "abcd"},
        {"12\n", ""},
        {"\n", ""},
        {"", ""},
        {"!MaTrIx!2", "MaTrIx"},
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijk"},
        {"a1b2c3d4e5f6g7h8i9j0k!l", "abcdefghijk"},
        {"ab\ncdefgh", "ab"},  // the scan ends at the newline
        {"\xc4\xe9t\xe9 \x80\xff!", "t"},
        {"a\0b\0c\0"s, "abc"},
        {"[@`{\x7f ~Z", "Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(key_of(c.text), padded(c.letters));
    }
}

struct ReadCase {
    const char* name;
    std::string input;
    std::vector<std::string> records;
};

const std::string X509(509, 'x');

// `count` characters without a newline, cut into records of 509.
std::vector<std::string> chunks_of(std::size_t count) {
    std::vector<std::string> records(count / 509, X509);
    if (count % 509 != 0) {
        records.emplace_back(count % 509, 'x');
    }
    return records;
}

const std::vector<ReadCase> READ_CASES = {
    {"empty input", "", {}},
    {"LF line ends", "!a!1\n!b!2\n", {"!a!1\n", "!b!2\n"}},
    {"CR LF line ends", "!a!1\r\n!b!2\r\n", {"!a!1\n", "!b!2\n"}},
    {"CR inside a line", "ab\rcd\r\r\n", {"abcd\n"}},
    {"only CRs", "\r\r\r", {}},
    {"Ctrl-Z mid-line", "one\ntw\x1aignored\nmore\n", {"one\n", "tw"}},
    {"Ctrl-Z first", "\x1a!a!1\n", {}},
    {"last line without newline", "a\nb", {"a\n", "b"}},
    {"empty lines", "\n\nx\n\n", {"\n", "\n", "x\n", "\n"}},
    {"NUL and high bytes", "!a\0b\xe9!1\n\0\n"s, {"!a\0b\xe9!1\n"s, "\0\n"s}},
    {"508 characters and newline", std::string(508, 'x') + "\n", {std::string(508, 'x') + "\n"}},
    {"509 characters and newline", X509 + "\n", {X509, "\n"}},
    {"509 characters, CR LF", X509 + "\r\n", {X509, "\n"}},
    {"510 characters and newline", X509 + "y\n", {X509, "y\n"}},
    {"600 characters and newline", X509 + std::string(91, 'y') + "\n", {X509, std::string(91, 'y') + "\n"}},
    {"1,100 characters without newline", X509 + X509 + "abc", {X509, X509, "abc"}},
    {"30,000 characters without newline", std::string(30000, 'x'), chunks_of(30000)},
    {"many CRs before the text", std::string(100000, '\r') + "abc\r\n", {"abc\n"}},
    {"CRs inside a long line", "ab" + std::string(70000, '\r') + "cd\n", {"abcd\n"}},
};

TEST(ReadIndex, CutsDosTextIntoRecords) {
    for (const ReadCase& c : READ_CASES) {
        SCOPED_TRACE(c.name);
        RecordTable table;
        read_bytes(c.input, table);
        EXPECT_EQ(lines_of(table), c.records);
        for (int i = 0; i < table.count; ++i) {
            EXPECT_EQ(table.entries[i].line[table.entries[i].length], '\0');
        }
        release_records(table);
    }
}

TEST(ReadIndex, BuildsEachRecordsKeyFromItsOwnText) {
    RecordTable table;
    read_bytes("!vector space!12\r\n" + X509 + "Tail part\n!index!5\n", table);
    ASSERT_EQ(table.count, 4);
    EXPECT_EQ(std::string(table.entries[0].key, 20), padded("vectorspace"));
    EXPECT_EQ(std::string(table.entries[1].key, 20), padded("xxxxxxxxxxx"));
    EXPECT_EQ(std::string(table.entries[2].key, 20), padded("Tailpart"));
    EXPECT_EQ(std::string(table.entries[3].key, 20), padded(""));
    release_records(table);
}

// Many lines of varied length, so that line ends, CRs and records fall on
// every side of the reader's internal block boundaries.
TEST(ReadIndex, LinesAcrossBlockBoundariesArriveWhole) {
    std::string input;
    std::vector<std::string> expected;
    for (int i = 0; i < 850; ++i) {
        const std::string line = "!entry " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 490), 'q') +
                                 "!" + std::to_string(i);
        input += line + "\r\n";
        expected.push_back(line + "\n");
    }
    ASSERT_GT(input.size(), 3u * 64 * 1024);
    input +=
        "\x1a"
        "after the end\n";
    RecordTable table;
    read_bytes(input, table);
    EXPECT_EQ(lines_of(table), expected);
    release_records(table);
}

// Lines of 128 bytes in CR LF, after `shift` bytes of a first line, so that
// a CR, an LF or an ordinary character falls on each side of every likely
// read-block edge (the powers of two from 4 KiB to 64 KiB).
std::string crlf_lines(std::size_t shift, std::size_t size) {
    std::string bytes(shift, 's');
    for (int line = 0; bytes.size() < size; ++line) {
        std::string text = "!entry " + std::to_string(line) + "!" + std::to_string(line % 97);
        text.resize(126, line % 2 == 0 ? 'e' : '\\');
        bytes += text + "\r\n";
    }
    bytes.resize(size);
    return bytes;
}

TEST(ReadIndex, BytesAtReadBlockEdgesAreReadByTheRules) {
    struct EdgeCase {
        std::string name;
        std::string bytes;
    };
    std::vector<EdgeCase> cases;
    for (const std::size_t edge : {4096u, 8192u, 16384u, 32768u, 65536u}) {
        const std::string at = " at " + std::to_string(edge);
        for (std::size_t shift = 0; shift < 4; ++shift) {
            const std::string shifted = ", shifted by " + std::to_string(shift);
            // The file goes on past the edge, or ends right at it.
            cases.push_back({"lines across" + at + shifted, crlf_lines(shift, edge + 3000)});
            cases.push_back({"file ending" + at + shifted, crlf_lines(shift, edge)});
        }
        for (const char last : {'\r', '\n', '\x1a'}) {
            const std::string byte = std::to_string(static_cast<int>(last));
            for (const std::size_t position : {edge - 2, edge - 1, edge, edge + 1}) {
                std::string bytes = crlf_lines(0, edge + 3000);
                bytes[position] = last;
                cases.push_back({"byte " + byte + " at " + std::to_string(position), bytes});
                bytes.resize(position + 1);
                cases.push_back({"byte " + byte + " last, at " + std::to_string(position), bytes});
            }
        }
    }
    // A Ctrl-Z early in a full first block ends the input: nothing after it
    // counts, however much follows.
    std::string early_end = crlf_lines(0, 200000);
    early_end[100] = '\x1a';
    cases.push_back({"Ctrl-Z early in a full block", early_end});

    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordTable table;
        read_bytes(c.bytes, table);
        // The first record that differs, rather than two lists of hundreds.
        const std::vector<std::string> got = lines_of(table);
        const std::vector<std::string> expected = records_by_the_rules(c.bytes);
        EXPECT_EQ(got.size(), expected.size());
        const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
        if (differ.first != got.end() && differ.second != expected.end()) {
            EXPECT_PRED_FORMAT2(same_bytes, *differ.first, *differ.second) << "record " << differ.first - got.begin();
        }
        release_records(table);
    }
}

// A CR LF index is read where it lies until a record is not a plain CR LF
// line; from there each record's copy is one byte longer than its text.
// The records after such a one, as many and as long as a table takes,
// keep their text.
TEST(ReadIndex, RecordsAfterOneThatIsNotCrLfKeepTheirText) {
    const std::string long_line(508, 'w');
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"bare newlines after CR LF lines", repeated("!a!1\r\n", 100) + repeated("\n", 850) + "tail"},
        {"longest LF lines after CR LF lines", repeated("!b!2\r\n", 10) + repeated(long_line + "\n", 900)},
        {"a CR inside a line, then longest LF lines",
         "!c\r!3\r\n" + repeated(long_line + "\n", 450) + repeated(long_line + "\r\n", 450)},
        {"LF lines after CR LF lines across reads",
         repeated(long_line + "\r\n", 300) + repeated(long_line.substr(0, 100) + "\n", 600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordTable table;
        read_bytes(c.bytes, table);
        std::vector<std::string> expected = records_by_the_rules(c.bytes);
        expected.resize(std::min<std::size_t>(expected.size(), 900));
        EXPECT_EQ(lines_of(table), expected);
        release_records(table);
    }
}

TEST(ReadIndex, TakesOnlyTheFirst900RecordsAndStopsReading) {
    for (const int lines : {899, 900, 901, 1000}) {
        SCOPED_TRACE(lines);
        RecordTable table;
        read_bytes(numbered_entries(lines, "line"), table);
        EXPECT_EQ(table.count, std::min(lines, 900));
        EXPECT_EQ(std::string(table.entries[table.count - 1].line), "!line!" + std::to_string(table.count - 1) + "\n");
        release_records(table);
    }

    // A full table ends the reading: the rest of a large file stays unread.
    const std::string input = repeated("!short!1\n", 900) + std::string(4 * 1024 * 1024, 'z');
    std::FILE* stream = stream_holding(input);
    RecordTable table;
    read_index(stream, table);
    EXPECT_EQ(table.count, 900);
    EXPECT_LT(std::ftell(stream), 1024 * 1024);
    std::fclose(stream);
    release_records(table);
}

int allocations_before_failure = 0;

void* failing_allocate(std::size_t size) {
    if (allocations_before_failure-- == 0) {
        return nullptr;
    }
    return std::malloc(size);
}

TEST(ReadIndex, StorageRunningOutKeepsTheRecordsSoFar) {
    allocations_before_failure = 299;  // the 300th allocation fails
    RecordTable table;
    testing::internal::CaptureStdout();
    read_bytes(numbered_entries(400, "line"), table, failing_allocate);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n Memory Overflow");
    EXPECT_EQ(table.count, 299);
    EXPECT_EQ(std::string(table.entries[298].line), "!line!298\n");
    release_records(table);
}

std::vector<std::size_t> sizes_asked;

void* recording_allocate(std::size_t size) {
    sizes_asked.push_back(size);
    return std::malloc(size);
}

// Each copy is sized to its text and the terminator, and nothing is printed.
TEST(ReadIndex, AsksForStorageSizedToEachRecord) {
    RecordTable table;
    sizes_asked.clear();
    testing::internal::CaptureStdout();
    read_bytes("!a!1\n\n" + X509 + "tail", table, recording_allocate);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sizes_asked, (std::vector<std::size_t>{6, 2, 510, 5}));
    release_records(table);
}

// Tables of the longest records held at once, more than the program's
// static storage holds: each record keeps its own text while another table
// is released and read again.
TEST(ReadIndex, TablesHeldTogetherKeepTheirOwnText) {
    const auto records = [](int count, char letter) { return std::string(509 * std::size_t(count), letter); };
    const auto lines = [](int count, char letter) { return std::vector<std::string>(count, std::string(509, letter)); };
    static RecordTable first;
    static RecordTable second;
    read_bytes(records(450, 'a'), first);
    read_bytes(records(900, 'b'), second);
    release_records(first);
    read_bytes(records(900, 'c'), first);
    EXPECT_EQ(lines_of(first), lines(900, 'c'));
    EXPECT_EQ(lines_of(second), lines(900, 'b'));
    release_records(second);
    release_records(first);
    read_bytes(records(900, 'd'), first);
    EXPECT_EQ(lines_of(first), lines(900, 'd'));
    release_records(first);
}

}  // namespace
