#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "index_reader.hpp"
#include "index_record.hpp"

// A temporary stream holding `bytes`, positioned at its start.
std::FILE* stream_holding(const std::string& bytes);

// Everything in `stream`, read from its start.
std::string contents_of(std::FILE* stream);

// Fills `table` from `bytes` through read_index.
void read_bytes(const std::string& bytes, RecordTable& table, LineAllocator allocate = std::malloc);

// The lines of entries 0 to count - 1, in table order.
std::vector<std::string> lines_of(const RecordTable& table);

// A read stream that yields `bytes` and then reports a read error.
std::FILE* stream_failing_after(const std::string& bytes);

// A write stream on which every write fails.
std::FILE* stream_refusing_writes();
