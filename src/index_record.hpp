#pragma once

#include <cstddef>
#include <cstdint>

// The fixed limits of an index run. Nothing here is configurable: authors'
// macro packages produce index files that fit these limits.
constexpr int MAX_RECORDS = 900;         // records taken from masth.ind
constexpr int KEY_WIDTH = 20;            // key characters, terminator included
constexpr int KEY_LETTERS = 11;          // letters a key can hold
constexpr int BLANKED_LETTER_COUNT = 5;  // exactly this many letters blank the key
constexpr std::size_t LINE_CHUNK = 509;  // characters in one record at most

// One line of the index with its sort key: 32 bytes, so that a full table
// touches as few pages as it can.
struct IndexRecord {
    // 19 characters (letters, then spaces) and a terminating NUL.
    char key[KEY_WIDTH];
    // Characters in `line`, the terminator not counted: at most LINE_CHUNK.
    // It fills the room between the key and the aligned `line`.
    std::uint16_t length;
    // The record's own copy of its text as read, NUL-terminated; the NUL is
    // not part of the text, which may hold NUL bytes of its own.
    char* line;
};
static_assert(LINE_CHUNK <= UINT16_MAX, "a record's length fits in its field");

// The whole index of one run. Entries 0 to count - 1 are filled. The count
// comes first, so that it shares a page with the first entries.
struct RecordTable {
    int count;
    IndexRecord entries[MAX_RECORDS];
};
