#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "index_record.hpp"

// Storage for one line copy; returns null when none can be had. The storage
// must be releasable with std::free.
using LineAllocator = void* (*)(std::size_t size);

// Whether read_index had all of the text its records are made of.
enum class ReadOutcome {
    complete,   // read to the end of the file, the Ctrl-Z, the last record taken or a storage shortage
    cut_short,  // a read error ended the input before that
};

// Reads DOS text from `input` into `table`: drops every CR, ends at the first
// Ctrl-Z, and cuts the text into records of at most LINE_CHUNK characters,
// each ending after its newline when it meets one. Stops at the end of the
// input, at a read error, or after MAX_RECORDS records. When `allocate` fails
// it prints "\n Memory Overflow" and stops, keeping the records stored so
// far. A read error counts only when the records needed the bytes it lost:
// one in the read-ahead past the Ctrl-Z or the last record does not.
ReadOutcome read_index(std::FILE* input, RecordTable& table, LineAllocator allocate = std::malloc);

// The sort key of one record's text: its first KEY_LETTERS ASCII letters, as
// written, padded with spaces to 19 characters and terminated. A record of
// exactly BLANKED_LETTER_COUNT letters gets a key of spaces only.
void make_key(std::string_view text, char (&key)[KEY_WIDTH]);

// Releases every line copy in `table` and empties it.
void release_records(RecordTable& table);
