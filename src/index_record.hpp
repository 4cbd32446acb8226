#pragma once

#include <cstddef>

// The fixed limits of an index run. Nothing here is configurable: authors'
// macro packages produce index files that fit these limits.
constexpr int MAX_RECORDS = 900;         // records taken from masth.ind
constexpr int KEY_WIDTH = 20;            // key characters, terminator included
constexpr int KEY_LETTERS = 11;          // letters a key can hold
constexpr int BLANKED_LETTER_COUNT = 5;  // exactly this many letters blank the key
constexpr std::size_t LINE_CHUNK = 509;  // characters in one record at most

// One line of the index with its sort key.
struct IndexRecord {
    // 19 characters (letters, then spaces) and a terminating NUL.
    char key[KEY_WIDTH];
    // The record's own copy of its text as read, NUL-terminated; the NUL is
    // not part of the text, which may hold NUL bytes of its own.
    char* line;
    // Characters in `line`, the terminator not counted.
    std::size_t length;
};

// The whole index of one run. Entries 0 to count - 1 are filled.
struct RecordTable {
    IndexRecord entries[MAX_RECORDS];
    int count;
};
