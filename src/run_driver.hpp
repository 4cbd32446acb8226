#pragma once

#include <cstdio>

#include "output_file.hpp"

// Exit statuses of a run.
constexpr int EXIT_STATUS_SUCCESS = 0;  // masth.sor replaced by the sorted index
constexpr int EXIT_STATUS_FAILURE = 1;  // input missing or unreadable, or output not written

// The whole run in the current directory: prints the banner, reads
// masth.ind, sorts it and replaces masth.sor. Returns the exit status. A run
// that fails leaves masth.sor as it was, or absent when there was none,
// except where masth.sor is written in place (see open_output); where the
// console's messages do not say why it failed, one line on standard error
// does.
int run_index_sort();

// What became of a run's reading, before masth.sor is put in place.
enum class SortOutcome {
    written,      // the index was read, sorted, counted and handed to the output stream
    unreadable,   // a read error came before any record: nothing counted or written
    read_failed,  // a read error cut the index short: counted, nothing written
};

// Reads `input` into the run's table, sorts it, prints the record count and
// writes the index entries to `output.stream` (begin_writing first),
// leaving any write error on the stream for the commit to find. `error` is the system's number for the
// read or the write that failed, or 0. Closes neither stream.
SortOutcome read_sort_and_write(std::FILE* input, OutputFile& output, int& error);
