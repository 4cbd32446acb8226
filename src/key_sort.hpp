#pragma once

#include "index_record.hpp"

// Orders the keys of two entries position by position, ignoring the case of
// letters: negative when a sorts first, zero when the keys are equal,
// positive otherwise. Only the keys are read.
int compare_keys(const IndexRecord& a, const IndexRecord& b);

// Sorts entries 0 to count - 1 in place, ascending by compare_keys, for keys
// as make_key builds them (letters, then spaces). Entries with equal keys
// keep their input order, so one heading's entries stay in page order and
// every platform writes the same file.
void sort_records(RecordTable& table);
