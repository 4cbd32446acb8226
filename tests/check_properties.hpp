#pragma once

// Properties that every check of an index must have, whatever the index:
// for the checker's tests and its fuzzer alike. They use the sorter's own
// reading and sort, and a plain longest increasing run, beside the checker.

#include <string>
#include <string_view>

// What the checker's report on the index `bytes` breaks, or empty when it
// keeps to every rule: the entries that must move are the fewest whose
// moving leaves the rest in a reader's order; each heading among them is
// named by one placement warning, unless a finding about its line already
// explains it; each heading so named prints the wrong way round against
// some entry; every message is one line of at most 100 characters; and the
// same bytes give the same report.
std::string broken_check_property(std::string_view bytes);
