/*
 * Turns the results of an index check into printed text and into accept-list updates. The three
 * writers share one static buffer: each points it at its stream with start(), appends through
 * put() or directly, and ends with flush(), so nothing is left over for the next writer. Tag
 * endings are built at compile time and copied into lines as they stand. The two accept functions
 * print nothing: one marks the list lines that accepted findings rest on, the other gathers
 * headings of findings, sorts them to decide which can be listed for every tag, then sorts them
 * back and adds the lines.
 */
#include "check_report.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "index_format.hpp"

namespace {

// The report's lines on their way to the stream, gathered so that the
// stream gets a few large writes rather than a few small ones per line.
struct ReportBuffer {
    char bytes[4096];
    std::size_t used;
    std::FILE* out;
};
// Shared by all the writers here and not locked, so two reports cannot be written at the same time
// from different threads.
ReportBuffer buffer;

void flush() {
    if (buffer.used > 0) {
        std::fwrite(buffer.bytes, 1, buffer.used, buffer.out);
        buffer.used = 0;
    }
}

// Drops whatever the buffer holds rather than writing it, so the writer before must have flushed.
void start(std::FILE* out) {
    buffer.out = out;
    buffer.used = 0;
}

void put(std::FILE* out, std::string_view text) {
    // Text gathered for another stream goes out to that stream before the buffer changes hands.
    if (out != buffer.out) {
        flush();
        buffer.out = out;
    }
    if (text.size() > sizeof buffer.bytes - buffer.used) {
        flush();
        // Text larger than the whole buffer goes straight to the stream. The flush just above has
        // already sent what came earlier, so the order holds.
        if (text.size() > sizeof buffer.bytes) {
            std::fwrite(text.data(), 1, text.size(), out);
            return;
        }
    }
    std::memcpy(buffer.bytes + buffer.used, text.data(), text.size());
    buffer.used += text.size();
}

// The tags' names, each with its " [" and "]", as a finding's line ends in
// them; made once, so that no line counts a name's characters.
constexpr std::size_t TAG_NAME_ROOM = 32;
// The text has no terminating null; `size` gives its end. The 3 is for the space and the two
// brackets, so a name of 5 characters makes a size of 8.
struct TagEnding {
    char text[TAG_NAME_ROOM + 3];
    std::size_t size;
};
struct TagEndings {
    TagEnding of[TAG_COUNT];
};
constexpr TagEndings make_tag_endings() {
    // The braces are needed: before C++20 a constexpr function may not declare a variable without
    // initializing it.
    TagEndings endings{};
    for (int i = 0; i < TAG_COUNT; ++i) {
        // Placed by the tag's own value, not by its row, so the rows of CHECK_TAGS may stand in
        // another order than the enum while lookups by tag still work.
        TagEnding& ending = endings.of[static_cast<int>(CHECK_TAGS[i].tag)];
        const char* const name = CHECK_TAGS[i].name;
        std::size_t size = 0;
        ending.text[size++] = ' ';
        ending.text[size++] = '[';
        for (std::size_t at = 0; name[at] != '\0'; ++at) {
            ending.text[size++] = name[at];
        }
        ending.text[size++] = ']';
        ending.size = size;
    }
    return endings;
}
constexpr TagEndings TAG_ENDINGS = make_tag_endings();

constexpr bool tag_names_fit() {
    // A loop, since std::all_of is not constexpr before C++20.
    // cppcheck-suppress useStlAlgorithm
    for (const TagRow& row : CHECK_TAGS) {
        std::size_t size = 0;
        while (row.name[size] != '\0') {
            ++size;
        }
        if (size > TAG_NAME_ROOM) {
            return false;
        }
    }
    return true;
}
static_assert(tag_names_fit(), "every tag's name fits in TAG_NAME_ROOM");

// The digits of `number` at `to`; returns where they end.
char* put_digits(char* to, std::size_t number) {
    // Filled from the back, since the remainders give the last digit first: 120 puts '0', '2' and
    // '1' at places 23, 22 and 21, then three bytes are copied. A 64-bit number has at most 20
    // digits, so 24 is enough; the caller needs as much room at `to`.
    char text[24];
    std::size_t at = sizeof text;
    // The test comes last so that 0 still yields one digit.
    do {
        text[--at] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    std::memcpy(to, text + at, sizeof text - at);
    return to + (sizeof text - at);
}

void put_number(std::FILE* out, std::size_t number) {
    char text[24];
    put(out, std::string_view(text, static_cast<std::size_t>(put_digits(text, number) - text)));
}

void put_location(std::FILE* out, std::string_view file_name, long line) {
    // By hand: a report has a line for each of hundreds of findings or
    // entries, and printf's parsing of its format would cost more than all
    // the rest of such a line.
    put(out, file_name);
    put(out, ":");
    // A negative line prints as 0; cast as it is, it would wrap round to a huge number.
    put_number(out, line < 0 ? 0 : static_cast<std::size_t>(line));
    put(out, ": ");
}

void put_tag(std::FILE* out, Tag tag) {
    const TagEnding& ending = TAG_ENDINGS.of[static_cast<int>(tag)];
    put(out, std::string_view(ending.text, ending.size));
}

void put_counted(std::FILE* out, std::size_t count, const char* one, const char* many) {
    put_number(out, count);
    put(out, " ");
    // Zero takes the plural form, as in "0 warnings".
    put(out, count == 1 ? one : many);
}

// The parts of a heading, split at each sub-heading mark from left to
// right.
struct HeadingParts {
    // The parts point into the heading's own text, which must outlive them. Since k marks make k +
    // 1 parts, this is room enough for a heading of up to LINE_CHUNK characters with marks of at
    // least three; add() does not check.
    const char* starts[LINE_CHUNK / 3 + 1];
    std::size_t sizes[LINE_CHUNK / 3 + 1];
    int count;

    std::string_view part(int i) const { return std::string_view(starts[i], sizes[i]); }
    void add(std::string_view part) {
        starts[count] = part.data();
        sizes[count++] = part.size();
    }
};

// Yields at least one part: an empty heading gives one empty part, and a mark at the very end
// gives an empty last part. write_order relies on this when it takes part count - 1.
void split_parts(std::string_view heading, HeadingParts& split) {
    split.count = 0;
    for (;;) {
        const std::size_t mark = heading.find(SUB_HEADING_MARK);
        if (mark == std::string_view::npos) {
            split.add(heading);
            return;
        }
        std::string_view part = heading;
        part.remove_suffix(heading.size() - mark);
        split.add(part);
        heading.remove_prefix(mark + SUB_HEADING_MARK.size());
    }
}

void put_indent(std::FILE* out, int level) {
    for (int i = 0; i < level; ++i) {
        put(out, "  ");
    }
}

}  // namespace

void write_findings(std::FILE* out, std::string_view file_name, const IndexCheck& check, const ReportFilter& filter) {
    // A line, but for its file's name: by hand, straight into the buffer.
    constexpr std::string_view WARNING = ": warning: ";
    // In order: the colon, the digits, the warning text, the message, the tag ending and the
    // newline. Whatever is added to the line below must be added here too, as the copies
    // themselves check no bounds.
    constexpr std::size_t LINE_ROOM = 1 + 24 + WARNING.size() + MAX_MESSAGE_LENGTH + TAG_NAME_ROOM + 3 + 1;
    static_assert(LINE_ROOM <= sizeof buffer.bytes, "a finding's line fits in the report's buffer");
    start(out);
    for (int i = 0; i < check.finding_count; ++i) {
        const CheckFinding& finding = check.findings[i];
        if (!is_reported(finding, filter)) {
            continue;
        }
        put(out, file_name);
        // The file name may have any length, so it went through put(); from here on the rest of
        // the line has a known bound, and one test covers all of it.
        if (sizeof buffer.bytes - buffer.used < LINE_ROOM) {
            flush();
        }
        char* to = buffer.bytes + buffer.used;
        *to++ = ':';
        to = put_digits(to, finding.line < 0 ? 0 : static_cast<std::size_t>(finding.line));
        std::memcpy(to, WARNING.data(), WARNING.size());
        to += WARNING.size();
        const std::string_view message = check.message_of(finding);
        std::memcpy(to, message.data(), message.size());
        to += message.size();
        const TagEnding& ending = TAG_ENDINGS.of[static_cast<int>(finding.tag)];
        std::memcpy(to, ending.text, ending.size);
        to += ending.size;
        *to++ = '\n';
        buffer.used = static_cast<std::size_t>(to - buffer.bytes);
    }
    flush();
}

void write_summary(std::FILE* out, std::string_view file_name, const IndexCheck& check, const ReportFilter& filter) {
    std::size_t per_tag[TAG_COUNT] = {};
    std::size_t warnings = 0;
    std::size_t ignored = 0;
    std::size_t accepted = 0;
    for (int i = 0; i < check.finding_count; ++i) {
        const CheckFinding& finding = check.findings[i];
        // Each finding falls into exactly one of three counts: reported, else ignored by its tag,
        // else accepted.
        if (is_reported(finding, filter)) {
            ++warnings;
            ++per_tag[static_cast<int>(finding.tag)];
        } else if (is_ignored(filter, finding.tag)) {
            ++ignored;
        } else {
            ++accepted;
        }
    }
    start(out);
    put(out, file_name);
    put(out, ": ");
    put_counted(out, static_cast<std::size_t>(check.records), "record", "records");
    put(out, ", ");
    put_counted(out, warnings, "warning", "warnings");
    if (warnings > 0) {
        // The first tag opens the bracket and later ones follow a comma, as in "3 warnings (2 x, 1
        // y)". Tags come in the order of CHECK_TAGS, and those with no warning are left out.
        const char* separator = " (";
        for (const TagRow& row : CHECK_TAGS) {
            const std::size_t count = per_tag[static_cast<int>(row.tag)];
            if (count > 0) {
                put(out, separator);
                put_counted(out, count, row.name, row.name);
                separator = ", ";
            }
        }
        put(out, ")");
    }
    if (accepted > 0) {
        put(out, ", ");
        put_counted(out, accepted, "accepted", "accepted");
    }
    if (ignored > 0) {
        put(out, ", ");
        put_counted(out, ignored, "ignored", "ignored");
    }
    put(out, "\n");
    flush();
}

void write_order(std::FILE* out, std::string_view file_name, const IndexCheck& check, const ReportFilter& filter) {
    start(out);
    // Static to keep these large arrays off the stack. They hold the last call's parts, which is
    // why the count of `above` is reset before the loop.
    static HeadingParts split[2];
    HeadingParts* above = &split[0];
    HeadingParts* now = &split[1];
    above->count = 0;
    for (int place = 0; place < check.entry_count; ++place) {
        const int index = check.sorter_order[place];
        const long line = check.line_number_of(index);
        const EntryParts entry = entry_parts(check.line_of(index));
        split_parts(entry.heading, *now);
        const HeadingParts& parts = *now;
        // A heading prints each part on a line of its own, each under the
        // one before, and only the parts that differ from the entry above.
        int same = 0;
        while (same < parts.count && same < above->count && parts.part(same) == above->part(same)) {
            ++same;
        }
        // Stops before the last part, which is printed below even when it equals the one above,
        // because it carries the tail and the tags. After an entry with parts A, X, an entry A, B,
        // C has `same` at 1: B gets a line here and C the entry's line. After A, B, D it gets only
        // the line for C.
        for (int level = same; level + 1 < parts.count; ++level) {
            put_location(out, file_name, line);
            put(out, "note: ");
            put_indent(out, level);
            put(out, parts.part(level));
            put(out, "\n");
        }
        const std::string_view last = parts.part(parts.count - 1);
        put_location(out, file_name, line);
        put(out, "note: ");
        put_indent(out, parts.count - 1);
        put(out, last);
        if (!entry.tail.empty()) {
            // With an empty last part there is nothing to set apart, so the tail stands without a
            // comma.
            put(out, last.empty() ? "" : ", ");
            put(out, entry.tail);
        }
        // The tags of the findings reported on its line, each once.
        const CheckFinding* const end = check.findings + check.finding_count;
        // The binary search needs the findings sorted by line; the loop below then walks the run
        // that shares this line.
        const CheckFinding* first = std::lower_bound(
            check.findings, end, line, [](const CheckFinding& f, long wanted) { return f.line < wanted; });
        for (const CheckFinding* finding = first; finding != end && finding->line == line; ++finding) {
            bool earlier = false;
            for (const CheckFinding* before = first; before != finding && !earlier; ++before) {
                // Only a reported finding counts as earlier: an accepted one with the same tag
                // must not hide the tag of a reported one after it.
                earlier = before->tag == finding->tag && is_reported(*before, filter);
            }
            if (is_reported(*finding, filter) && !earlier) {
                put_tag(out, finding->tag);
            }
        }
        put(out, "\n");
        // The parts just printed become those to compare with, and the older set is overwritten
        // next time round.
        std::swap(above, now);
    }
    flush();
}

void note_accepted_findings(AcceptList& list, const IndexCheck& check) {
    if (list.accept_count == 0) {
        return;
    }
    for (int i = 0; i < check.finding_count; ++i) {
        const CheckFinding& finding = check.findings[i];
        if (finding.accepted) {
            // A finding may be accepted by several headings, so the lines for each of them are
            // marked.
            for_each_accepting_heading(
                check, finding, [&](std::string_view heading) { mark_accepting_lines(list, heading, finding.tag); });
        }
    }
}

namespace {

// One heading of one finding, for choosing the lines --write-accept adds.
struct HeadingOfFinding {
    std::string_view heading;
    int finding;
    int order;     // among the headings of its finding
    bool written;  // a heading the finding is about, which a line names; not one it merely accepts by
    bool whole;    // every finding about the heading is taken by the list written
};

}  // namespace

// Returns false when memory runs out or a line cannot be added; lines added before that stay in
// `lines`.
bool add_accept_lines(NewAcceptLines& lines, const IndexCheck& check, const ReportFilter& filter,
                      const AcceptList& list, int own_list) {
    // Every heading of every finding, at most a few per finding.
    std::size_t room = static_cast<std::size_t>(check.finding_count) + 16;
    std::size_t count = 0;
    auto* pairs = static_cast<HeadingOfFinding*>(std::malloc(room * sizeof(HeadingOfFinding)));
    bool enough = pairs != nullptr;
    for (int i = 0; i < check.finding_count && enough; ++i) {
        int order = 0;
        const std::size_t headings_before = count;
        for_each_accepting_heading(check, check.findings[i], [&](std::string_view heading) {
            // The walk over the headings cannot be stopped from in here, so after a failure the
            // remaining calls do nothing.
            if (!enough) {
                return;
            }
            if (count == room) {
                room *= 2;
                // A failed realloc leaves the old block valid, so `pairs` is kept as it is and
                // freed below.
                void* grown = std::realloc(pairs, room * sizeof(HeadingOfFinding));
                if (grown == nullptr) {
                    enough = false;
                    return;
                }
                pairs = static_cast<HeadingOfFinding*>(grown);
            }
            pairs[count++] = HeadingOfFinding{as_listed(heading), i, order++, true, false};
        });
        // For a finding with another text, the last heading is one it merely accepts by. The test
        // on the count keeps a finding without headings from changing the pair of the finding
        // before it.
        if (enough && check.findings[i].other_text != nullptr && count > headings_before) {
            pairs[count - 1].written = false;
        }
    }
    if (!enough) {
        std::free(pairs);
        return false;
    }
    // A heading is listed alone where the list will take all its findings.
    std::sort(pairs, pairs + count, [](const HeadingOfFinding& x, const HeadingOfFinding& y) {
        const int by_heading = x.heading.compare(y.heading);
        return by_heading != 0 ? by_heading < 0 : x.finding != y.finding ? x.finding < y.finding : x.order < y.order;
    });
    for (std::size_t first = 0; first < count;) {
        std::size_t end = first;
        bool whole = reads_back_whole(pairs[first].heading);
        for (; end < count && pairs[end].heading == pairs[first].heading; ++end) {
            const CheckFinding& finding = check.findings[pairs[end].finding];
            // A finding counts as taken if it is reported, and so up for listing now, or if a line
            // of the list already accepts it. With one reported finding and one that is ignored
            // and has no such line, the heading is not whole, and its line names the tag so as not
            // to take in the ignored one.
            whole = whole && (is_reported(finding, filter) ||
                              accepting_line(list, pairs[end].heading, finding.tag, own_list) != nullptr);
        }
        for (std::size_t at = first; at < end; ++at) {
            pairs[at].whole = whole;
        }
        first = end;
    }
    // Back to the order of the findings, so that new lines are added in that order and not by
    // heading.
    std::sort(pairs, pairs + count, [](const HeadingOfFinding& x, const HeadingOfFinding& y) {
        return x.finding != y.finding ? x.finding < y.finding : x.order < y.order;
    });
    for (std::size_t i = 0; i < count && enough; ++i) {
        const CheckFinding& finding = check.findings[pairs[i].finding];
        const int tag = pairs[i].whole ? EVERY_TAG : static_cast<int>(finding.tag);
        if (pairs[i].written && is_reported(finding, filter) && can_be_listed(pairs[i].heading, tag)) {
            enough = add_new_line(lines, pairs[i].heading, tag);
        }
    }
    std::free(pairs);
    return enough;
}
