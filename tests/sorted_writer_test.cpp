#include "sorted_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

using namespace std::string_literals;

namespace {

std::string written_by_write_record(const std::string& line) {
    std::FILE* output = std::tmpfile();
    write_record(line, output);
    std::string bytes = contents_of(output);
    std::fclose(output);
    return bytes;
}

TEST(WriteRecord, RecastsHeadingAndKeepsTail) {
    struct Case {
        std::string line;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"!vector space!12\n", "\\2vector space12\r\n"},
        {"!norm!7\n", "\\2norm7\r\n"},
        {"!a\\b!3\n", "\\2a\\1b3\r\n"},
        {"!x*/*y!4\n", "\\2x\r\ny4\r\n"},
        {"!*/!5\n", "\\2*/5\r\n"},
        {"!abc!\n", "\\2abc\r\n"},
        {"!abc!1\\2*/*3\n", "\\2abc1\\2*/*3\r\n"},
        {"!*/*/*!1\n", "\\2\r\n/*1\r\n"},
        {"!a*/*!2\n", "\\2a\r\n2\r\n"},
        {"!\\1\\\\!8\n",
         "\\2\\11\\1\\1"
         "8\r\n"},
        {"!!7\n", "\\27\r\n"},
        {"!\n", "\\2\r\n"},
        {"!", "\\2\r\n"},
        {"", "\\2\r\n"},  // not an entry, but never a read before or past the text
        {"!norm!7", "\\2norm7\r\n"},
        {"!tail! has!marks!\n", "\\2tail has!marks!\r\n"},
        // No closing mark: the heading runs to the newline or the end.
        {"!abc\n", "\\2abc\r\n"},
        {"!x*/*y", "\\2x\r\ny\r\n"},
        {"!a\\b*/", "\\2a\\1b*/\r\n"},
        // NUL and high bytes are ordinary characters.
        {"!a\0b\xe9!1\0\xff\n"s,
         "\\2a\0b\xe9"
         "1\0\xff\r\n"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(written_by_write_record(c.line), c.written);
    }
}

TEST(WriteSorted, WritesOnlyEntriesInTableOrder) {
    RecordTable table;
    read_bytes("!zeta!2\nvector!space!1\n\n12\n!alpha!1\n  !indented!3\n!beta!", table);
    std::FILE* output = std::tmpfile();
    write_sorted(table, output);
    EXPECT_EQ(contents_of(output), "\\2zeta2\r\n\\2alpha1\r\n\\2beta\r\n");
    std::fclose(output);
    release_records(table);
}

// Long entries dense in marks: masth.sor then takes many output blocks, and
// every entry must come out whole and in order across their boundaries.
// Some lines are longer than a record; their second records are no entries.
TEST(WriteSorted, LongOutputIsTheEntriesInOrder) {
    std::string input;
    for (int i = 0; i < MAX_RECORDS; ++i) {
        std::string line = "!" + std::to_string(i);
        while (line.size() < LINE_CHUNK - 6) {
            line += i % 2 == 0 ? "\\a*/*" : "plain";
        }
        input += line + "!" + std::to_string(i) + "\n";
    }
    RecordTable table;
    read_bytes(input, table);
    ASSERT_EQ(table.count, MAX_RECORDS);
    std::string expected;
    for (int i = 0; i < table.count; ++i) {
        if (table.entries[i].line[0] == '!') {
            expected += written_by_write_record(std::string(table.entries[i].line, table.entries[i].length));
        }
    }
    ASSERT_GT(expected.size(), 300u * 1024);
    std::FILE* output = std::tmpfile();
    write_sorted(table, output);
    // Compared without EXPECT_EQ's diff, which is unreadable at this size.
    const std::string written = contents_of(output);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
    std::fclose(output);
    release_records(table);
}

TEST(WriteSorted, TableWithoutEntriesWritesNothing) {
    for (const std::string input : {"", "no entries\nhere!1!\n\n"}) {
        RecordTable table;
        read_bytes(input, table);
        std::FILE* output = std::tmpfile();
        write_sorted(table, output);
        EXPECT_EQ(contents_of(output), "");
        std::fclose(output);
        release_records(table);
    }
}

}  // namespace
