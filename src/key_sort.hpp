#pragma once

#include "index_record.hpp"

// Orders the keys of two entries position by position, ignoring the case of
// letters: negative when a sorts first, zero when the keys are equal,
// positive otherwise. Only the keys are read.
int compare_keys(const IndexRecord& a, const IndexRecord& b);

// The order that sort_records gives entries 0 to count - 1, without moving
// them: order[i] is the index of the entry that sorts i-th. For keys as
// make_key builds them (letters, then spaces), ascending by compare_keys;
// entries with equal keys keep their input order, so one heading's entries
// stay in page order and every platform writes the same file.
void sorted_order(const RecordTable& table, int (&order)[MAX_RECORDS]);

// Sorts entries 0 to count - 1 in place, into the order of sorted_order.
void sort_records(RecordTable& table);
