#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "accept_list.hpp"
#include "check_reading.hpp"
#include "check_tags.hpp"
#include "finding_message.hpp"
#include "index_record.hpp"

// The checker's analysis of an index file: the entries that print away from
// where a reader looks for them, and what else in the file will surprise its
// author, each as a finding with its message.

// No group: an entry whose sub-entries can print apart from it.
constexpr int NO_GROUP = -1;

// One finding about an index file. Plain data, so that a static table of
// findings needs no constructor.
struct CheckFinding {
    long line;  // 1-based line of the file where the record starts
    // The heading it is about, as it stands between the marks; none for a
    // finding about no heading (see is_about_a_heading).
    const char* heading_text;
    // For a second spelling: the first, which an accept line of either
    // heading accepts it by, so that deleting the first spelling leaves
    // what it named accepted. Empty otherwise.
    const char* other_text;
    Tag tag;
    // For a finding about a group (a heading whose key ends before its
    // sub-headings, with its sub-entries): the group, whose every spelling
    // of the heading the finding is about. NO_GROUP otherwise.
    int group;
    std::uint32_t message_at;  // in IndexCheck::messages
    std::uint16_t heading_size;
    std::uint16_t other_size;
    std::uint16_t message_length;
    bool accepted;  // an accept line accepts it

    std::string_view heading() const { return std::string_view(heading_text, heading_size); }
    std::string_view other_heading() const { return std::string_view(other_text, other_size); }
};

// The most findings a check has: per entry its placement, its spelling,
// its form and a mark after its heading; per line a cut; five about the
// file.
constexpr int MAX_FINDINGS = 4 * MAX_RECORDS + 8;

// What checking one index file came to. Large: one lives in static storage
// or on the heap, and check_index fills it whole; every view in it is into
// its own text. Its single facts come first, on the page where the text
// begins, and its tables hold small numbers: a check of a small index
// touches few pages.
struct IndexCheck {
    int finding_count;
    int records;      // records the sorter takes (at most MAX_RECORDS)
    int entry_count;  // the entries among them
    std::size_t message_bytes;
    bool record_findings;  // the file is read as lines of text: no finding about it as a whole says otherwise
    bool read_error;       // a read error ended the reading early
    IndexText file;
    // The entries, in input order, as the sorter takes them: each entry's
    // record in file.records.
    std::int16_t entry_record[MAX_RECORDS];
    std::int16_t group_of[MAX_RECORDS];  // the group of each entry, or NO_GROUP
    int sorter_order[MAX_RECORDS];       // the entries in masth.sor's order
    // The entries the check finds must move to stand where a reader looks:
    // by rule one, or outside the heaviest run; accepted ones not among them.
    bool moves[MAX_RECORDS];
    CheckFinding findings[MAX_FINDINGS];  // in line order, and by tag on one line
    char messages[MAX_FINDINGS * MAX_MESSAGE_LENGTH];

    std::string_view message_of(const CheckFinding& finding) const {
        return std::string_view(messages + finding.message_at, finding.message_length);
    }
    // The text of entry `entry`, newline kept, and the line where it starts.
    std::string_view line_of(int entry) const { return file.text_of(file.records[entry_record[entry]]); }
    long line_number_of(int entry) const { return file.records[entry_record[entry]].line; }
};

// Reads `input` as the sorter reads masth.ind, and a little further, and
// finds what will surprise its author, into `check`. Each heading that
// prints away from where a reader looks for it is named once: every entry
// whose key is blank though its heading has letters (unless a reader too
// looks for it before every entry with letters), then those outside one
// heaviest run in a reader's order of the others that `accepted` does not
// accept; a heading that splits another's group is named rather than the
// group. Findings that `accepted` accepts are marked so. Uses static
// storage: one check at a time.
void check_index(std::FILE* input, const AcceptList& accepted, IndexCheck& check);

// The headings a finding is about, each once: its own, or every spelling
// of its group's heading. Calls take(heading) for each.
template <typename Take>
void for_each_heading(const IndexCheck& check, const CheckFinding& finding, Take take);

// The headings an accept line may accept a finding by: those it is about,
// and for a second spelling the first.
template <typename Take>
void for_each_accepting_heading(const IndexCheck& check, const CheckFinding& finding, Take take) {
    for_each_heading(check, finding, take);
    if (finding.other_text != nullptr) {
        take(finding.other_heading());
    }
}

// The main heading of the entry `line`: its heading up to the first
// sub-heading mark.
std::string_view main_heading_of(std::string_view line);

template <typename Take>
void for_each_heading(const IndexCheck& check, const CheckFinding& finding, Take take) {
    if (finding.group == NO_GROUP) {
        if (is_about_a_heading(finding.tag)) {
            take(finding.heading());
        }
        return;
    }
    // Few entries share a group, and they stand together in masth.sor's
    // order: those of one key.
    for (int place = 0; place < check.entry_count; ++place) {
        const int entry = check.sorter_order[place];
        if (check.group_of[entry] != finding.group) {
            continue;
        }
        const std::string_view mine = main_heading_of(check.line_of(entry));
        bool earlier = false;
        for (int before = 0; before < place && !earlier; ++before) {
            const int other = check.sorter_order[before];
            earlier = check.group_of[other] == finding.group && main_heading_of(check.line_of(other)) == mine;
        }
        if (!earlier) {
            take(mine);
        }
    }
}
