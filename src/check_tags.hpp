#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "index_record.hpp"

// The kinds of finding of tavelix-index-check, in one table that the checks,
// the report and --help share.

// The kinds of finding. CHECK_TAGS describes each, in this order, which is
// also the order of findings on one line, of --help and of the summary.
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
    // of these that holds is its cause.
    five_letters,
    digits,
    non_ascii,
    control_word,
    tail_letters,
    sub_entry,
    shared_key,
    // Where it prints against a reader's order as a matter of style.
    heading_order,
    two_spellings,
    duplicate,
    after_ctrl_z,
    over_limit,
};

// What a kind of finding is about.
enum class TagClass {
    file,       // the file as a whole, or what lies past its records: no heading
    record,     // a record that is no entry, or a line cut into records: no heading
    entry,      // an entry's own text: its heading
    placement,  // an entry printed away from where a reader looks, and the cause
    taste,      // an entry printed against a reader's order in a way an author may choose
};

// A tag's stable name, as reports show it, and what it means.
struct TagRow {
    Tag tag;
    TagClass kind;
    const char* name;
    const char* description;  // one line, for --help and the manual page
};

// A text made at compile time, so that a row can give a limit by its
// constant. N counts the terminator.
template <std::size_t N>
struct FixedText {
    char text[N];
};

template <std::size_t N>
constexpr FixedText<N> fixed(const char (&text)[N]) {
    FixedText<N> made{};
    for (std::size_t i = 0; i < N; ++i) {
        made.text[i] = text[i];
    }
    return made;
}

template <std::size_t A, std::size_t B>
constexpr FixedText<A + B - 1> operator+(const FixedText<A>& a, const FixedText<B>& b) {
    FixedText<A + B - 1> joined{};
    for (std::size_t i = 0; i + 1 < A; ++i) {
        joined.text[i] = a.text[i];
    }
    for (std::size_t i = 0; i < B; ++i) {
        joined.text[A - 1 + i] = b.text[i];
    }
    return joined;
}

constexpr std::size_t decimal_digits(unsigned long value) { return value < 10 ? 1 : 1 + decimal_digits(value / 10); }

// `VALUE` in decimal.
template <unsigned long VALUE>
constexpr FixedText<decimal_digits(VALUE) + 1> decimal() {
    FixedText<decimal_digits(VALUE) + 1> made{};
    unsigned long rest = VALUE;
    for (std::size_t i = decimal_digits(VALUE); i > 0; --i) {
        made.text[i - 1] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    return made;
}

inline constexpr auto SPLIT_LINE_TEXT =
    fixed("a line of more than ") + decimal<LINE_CHUNK>() + fixed(" characters, cut into several records");
inline constexpr auto SHARED_KEY_TEXT = fixed("its first ") + decimal<KEY_LETTERS>() +
                                        fixed(" letters are another heading's, so masth.ind's order mixes them");
inline constexpr auto OVER_LIMIT_TEXT =
    fixed("records past the ") + decimal<MAX_RECORDS>() + fixed("th, which the sorter leaves out");

// Every tag, in the order of Tag. Adding a tag is a name in Tag, a row here,
// its check, a test row and a line of the manual page.
inline constexpr TagRow CHECK_TAGS[] = {
    {Tag::utf_16, TagClass::file, "utf-16", "the file is in UTF-16, which the sorter reads byte by byte"},
    {Tag::byte_order_mark, TagClass::file, "byte-order-mark",
     "the file begins with a byte-order mark, so line 1 is no entry"},
    {Tag::cr_line_ends, TagClass::file, "cr-line-ends", "the lines end in CR alone, so the file reads as one line"},
    {Tag::split_line, TagClass::record, "split-line", SPLIT_LINE_TEXT.text},
    {Tag::not_an_entry, TagClass::record, "not-an-entry",
     "a line that does not begin with '!': counted, never printed"},
    {Tag::unclosed_heading, TagClass::entry, "unclosed-heading",
     "an entry without a closing '!': it prints with no page"},
    {Tag::empty_heading, TagClass::entry, "empty-heading", "an entry whose heading is empty (!!5)"},
    {Tag::extra_mark, TagClass::entry, "extra-mark", "a '!' after the closing mark: a '!' in the heading ended it"},
    {Tag::five_letters, TagClass::placement, "five-letters",
     "its key has exactly five letters, so it is blanked and sorts first"},
    {Tag::digits, TagClass::placement, "digits", "digits do not count in the key"},
    {Tag::non_ascii, TagClass::placement, "non-ascii",
     "letters outside ASCII (\xc5\x81, \xc3\xa9) do not count in the key"},
    {Tag::control_word, TagClass::placement, "control-word",
     "a command's letters count in the key (\\textbf, \\bf, \\v)"},
    {Tag::tail_letters, TagClass::placement, "tail-letters", "letters of the page (vii, \"see ...\") join the key"},
    {Tag::sub_entry, TagClass::placement, "sub-entry", "a sub-heading's letters join its heading's in the key"},
    {Tag::shared_key, TagClass::placement, "shared-key", SHARED_KEY_TEXT.text},
    {Tag::heading_order, TagClass::taste, "heading-order",
     "a heading after its own sub-entries, or they after a longer heading"},
    {Tag::two_spellings, TagClass::entry, "two-spellings", "one heading written two ways, which print as two headings"},
    {Tag::duplicate, TagClass::entry, "duplicate", "the same entry twice, which prints twice"},
    {Tag::after_ctrl_z, TagClass::file, "after-ctrl-z", "text after a Ctrl-Z, which ends the index"},
    {Tag::over_limit, TagClass::file, "over-limit", OVER_LIMIT_TEXT.text},
};

constexpr int TAG_COUNT = static_cast<int>(sizeof CHECK_TAGS / sizeof CHECK_TAGS[0]);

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

// The row of `tag`.
constexpr const TagRow& row_of(Tag tag) { return CHECK_TAGS[static_cast<int>(tag)]; }

// The row of the tag `name`, or nullptr when there is none.
const TagRow* tag_named(std::string_view name);

// Whether findings of `tag` say where an entry prints: a cause, or a matter
// of taste.
constexpr bool is_placement(Tag tag) {
    return row_of(tag).kind == TagClass::placement || row_of(tag).kind == TagClass::taste;
}

// Whether findings of `tag` are about a heading, and so can be accepted.
constexpr bool is_about_a_heading(Tag tag) {
    return row_of(tag).kind != TagClass::file && row_of(tag).kind != TagClass::record;
}

// The causes that hold for an entry: a bit for each placement tag.
using Causes = std::uint8_t;

// The first placement row: the causes are the rows of that class, which
// stand together.
constexpr int first_cause_row() {
    int i = 0;
    while (CHECK_TAGS[i].kind != TagClass::placement) {
        ++i;
    }
    return i;
}

constexpr bool causes_stand_together() {
    int i = first_cause_row();
    while (i < TAG_COUNT && CHECK_TAGS[i].kind == TagClass::placement) {
        ++i;
    }
    for (; i < TAG_COUNT; ++i) {
        // cppcheck-suppress useStlAlgorithm ; the algorithms are constexpr only from C++20
        if (CHECK_TAGS[i].kind == TagClass::placement) {
            return false;
        }
    }
    return true;
}
static_assert(causes_stand_together(), "the causes are one run of rows, in the order they are tried");

constexpr bool causes_fit() {
    int causes = 0;
    for (const TagRow& row : CHECK_TAGS) {
        // cppcheck-suppress useStlAlgorithm ; the algorithms are constexpr only from C++20
        causes += row.kind == TagClass::placement ? 1 : 0;
    }
    return causes <= 8;
}
static_assert(causes_fit(), "a bit for each cause fits in Causes");

// The bit of the cause `cause`, a placement tag.
constexpr Causes bit_of(Tag cause) { return static_cast<Causes>(1u << (static_cast<int>(cause) - first_cause_row())); }

// The first cause in `causes`, in the order of the rows; `otherwise` when
// there is none.
constexpr Tag first_cause(Causes causes, Tag otherwise) {
    for (int i = first_cause_row(); i < TAG_COUNT && CHECK_TAGS[i].kind == TagClass::placement; ++i) {
        // cppcheck-suppress useStlAlgorithm ; the algorithms are constexpr only from C++20
        if ((causes & bit_of(CHECK_TAGS[i].tag)) != 0) {
            return CHECK_TAGS[i].tag;
        }
    }
    return otherwise;
}
