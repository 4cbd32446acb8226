#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "index_format.hpp"
#include "index_record.hpp"

// Entries are gathered into blocks of this many bytes and written with one
// call each: the stream then hands a block straight to the system without
// copying it into its own buffer.
constexpr std::size_t WRITE_BLOCK_SIZE = std::size_t{64} * 1024;

// Recasts the heading `heading` into `out`, which has room for two bytes
// for each of its bytes, and returns the end of what it wrote: each "*/*"
// becomes CR LF and each backslash gains a 1, read from left to right; a
// mark must lie wholly inside `heading`, and nothing past it is read. It
// takes the block form where this processor has one, and the byte form
// elsewhere.
char* recast_heading(std::string_view heading, char* out);

// The two forms of that recast: byte by byte, on every processor; and
// sixteen bytes at a time, where blockwise_recast() does not return null.
char* recast_heading_bytewise(std::string_view heading, char* out);
using HeadingRecast = char* (*)(std::string_view heading, char* out);
HeadingRecast blockwise_recast();

// Writes every entry of `table` whose line begins with '!', in table order,
// to `output`, each recast as write_record recasts it; other entries write
// nothing. Write errors are left in the stream's error flag for the caller
// to check.
void write_sorted(const RecordTable& table, std::FILE* output);

// Writes one index entry `line` (it begins with '!' and, as every record,
// holds at most LINE_CHUNK characters) to `output` as
// backslash, 2, the recast heading, the tail unchanged and CR LF, the parts
// as entry_parts finds them; in the heading each "*/*" becomes CR LF and
// each backslash gains a 1.
void write_record(std::string_view line, std::FILE* output);
