#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "index_record.hpp"

// The size of one read from the input.
constexpr std::size_t CUT_BLOCK_SIZE = std::size_t{16} * 1024;
// Raw bytes of the input's start that a cutter keeps, so that the file's
// encoding can be told after its CRs are gone.
constexpr std::size_t FILE_START_SIZE = 64;

// One record as the cutter hands it out.
struct CutRecord {
    std::string_view text;  // CRs dropped, its newline kept; valid until the next call
    long line;              // 1-based line of the file where the record starts
    bool cut;               // ended after LINE_CHUNK characters without a newline
};

// Reads DOS text block by block and holds it with the DOS rules already
// applied, so that cutting records only has to look for newlines. Records
// are handed out as views into the block. Large: keep it in static storage.
struct RecordCutter {
    std::FILE* file;
    char block[CUT_BLOCK_SIZE];
    std::size_t start;           // where the next record begins
    std::size_t filled;          // end of the clean text in the block
    std::size_t after_stop;      // raw bytes read past the Ctrl-Z start here
    std::size_t after_stop_end;  // and end here
    long next_line;              // line of the next record
    bool ended;                  // end of file, read error or Ctrl-Z: nothing more to read
    bool failed;                 // it ended with a read error, not with the end of the text
    bool cut_short;              // a record needed text that the read error lost
    bool stopped_at_ctrl_z;      // the first Ctrl-Z ended the text
    bool had_carriage_return;    // a CR was dropped from the text
    char file_start[FILE_START_SIZE];
    std::size_t file_start_length;
};

// Prepares `cutter` to cut the text of `input`, read from its current
// position on. Nothing is read yet.
void start_cutting(RecordCutter& cutter, std::FILE* input);

// The next record into `record`: the text up to and including a newline, at
// most LINE_CHUNK characters, every CR dropped and nothing from the first
// Ctrl-Z on. False, and nothing more is read, once the input has ended (end
// of file, Ctrl-Z or a read error). It never stops at MAX_RECORDS.
bool next_record(RecordCutter& cutter, CutRecord& record);

// After next_record said false: the line where the first Ctrl-Z stood, or 0
// when the text had none.
long ctrl_z_line(const RecordCutter& cutter);

// After a Ctrl-Z: the raw bytes already read past it; the rest of the input
// is still unread in the stream. Empty without a Ctrl-Z.
std::string_view bytes_after_ctrl_z(const RecordCutter& cutter);

// After next_record said false: whether a read error lost text that the
// records are made of.
bool cut_short_by_read_error(const RecordCutter& cutter);

// Whether a CR was dropped from the text cut so far.
bool saw_carriage_return(const RecordCutter& cutter);

// The input's first raw bytes (at most FILE_START_SIZE), CRs and Ctrl-Z
// included, once the first record has been asked for.
std::string_view file_start(const RecordCutter& cutter);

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

// The sort key of one record's text: its first KEY_LETTERS ASCII letters, as
// written, padded with spaces to 19 characters and terminated. A record of
// exactly BLANKED_LETTER_COUNT letters gets a key of spaces only.
void make_key(std::string_view text, char (&key)[KEY_WIDTH]);

// Releases every line copy in `table` and empties it.
void release_records(RecordTable& table);
