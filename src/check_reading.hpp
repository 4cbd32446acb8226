#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// One record as the sorter cuts it.
struct ReadRecord {
    std::size_t offset;  // where its text starts in IndexText::clean
    std::size_t length;  // its characters, newline included
    long line;           // 1-based line of the file where it starts
    bool cut;            // ended after LINE_CHUNK characters without a newline
};

// An index file as read for the checker.
struct IndexText {
    std::string clean;                // the text by the DOS rules: CRs dropped, nothing from the first Ctrl-Z on
    std::vector<ReadRecord> records;  // every record cut from it, those past the sorter's limit too
    std::string start;                // the file's first raw bytes, at most FILE_START_SIZE
    bool carriage_return = false;     // a CR was dropped from the text
    long ctrl_z_line = 0;             // the line where the Ctrl-Z that ended the text stands; 0 without one
    bool text_after_ctrl_z = false;   // bytes other than CR, LF and Ctrl-Z follow that Ctrl-Z
    bool more_input = false;          // the file goes on past what was read
    bool read_error = false;          // a read error ended the reading

    std::string_view text_of(const ReadRecord& record) const {
        return std::string_view(clean).substr(record.offset, record.length);
    }
};

// Reads `input` from its current position: what the sorter reads, and at
// most READ_PAST_SORTER raw bytes more. Reads through static storage: one
// file at a time.
IndexText read_index_text(std::FILE* input);
