#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "index_format.hpp"
#include "index_record.hpp"

// The DOS text rules and the key rule, shared by the sorter's reading and
// anything else that must read an index as the sorter does.

// What the DOS text rules made of one block of raw bytes.
struct DosBlock {
    std::size_t length;  // clean text, now at the block's start
    std::size_t used;    // raw bytes the text came from: all, or those before the Ctrl-Z
    bool ended;          // a Ctrl-Z ended the text; nothing after it belongs to the text
};

// Applies the DOS text rules to `bytes[0, size)` in place: every CR is
// dropped, and the first Ctrl-Z ends the text.
DosBlock apply_dos_rules(char* bytes, std::size_t size);

// The length of the record at the start of the clean text `text`: up to
// and including its newline, at most LINE_CHUNK characters. 0 when the
// text ends before the record does and more of it may follow (`more_may_follow`);
// without more, the rest of the text is the last record.
inline std::size_t record_length(std::string_view text, bool more_may_follow) {
    const bool full = text.size() >= LINE_CHUNK;
    if (const void* newline = std::memchr(text.data(), '\n', full ? LINE_CHUNK : text.size())) {
        return static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
    }
    if (full) {
        return LINE_CHUNK;
    }
    return more_may_follow ? 0 : text.size();
}

// Scans `text` by the key rule: calls take(position) for each ASCII letter
// the key takes, in order, up to KEY_LETTERS of them, and stops there, at the
// first newline or at the end. Returns how many letters it took.
template <typename Take>
int scan_key_letters(std::string_view text, Take take) {
    int letters = 0;
    for (std::size_t i = 0; i < text.size() && text[i] != '\n'; ++i) {
        if (is_ascii_letter(static_cast<unsigned char>(text[i]))) {
            take(i);
            if (++letters == KEY_LETTERS) {
                break;
            }
        }
    }
    return letters;
}

// The sort key of one record's text: its first KEY_LETTERS ASCII letters, as
// written, padded with spaces to 19 characters and terminated. A record of
// exactly BLANKED_LETTER_COUNT letters gets a key of spaces only.
void make_key(std::string_view text, char (&key)[KEY_WIDTH]);

// As make_key, and writes to `letter_at` where each letter that the scan took
// stands in `text`, a record of at most LINE_CHUNK characters; returns how
// many it took, before any blanking.
int make_key_noting_letters(std::string_view text, char (&key)[KEY_WIDTH], std::uint16_t (&letter_at)[KEY_LETTERS]);

// Storage for one line copy; returns null when none can be had. Storage
// from any allocator but allocate_line must be releasable with std::free.
using LineAllocator = void* (*)(std::size_t size);

// The program's line storage: slices of a static arena that holds a full
// table of the longest records, then std::malloc's storage; null when that
// fails. release_records gives back both.
void* allocate_line(std::size_t size);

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
ReadOutcome read_index(std::FILE* input, RecordTable& table, LineAllocator allocate = allocate_line);

// Releases every line copy in `table` and empties it.
void release_records(RecordTable& table);
