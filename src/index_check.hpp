#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The checker's findings about an index file: the entries that print away
// from where a reader looks for them, and what else in the file will
// surprise its author.

// The kinds of finding. CHECK_TAGS describes each, in this order, which is
// also the order of findings on one line.
enum class Tag {
    utf_16,
    byte_order_mark,
    cr_line_ends,
    split_line,
    not_an_entry,
    unclosed_heading,
    empty_heading,
    extra_mark,
    // Why an entry prints away from where a reader looks for it: the first
    // of these that holds for it is its cause.
    five_letters,
    shared_key,
    sub_entry,
    control_word,
    digits,
    non_ascii,
    tail_letters,
    two_spellings,
    duplicate,
    after_ctrl_z,
    over_limit,
};

// A tag's stable name, as reports show it, and what it means.
struct TagRow {
    Tag tag;
    const char* name;
    const char* description;  // one line, for --help and the manual page
};

// Every tag, in the order of Tag. Adding a tag is a name in Tag, a row here,
// its check, a test row and a line of the manual page.
inline constexpr TagRow CHECK_TAGS[] = {
    {Tag::utf_16, "utf-16", "the file is in UTF-16, which the sorter reads byte by byte"},
    {Tag::byte_order_mark, "byte-order-mark", "the file begins with a byte-order mark, so line 1 is no entry"},
    {Tag::cr_line_ends, "cr-line-ends", "the lines end in CR alone, so the file reads as one line"},
    {Tag::split_line, "split-line", "a line of more than 509 characters, cut into several records"},
    {Tag::not_an_entry, "not-an-entry", "a line that does not begin with '!': counted, never printed"},
    {Tag::unclosed_heading, "unclosed-heading", "an entry without a closing '!': it prints with no page"},
    {Tag::empty_heading, "empty-heading", "an entry whose heading is empty (!!5)"},
    {Tag::extra_mark, "extra-mark", "a '!' after the closing mark: a '!' in the heading ended it"},
    {Tag::five_letters, "five-letters", "its key has exactly five letters, so it is blanked and sorts first"},
    {Tag::shared_key, "shared-key", "its first 11 letters are another heading's, so masth.ind's order mixes them"},
    {Tag::sub_entry, "sub-entry", "a sub-heading's letters join its heading's in the key"},
    {Tag::control_word, "control-word", "a command's letters count in the key (\\textbf, \\bf, \\v)"},
    {Tag::digits, "digits", "digits do not count in the key"},
    {Tag::non_ascii, "non-ascii", "bytes outside ASCII do not count in the key"},
    {Tag::tail_letters, "tail-letters", "letters of the page (vii, \"see ...\") join the key"},
    {Tag::two_spellings, "two-spellings", "one heading written two ways, which print as two headings"},
    {Tag::duplicate, "duplicate", "the same entry twice, which prints twice"},
    {Tag::after_ctrl_z, "after-ctrl-z", "text after a Ctrl-Z, which ends the index"},
    {Tag::over_limit, "over-limit", "records past the 900th, which the sorter leaves out"},
};

constexpr bool rows_follow_tag_order() {
    int i = 0;
    for (const TagRow& row : CHECK_TAGS) {
        // cppcheck-suppress useStlAlgorithm ; the algorithms are constexpr only from C++20
        if (static_cast<int>(row.tag) != i++) {
            return false;
        }
    }
    return i == static_cast<int>(Tag::over_limit) + 1;
}
static_assert(rows_follow_tag_order(), "CHECK_TAGS has a row for each tag, in the order of Tag");

// The row of the tag `name`, or nullptr when there is none.
const TagRow* tag_named(std::string_view name);

// The row of `tag`.
inline const TagRow& row_of(Tag tag) { return CHECK_TAGS[static_cast<int>(tag)]; }

// One warning about an index file.
struct CheckFinding {
    long line;  // 1-based line of the file where the record starts
    Tag tag;
    std::string message;  // one line of at most MAX_MESSAGE_LENGTH characters
    // The headings it is about, as they stand between the marks: the entry's
    // own, then another whose cause or spelling it names; none for a finding
    // about the file, or about a line that is no entry.
    std::vector<std::string> headings;
};

// The longest message a finding has.
constexpr std::size_t MAX_MESSAGE_LENGTH = 100;

// One entry as masth.sor will hold it.
struct PreviewEntry {
    long line;
    std::string_view heading;  // as it stands between the marks, in IndexCheck::text
    std::string_view tail;     // the page, as it stands, in IndexCheck::text
    bool must_move;            // one of the fewest entries whose moving puts the index in a reader's order
};

// What checking one index file came to.
struct IndexCheck {
    std::unique_ptr<const std::string> text;  // the text read, which the entries of `order` are in
    std::vector<CheckFinding> findings;       // in line order, and by tag on one line
    std::vector<PreviewEntry> order;          // the entries in masth.sor's order, when asked for
    int records = 0;                          // records the sorter takes (at most MAX_RECORDS)
    bool read_error = false;                  // a read error ended the reading early
};

// Reads `input` as the sorter reads masth.ind, and a little further, and
// finds what will surprise its author. Each heading that prints away from
// where a reader looks for it is named once, with one cause: the entries
// named are the fewest whose moving would put the index in a reader's order.
// Lists the entries in `order` only when `list_order` asks for them. Uses
// static storage: one check at a time.
IndexCheck check_index(std::FILE* input, bool list_order = false);

// What the author has chosen not to see again: tags to ignore, and headings
// accepted as they are. A finding about an accepted heading is not reported.
struct ReportFilter {
    std::vector<Tag> ignored;
    std::vector<std::string> accepted;  // headings as they stand between the marks
};

// Whether `finding` is reported under `filter`.
bool is_reported(const CheckFinding& finding, const ReportFilter& filter);

// The findings reported, one line each: "FILE:LINE: warning: MESSAGE [TAG]\n".
std::string findings_report(const std::string& file_name, const IndexCheck& check, const ReportFilter& filter);

// "FILE: R records, W warnings (N TAG, ...), A accepted, I ignored\n", each
// count past the warnings only when it is not 0.
std::string summary_line(const std::string& file_name, const IndexCheck& check, const ReportFilter& filter);

// The entries as the index will print them, one line each:
// "FILE:LINE: note: HEADING, PAGE [TAG]\n", a sub-heading indented by two
// spaces for each heading above it and shown without them, the tags those
// of the warnings reported on that line.
std::string order_listing(const std::string& file_name, const IndexCheck& check, const ReportFilter& filter);
