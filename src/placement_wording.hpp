#pragma once

#include <string_view>

#include "check_entry.hpp"
#include "check_tags.hpp"
#include "finding_message.hpp"

// The wording of a placement finding: where an entry prints, as a reader of
// the index would say it, and why, where the tag alone does not say it.

// What a placement finding says.
enum class PlacementKind {
    blank_key,              // its key is blank: it prints first of all
    moved,                  // it prints on the wrong side of `partner`
    after_sub_entries,      // a heading printed after its own sub-entries
    before_heading,         // a sub-entry printed before its own heading
    among_its_own_entries,  // a heading's entry printed on the other side of another of its entries
    group_in_page_order,    // a group whose key ends before its sub-headings: they print in page order
};

// A placement finding, as the analysis found it.
struct Placement {
    PlacementKind kind;
    Tag cause;
    std::string_view named;    // the heading named: the entry's own, or its group's
    const CheckEntry* moved;   // the entry it is reported at
    const CheckEntry* before;  // the entries on either side of it in masth.sor's order, or nullptr
    const CheckEntry* after;
    const CheckEntry* partner;  // the nearest entry it prints on the wrong side of, or nullptr
    const CheckEntry* source;   // the entry whose cause it is
};

// Writes the message of `placement` to `message`, quoting headings within
// `limits`.
void word_placement(Message& message, const Placement& placement, const QuoteLimits& limits);
