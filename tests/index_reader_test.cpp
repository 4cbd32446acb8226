#include "index_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

using namespace std::string_literals;

namespace {

std::string key_of(const std::string& text) {
    char key[KEY_WIDTH];
    make_key(text, key);
    return std::string(key, KEY_WIDTH);
}

// The 20 key characters: the letters, spaces up to 19 characters, the NUL.
std::string padded(const std::string& letters) {
    return letters + std::string(KEY_WIDTH - 1 - letters.size(), ' ') + '\0';
}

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

const std::string X509(LINE_CHUNK, 'x');

// `count` characters without a newline, cut into records of LINE_CHUNK.
std::vector<std::string> chunks_of(std::size_t count) {
    std::vector<std::string> records(count / LINE_CHUNK, X509);
    if (count % LINE_CHUNK != 0) {
        records.emplace_back(count % LINE_CHUNK, 'x');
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
    EXPECT_EQ(std::string(table.entries[0].key, KEY_WIDTH), padded("vectorspace"));
    EXPECT_EQ(std::string(table.entries[1].key, KEY_WIDTH), padded("xxxxxxxxxxx"));
    EXPECT_EQ(std::string(table.entries[2].key, KEY_WIDTH), padded("Tailpart"));
    EXPECT_EQ(std::string(table.entries[3].key, KEY_WIDTH), padded(""));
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

TEST(ReadIndex, TakesOnlyTheFirst900RecordsAndStopsReading) {
    for (const int lines : {899, 900, 901, 1000}) {
        SCOPED_TRACE(lines);
        std::string input;
        for (int i = 0; i < lines; ++i) {
            input += "!line " + std::to_string(i) + "!\n";
        }
        RecordTable table;
        read_bytes(input, table);
        EXPECT_EQ(table.count, std::min(lines, MAX_RECORDS));
        EXPECT_EQ(std::string(table.entries[table.count - 1].line), "!line " + std::to_string(table.count - 1) + "!\n");
        release_records(table);
    }

    // A full table ends the reading: the rest of a large file stays unread.
    std::string input;
    for (int i = 0; i < MAX_RECORDS; ++i) {
        input += "!short!1\n";
    }
    input += std::string(4 * 1024 * 1024, 'z');
    std::FILE* stream = stream_holding(input);
    RecordTable table;
    read_index(stream, table);
    EXPECT_EQ(table.count, MAX_RECORDS);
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
    std::string input;
    for (int i = 0; i < 400; ++i) {
        input += "!line " + std::to_string(i) + "!\n";
    }
    allocations_before_failure = 299;  // the 300th allocation fails
    RecordTable table;
    testing::internal::CaptureStdout();
    read_bytes(input, table, failing_allocate);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n Memory Overflow");
    EXPECT_EQ(table.count, 299);
    EXPECT_EQ(std::string(table.entries[298].line), "!line 298!\n");
    release_records(table);
}

TEST(ReadIndex, PrintsNothingWhenStorageSuffices) {
    RecordTable table;
    testing::internal::CaptureStdout();
    read_bytes("!a!1\n", table);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    release_records(table);
}

}  // namespace
