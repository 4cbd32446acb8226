#include "sorted_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_models.hpp"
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
        // The largest entry: 508 backslashes recast to 1,020 bytes.
        {"!" + std::string(508, '\\'), "\\2" + repeated("\\1", 508) + "\r\n"},
        {"!" + std::string(507, '\\') + "\n", "\\2" + repeated("\\1", 507) + "\r\n"},
        {"!" + repeated("*/*", 169) + "!", "\\2" + repeated("\r\n", 169) + "\r\n"},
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

// Every byte but '!', newline, CR and Ctrl-Z is written as it is, save the
// backslash, which gains a 1; the bytes stand at each offset from the start
// of the heading, so each meets the mark test at every place in a block of
// sixteen.
TEST(WriteRecord, RecastsOnlyTheMarksOfEveryByteValue) {
    std::string heading;
    std::string recast;
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        if (c != '!' && c != '\n' && c != '\r' && c != '\x1a') {
            heading += c;
            recast += c == '\\' ? "\\1" : std::string(1, c);
        }
    }
    ASSERT_NE(recast.find("\xaa"), std::string::npos);
    for (int offset = 0; offset <= 16; ++offset) {
        SCOPED_TRACE(offset);
        const std::string before(static_cast<std::size_t>(offset), 'x');
        EXPECT_EQ(written_by_write_record("!" + before + heading + "!12\n"), "\\2" + before + recast + "12\r\n");
    }
}

// Two marks in a long plain heading, the first at every offset and the
// second at every distance after it, near together and far apart, and the
// heading's end at every place in a block of sixteen: each mark comes out
// recast and every plain byte around them as it is.
TEST(WriteRecord, RecastsMarksAtEveryPlaceAndDistance) {
    struct Mark {
        std::string text;
        std::string recast;
    };
    const std::vector<Mark> marks = {{"\\", "\\1"}, {"*/*", "\r\n"}, {"*", "*"}, {"*/", "*/"}};
    for (const Mark& first : marks) {
        for (const Mark& second : marks) {
            for (std::size_t offset = 0; offset <= 34; ++offset) {
                // "*/" just before a star would make a mark of its own.
                for (std::size_t distance = first.text == "*/" ? 1 : 0; distance <= 20; ++distance) {
                    const std::string before(offset, 'a');
                    const std::string between(distance, 'b');
                    const std::string after(40 + distance % 16, 'c');
                    const std::string line = "!" + before + first.text + between + second.text + after + "!9\n";
                    SCOPED_TRACE(line);
                    ASSERT_EQ(written_by_write_record(line),
                              "\\2" + before + first.recast + between + second.recast + after + "9\r\n");
                }
            }
        }
    }
}

// The heading `heading` recast by the plain rules of the test models.
std::string recast_by_the_rules(const std::string& heading) {
    const std::string entry = entry_by_the_rules("!" + heading + "!\n");
    return entry.substr(2, entry.size() - 4);  // without the backslash and 2, and CR LF
}

// Each form of the heading recast there is on this processor, by name.
std::vector<std::pair<const char*, HeadingRecast>> heading_recasts() {
    std::vector<std::pair<const char*, HeadingRecast>> recasts = {{"byte by byte", recast_heading_bytewise},
                                                                  {"the program's choice", recast_heading}};
    if (blockwise_recast() != nullptr) {
        recasts.emplace_back("sixteen bytes at a time", blockwise_recast());
    }
    return recasts;
}

// `heading` recast by `recast` into a buffer of just the room it may use,
// and from a copy of just its bytes, so that a write past the one or a read
// past the other is an error under the address sanitizer.
std::string recast_with(HeadingRecast recast, const std::string& heading) {
    std::vector<char> room(2 * heading.size() + 1);
    const std::vector<char> bytes(heading.begin(), heading.end());
    const char* const end = recast(std::string_view(bytes.data(), bytes.size()), room.data());
    return std::string(room.data(), static_cast<std::size_t>(end - room.data()));
}

// Random headings of every mix of marks, from none to nothing but marks,
// of every length up to the longest: each form recasts them as the plain
// rules do.
TEST(RecastHeading, EveryFormRecastsRandomHeadingsByTheRules) {
    struct Mix {
        const char* name;
        std::vector<std::string> pieces;
    };
    const std::vector<Mix> mixes = {
        {"plain bytes", {"a", "B", " ", "{", "}", "1", "\xe9", std::string(1, '\0')}},
        {"backslashes among letters", {"a", "b", "\\"}},
        {"stars and slashes only", {"*", "/"}},
        {"marks among letters", {"ab", "*/*", "c", "*", "/"}},
        {"marks, backslashes, stars and slashes", {"\\", "*", "/", "*/*", "x"}},
        {"runs of marks", {"*/*/*", "*/*", "\\\\", "/*", "*/"}},
        {"words at irregular gaps", {"alpha ", "Beta ", "{\\bf x} ", "\\cal ", "*/* ", "vector "}},
    };
    std::uint32_t state = 20240601;
    const auto next = [&state](std::uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    for (const Mix& mix : mixes) {
        for (int round = 0; round < 400; ++round) {
            const std::size_t length = round < 100 ? static_cast<std::size_t>(round) : 1 + next(507);
            std::string heading;
            while (heading.size() < length) {
                heading += mix.pieces[next(static_cast<std::uint32_t>(mix.pieces.size()))];
            }
            heading.resize(length);
            const std::string expected = recast_by_the_rules(heading);
            for (const auto& [name, recast] : heading_recasts()) {
                SCOPED_TRACE(std::string(mix.name) + ", " + name + ": " + heading);
                ASSERT_PRED_FORMAT2(same_bytes, recast_with(recast, heading), expected);
            }
        }
    }
}

// The block form takes sixteen bytes at a time while eighteen are left, and
// the rest, or a heading shorter than that, goes to a loop of its own: a
// mark, a run of marks or a backslash at every place across the first two
// blocks and the hand-over, in headings of every length up to three blocks.
TEST(RecastHeading, MarksAcrossBlockEdgesAndTheLastBytes) {
    for (const std::string mark : {"*/*", "*/*/*", "*/*/*/*", "\\", "*/", "/*", "**/*"}) {
        for (std::size_t length = 0; length <= 50; ++length) {
            for (std::size_t at = 0; at + mark.size() <= length; ++at) {
                std::string heading(length, 'p');
                heading.replace(at, mark.size(), mark);
                const std::string expected = recast_by_the_rules(heading);
                for (const auto& [name, recast] : heading_recasts()) {
                    SCOPED_TRACE(std::string(name) + ": " + heading);
                    ASSERT_PRED_FORMAT2(same_bytes, recast_with(recast, heading), expected);
                }
            }
        }
    }
}

TEST(WriteSorted, WritesOnlyEntriesInTableOrder) {
    RecordTable table;
    read_bytes("!zeta!2\nvector!space!1\n\n12\n!alpha!1\n  !indented!3\n!beta!\n!", table);
    std::FILE* output = std::tmpfile();
    write_sorted(table, output);
    EXPECT_EQ(contents_of(output), "\\2zeta2\r\n\\2alpha1\r\n\\2beta\r\n\\2\r\n");
    std::fclose(output);
    release_records(table);
}

std::string written_by_write_sorted(const std::string& input) {
    RecordTable table;
    read_bytes(input, table);
    std::FILE* output = std::tmpfile();
    write_sorted(table, output);
    std::string bytes = contents_of(output);
    std::fclose(output);
    release_records(table);
    return bytes;
}

// Outputs far larger than any block the writer gathers entries in, with
// entries of every size up to the largest, which grow by half again and
// more when recast: every entry must come out whole and in order.
TEST(WriteSorted, LongOutputIsTheEntriesInOrder) {
    struct Case {
        const char* name;
        std::string input;
        std::string written;
    };
    std::vector<Case> cases;

    cases.push_back(
        {"450 of the largest entries, each with a newline record", largest_entries(450), largest_recast(450)});

    Case growing{"900 entries of every length, dense in marks", "", ""};
    for (int i = 0; i < 900; ++i) {
        const int marks = i % 101;
        growing.input += "!" + std::to_string(i) + repeated("\\a*/*", marks) + "!" + std::to_string(i) + "\n";
        growing.written += "\\2" + std::to_string(i) + repeated("\\1a\r\n", marks) + std::to_string(i) + "\r\n";
    }
    cases.push_back(growing);

    Case plain{"900 plain entries of 508 characters", "", ""};
    for (int i = 0; i < 900; ++i) {
        const std::string page = std::to_string(i);
        const std::string heading(508 - 2 - page.size(), static_cast<char>('a' + i % 26));
        plain.input += "!" + heading + "!" + page + "\n";
        plain.written += "\\2" + heading + page + "\r\n";
    }
    cases.push_back(plain);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.written.size(), 200u * 1024);
        EXPECT_PRED_FORMAT2(same_bytes, written_by_write_sorted(c.input), c.written);
    }
}

// An entry ending at, just before or just past the end of the room left in
// the writer's block, followed by the largest entries (1,020 bytes each)
// that fill the rest of it: the block fills to its edge and is written out
// whole.
TEST(WriteSorted, EntriesAtTheEdgeOfTheBlockComeOutWhole) {
    const std::size_t largest = LARGEST_RECAST.size();
    const std::size_t edge = WRITE_BLOCK_SIZE % largest;
    for (std::size_t first_recast = edge - 6; first_recast <= edge + 6; ++first_recast) {
        SCOPED_TRACE(first_recast);
        const std::string heading(first_recast - 4, 'a');
        const int rest = static_cast<int>(WRITE_BLOCK_SIZE / largest);
        const std::string written = written_by_write_sorted("!" + heading + "!\n" + repeated(LARGEST_ENTRY, rest));
        const std::string expected = "\\2" + heading + "\r\n" + repeated(LARGEST_RECAST, rest);
        EXPECT_PRED_FORMAT2(same_bytes, written, expected);
    }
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
