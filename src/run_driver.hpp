#pragma once

#include <cstdio>

// Exit statuses of a run.
constexpr int EXIT_STATUS_SUCCESS = 0;  // masth.sor written and closed cleanly
constexpr int EXIT_STATUS_FAILURE = 1;  // input missing or unreadable, output not written

// The whole run in the current directory: prints the banner, reads
// masth.ind, sorts it and writes masth.sor. Returns the exit status. When
// masth.ind cannot be opened and read, masth.sor is neither created nor
// changed.
int run_index_sort();

// Reads `input` into a table, sorts it, prints the record count and writes
// the index entries to `output`, which it flushes. Returns the exit status:
// failure when reading or writing met an error. Closes neither stream.
int sort_index(std::FILE* input, std::FILE* output);
