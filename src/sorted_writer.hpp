#pragma once

#include <cstdio>
#include <string_view>

#include "index_record.hpp"

// Writes every entry of `table` whose line begins with '!', in table order,
// to `output`, each recast as write_record recasts it; other entries write
// nothing. Write errors are left in the stream's error flag for the caller
// to check.
void write_sorted(const RecordTable& table, std::FILE* output);

// Writes one index entry `line` (it begins with '!' and, as every record,
// holds at most LINE_CHUNK characters) to `output` as
// backslash, 2, the recast heading, the tail unchanged and CR LF. The heading
// runs to the next '!', or to the newline or the end of the text when there
// is none; there each "*/*" becomes CR LF and each backslash gains a 1.
void write_record(std::string_view line, std::FILE* output);
