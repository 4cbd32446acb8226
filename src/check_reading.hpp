#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "index_record.hpp"

// How the checker reads an index file: by the sorter's own rules, and, for
// the checker's findings about the file as a whole, a little further and
// with an eye on the raw bytes.

// How far past the point where the sorter stops reading (its last record,
// or the Ctrl-Z that ends the text) the checker reads at most: enough to
// count the records past the limit and to see text after a Ctrl-Z, and an
// end on input that never ends.
constexpr std::size_t READ_PAST_SORTER = std::size_t{1024} * 1024;

// Raw bytes of the file's start kept, so that an encoding can be told.
constexpr std::size_t FILE_START_SIZE = 64;

// The most raw bytes taken from the file at once.
constexpr std::size_t READ_CHUNK_SIZE = std::size_t{64} * 1024;

// One record that the sorter takes, as it cuts it: small, so that a table
// of them takes few pages.
struct ReadRecord {
    std::uint32_t offset;  // where its text starts in IndexText::text
    std::uint16_t line;    // 1-based line of the file where it starts
    std::uint16_t length;  // its characters, newline included
};
static_assert(MAX_RECORDS <= 0xffff, "the records taken start on the first MAX_RECORDS lines");

// A line that the sorter cuts into more than one record, its first record
// among those it takes: one whose cut is followed by more than its newline.
struct SplitLine {
    long line;
    std::size_t characters;  // newline not counted, records past the limit included
    long records;
};

// An index file as read for the checker. Large: one lives in static storage
// or on the heap, and read_index_text fills it whole.
// Its few single facts come first, on the page where the text begins: a
// fact after the large tables would take a page of its own.
struct IndexText {
    int record_count;
    std::size_t records_past_limit;  // records cut past those the sorter takes, as far as read
    long first_past_limit_line;      // where the first of them starts
    int split_line_count;
    std::size_t start_size;
    long ctrl_z_line;             // the line where the Ctrl-Z that ended the text stands; 0 without one
    char start[FILE_START_SIZE];  // the file's first raw bytes
    bool carriage_return;         // a CR was dropped from the text
    bool any_newline;             // some record ends in a newline
    bool text_after_ctrl_z;       // bytes other than CR, LF and Ctrl-Z follow that Ctrl-Z
    bool more_input;              // the file goes on past what was read
    bool read_error;              // a read error ended the reading
    // The text of the records the sorter takes, by the DOS rules (CRs
    // dropped, nothing from the first Ctrl-Z on), then room for reading on.
    char text[MAX_RECORDS * LINE_CHUNK + LINE_CHUNK + READ_CHUNK_SIZE];
    ReadRecord records[MAX_RECORDS];  // the records the sorter takes
    SplitLine split_lines[MAX_RECORDS];

    std::string_view text_of(const ReadRecord& record) const {
        return std::string_view(text + record.offset, record.length);
    }
    // Whether `record` ended after LINE_CHUNK characters without a newline.
    bool is_cut(const ReadRecord& record) const {
        return record.length == LINE_CHUNK && text[record.offset + record.length - 1] != '\n';
    }
    std::string_view file_start() const { return std::string_view(start, start_size); }
};

// Reads `input` from its current position into `file`, replacing all it
// held: what the sorter reads, and at most READ_PAST_SORTER raw bytes more.
void read_index_text(std::FILE* input, IndexText& file);
