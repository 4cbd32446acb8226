#pragma once

#include <cstdio>
#include <string_view>

#include "accept_list.hpp"
#include "check_tags.hpp"
#include "index_check.hpp"

// The report of tavelix-index-check on one file, written straight to its
// stream: the findings the author has not chosen to drop, the summary
// line, or the entries as the index will print them.

// The tags whose findings the author has chosen not to see.
struct ReportFilter {
    bool ignored[TAG_COUNT];
};

inline bool is_ignored(const ReportFilter& filter, Tag tag) { return filter.ignored[static_cast<int>(tag)]; }

// Whether `finding` is reported: its tag is not ignored, and no accept line
// accepts it.
inline bool is_reported(const CheckFinding& finding, const ReportFilter& filter) {
    return !is_ignored(filter, finding.tag) && !finding.accepted;
}

// The findings reported, one line each: "FILE:LINE: warning: MESSAGE [TAG]".
void write_findings(std::FILE* out, std::string_view file_name, const IndexCheck& check, const ReportFilter& filter);

// "FILE: R records, W warnings (N TAG, ...), A accepted, I ignored", each
// count past the warnings only when it is not 0, and the warnings by tag
// in the order of the tags.
void write_summary(std::FILE* out, std::string_view file_name, const IndexCheck& check, const ReportFilter& filter);

// The entries as the index will print them, in masth.sor's order, one line
// each: "FILE:LINE: note: PART, PAGE [TAG]", PART the last part of its
// heading, indented by two spaces for each part above it, and the tags
// those of the findings reported on its line. Where the parts of its
// heading above the last differ from the entry's above, each that differs
// is shown on a line of its own before it: "FILE:LINE: note: PART".
void write_order(std::FILE* out, std::string_view file_name, const IndexCheck& check, const ReportFilter& filter);

// Marks each line of `list` that accepts a finding of `check`.
void note_accepted_findings(AcceptList& list, const IndexCheck& check);

// Adds to `lines` a line for each heading of each finding of `check` that
// is reported: the heading alone where every finding about it is
// reported or accepted by list number `own_list` of `list`, else the
// heading and the tag. False when there is no memory for them.
bool add_accept_lines(NewAcceptLines& lines, const IndexCheck& check, const ReportFilter& filter,
                      const AcceptList& list, int own_list);
