/*
 * Keeps accept lists in memory, finds the lines that accept a finding, and writes a list back.
 * Each list's bytes stay in one block, and the text and heading of its lines are views into that
 * block, so they are good only until release_accept_lists. A completed read rebuilds by_heading,
 * line numbers sorted by heading, which lookups search by halves. Marking sets `matched`, which
 * the notes and the rewritten list depend on, so it has to come before both. New lines gather in a
 * separate NewAcceptLines and meet the old ones only in the written file.
 */
#include "accept_list.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A CR is not a blank here: read_accept_stream takes one off a line's end itself.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The line `text` as an accept line: its heading and tag.
void parse(AcceptLine& line) {
    // Blanks at the end go first, so a line of blanks alone counts as empty and "Foo [TAG]" is
    // still seen to end in ']' when blanks follow it.
    const std::string_view text = as_listed(line.text);
    // Only a '#' in the first column makes a comment: blanks at the start are kept, so " #x" is a
    // heading.
    line.accepts = !text.empty() && text[0] != '#';
    line.heading = text;
    // This reading, the whole text for every tag, is what stands unless a known tag is found
    // below.
    line.tag = EVERY_TAG;
    if (!line.accepts || text.back() != ']') {
        return;
    }
    // The last '[' is the one that counts, so brackets earlier in the heading remain part of it:
    // "a [b] [TAG]" is cut at 6, not at 2.
    const std::size_t open = text.rfind('[');
    if (open == std::string_view::npos) {
        return;
    }
    // The tag's name is between the brackets, the heading before them.
    std::string_view name = text;
    // For "Foo [TAG]" `open` is 4: the name loses 5 characters in front and the ']' behind, and
    // the heading loses 9 - 4 = 5, which leaves "Foo " to be trimmed.
    name.remove_prefix(open + 1);
    name.remove_suffix(1);
    std::string_view heading = text;
    heading.remove_suffix(text.size() - open);
    const TagRow* row = tag_named(name);
    // A name that is no tag leaves the line as set above, so "Foo [bar]" is a heading with
    // brackets of its own.
    if (row != nullptr) {
        line.heading = as_listed(heading);
        line.tag = static_cast<int>(row->tag);
    }
}

bool add_line(AcceptList& list, std::string_view text, long number) {
    if (list.line_count == list.line_room) {
        // Room goes 64, 128, 256 and so on. When realloc fails the old array is untouched and
        // still belongs to the list.
        const std::size_t room = list.line_room == 0 ? 64 : 2 * list.line_room;
        void* grown = std::realloc(list.lines, room * sizeof(AcceptLine));
        if (grown == nullptr) {
            return false;
        }
        list.lines = static_cast<AcceptLine*>(grown);
        list.line_room = room;
    }
    AcceptLine& line = list.lines[list.line_count++];
    // The list's number is list_count - 1, so the caller must have counted the list before it adds
    // lines.
    line = AcceptLine{text, {}, EVERY_TAG, number, list.list_count - 1, false, false};
    parse(line);
    return true;
}

// The accept lines in the order of their headings, for lookups.
bool index_headings(AcceptList& list) {
    std::free(list.by_heading);
    // One element more than needed, so that a list without lines does not ask for zero bytes, for
    // which malloc may return null as if memory had run out.
    list.by_heading = static_cast<std::size_t*>(std::malloc((list.line_count + 1) * sizeof(std::size_t)));
    if (list.by_heading == nullptr) {
        return false;
    }
    list.accept_count = 0;
    for (std::size_t i = 0; i < list.line_count; ++i) {
        if (list.lines[i].accepts) {
            list.by_heading[list.accept_count++] = i;
        }
    }
    const AcceptLine* const lines = list.lines;
    std::sort(list.by_heading, list.by_heading + list.accept_count, [lines](std::size_t a, std::size_t b) {
        const int order = lines[a].heading.compare(lines[b].heading);
        // std::sort does not keep the order of equals, so the line number decides between equal
        // headings. accepting_line relies on this to return the line that was read first.
        return order != 0 ? order < 0 : a < b;
    });
    return true;
}

// The accept lines of `heading`, as [first, last) of by_heading.
struct HeadingLines {
    // Both point into by_heading, which the next index_headings frees, so a range must not be held
    // across a read. The two are equal when no line has the heading.
    const std::size_t* first;
    const std::size_t* last;
};

HeadingLines lines_of(const AcceptList& list, std::string_view heading) {
    // The heading asked for is trimmed just as the lines were, or one with a blank at its end
    // would match nothing.
    const std::string_view listed = as_listed(heading);
    const AcceptLine* const lines = list.lines;
    const std::size_t* const end = list.by_heading + list.accept_count;
    const std::size_t* first =
        std::lower_bound(static_cast<const std::size_t*>(list.by_heading), end, listed,
                         [lines](std::size_t at, std::string_view h) { return lines[at].heading < h; });
    const std::size_t* last = first;
    while (last != end && lines[*last].heading == listed) {
        ++last;
    }
    return {first, last};
}

// Looks at the tag alone; the callers have already matched the heading through lines_of.
bool takes(const AcceptLine& line, Tag tag) { return line.tag == EVERY_TAG || line.tag == static_cast<int>(tag); }

}  // namespace

std::string_view as_listed(std::string_view heading) {
    while (!heading.empty() && is_blank(heading.back())) {
        heading.remove_suffix(1);
    }
    return heading;
}

AcceptListReading read_accept_list(const char* name, AcceptList& list, bool missing_is_empty) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        // Only ENOENT passes for an empty list; a file that is there but may not be opened is
        // still an error. The null stream makes the list take a number and a name like any other.
        return missing_is_empty && errno == ENOENT ? read_accept_stream(name, nullptr, list)
                                                   : AcceptListReading::cannot_open;
    }
    const AcceptListReading reading = read_accept_stream(name, file, list);
    std::fclose(file);
    return reading;
}

AcceptListReading read_accept_stream(const char* name, std::FILE* input, AcceptList& list) {
    if (list.list_count == MAX_ACCEPT_LISTS) {
        return AcceptListReading::too_many;
    }
    // Taken at full size before anything is read: the lines are views into this block, so it must
    // not be moved to grow.
    char* bytes = static_cast<char*>(std::malloc(ACCEPT_LIST_LIMIT + 1));
    if (bytes == nullptr) {
        return AcceptListReading::no_memory;
    }
    std::size_t size = 0;
    if (input != nullptr) {
        // One byte more than the limit tells a list that is too long.
        size = std::fread(bytes, 1, ACCEPT_LIST_LIMIT + 1, input);
        if (std::ferror(input) != 0 || size > ACCEPT_LIST_LIMIT) {
            std::free(bytes);
            return size > ACCEPT_LIST_LIMIT ? AcceptListReading::too_large : AcceptListReading::read_error;
        }
    }
    // From here on the list owns `bytes`. The later returns for lack of memory do not free it, and
    // release_accept_lists does.
    list.names[list.list_count] = name;
    list.bytes[list.list_count] = bytes;
    ++list.list_count;
    long number = 1;
    // With "a\r\nb" the first line ends at 2 and is kept up to 1, the next starts at 3 and runs to
    // the size, 4. A newline at the very end starts no further line.
    for (std::size_t start = 0; start < size; ++number) {
        const void* newline = std::memchr(bytes + start, '\n', size - start);
        const std::size_t end =
            newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - bytes) : size;
        // Without `end > start`, an empty line would look at the byte before its own start, which
        // for the first line lies outside the block.
        const std::size_t kept = end > start && bytes[end - 1] == '\r' ? end - 1 : end;
        if (!add_line(list, std::string_view(bytes + start, kept - start), number)) {
            return AcceptListReading::no_memory;
        }
        start = end + 1;
    }
    return index_headings(list) ? AcceptListReading::read : AcceptListReading::no_memory;
}

void release_accept_lists(AcceptList& list) {
    for (int i = 0; i < list.list_count; ++i) {
        std::free(list.bytes[i]);
    }
    std::free(list.lines);
    std::free(list.by_heading);
    // Zeroed again, so the list can be read into anew and a second release does nothing.
    list = AcceptList{};
}

const AcceptLine* accepting_line(const AcceptList& list, std::string_view heading, Tag tag, int only) {
    const HeadingLines found = lines_of(list, heading);
    for (const std::size_t* at = found.first; at != found.last; ++at) {
        if (takes(list.lines[*at], tag) && (only == ANY_LIST || list.lines[*at].list == only)) {
            return &list.lines[*at];
        }
    }
    return nullptr;
}

bool accepts_placement(const AcceptList& list, std::string_view heading) {
    const HeadingLines found = lines_of(list, heading);
    for (const std::size_t* at = found.first; at != found.last; ++at) {
        const int tag = list.lines[*at].tag;
        // EVERY_TAG is -1 and no Tag, so it is ruled out before the cast.
        if (tag == EVERY_TAG || is_placement(static_cast<Tag>(tag))) {
            return true;
        }
    }
    return false;
}

void mark_accepting_lines(AcceptList& list, std::string_view heading, Tag tag) {
    const HeadingLines found = lines_of(list, heading);
    for (const std::size_t* at = found.first; at != found.last; ++at) {
        AcceptLine& line = list.lines[*at];
        // A mark once set stays through later findings. Every line that takes the finding is
        // marked, so a bare line and a tag line of one heading both count as used.
        line.matched = line.matched || takes(line, tag);
    }
}

void write_unmatched_notes(std::FILE* out, const AcceptList& list) {
    for (std::size_t i = 0; i < list.line_count; ++i) {
        const AcceptLine& line = list.lines[i];
        if (line.accepts && !line.matched) {
            std::fprintf(out, "%s:%ld: note: accepts nothing\n", list.names[line.list], line.line);
        }
    }
}

bool add_new_line(NewAcceptLines& lines, std::string_view heading, int tag) {
    if (lines.line_count == lines.line_room) {
        const std::size_t room = lines.line_room == 0 ? 64 : 2 * lines.line_room;
        void* grown = std::realloc(lines.lines, room * sizeof(NewAcceptLines::Line));
        if (grown == nullptr) {
            return false;
        }
        lines.lines = static_cast<NewAcceptLines::Line*>(grown);
        lines.line_room = room;
    }
    // Written as a subtraction, which cannot wrap because byte_count never exceeds byte_room.
    if (heading.size() > lines.byte_room - lines.byte_count) {
        std::size_t room = lines.byte_room == 0 ? 4096 : 2 * lines.byte_room;
        // With 4000 of 4096 bytes used, a heading of 5000 does not fit in 8192 either (4192 left),
        // so the room becomes 16384.
        while (heading.size() > room - lines.byte_count) {
            room *= 2;
        }
        void* grown = std::realloc(lines.bytes, room);
        if (grown == nullptr) {
            return false;
        }
        lines.bytes = static_cast<char*>(grown);
        lines.byte_room = room;
    }
    // An empty heading may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!heading.empty()) {
        std::memcpy(lines.bytes + lines.byte_count, heading.data(), heading.size());
    }
    // The heading is noted as an offset, not a pointer, as a later realloc may move `bytes`.
    lines.lines[lines.line_count++] = NewAcceptLines::Line{lines.byte_count, heading.size(), tag};
    lines.byte_count += heading.size();
    return true;
}

bool can_be_listed(std::string_view heading, int tag) {
    const std::string_view listed = as_listed(heading);
    if (!listed.empty() && listed[0] == '#') {
        return false;
    }
    // An empty heading with a tag is written as "[TAG]", which parse reads back as that tag for
    // the empty heading.
    return tag != EVERY_TAG || !listed.empty();
}

bool reads_back_whole(std::string_view heading) {
    // Runs the reader's own parse on the heading, so the answer cannot drift from how the list
    // will be read.
    AcceptLine line{heading, {}, EVERY_TAG, 0, 0, false, false};
    parse(line);
    return line.accepts && line.tag == EVERY_TAG && line.heading == as_listed(heading);
}

namespace {

std::string_view heading_of(const NewAcceptLines& lines, const NewAcceptLines::Line& line) {
    return std::string_view(lines.bytes + line.at, line.size);
}

}  // namespace

bool write_accept_list(std::FILE* out, const AcceptList& existing, int list, const NewAcceptLines& added) {
    for (std::size_t i = 0; i < existing.line_count; ++i) {
        const AcceptLine& line = existing.lines[i];
        // Only accept lines that matched nothing are dropped, and only from this list; lines of
        // other lists are passed over.
        if (line.list == list && (!line.accepts || line.matched)) {
            std::fwrite(line.text.data(), 1, line.text.size(), out);
            std::fputc('\n', out);
        }
    }
    // Each new line once, in its first place; a heading's tag lines only
    // where no line of the heading alone is written.
    std::size_t* order = static_cast<std::size_t*>(std::calloc(added.line_count + 1, sizeof(std::size_t)));
    bool* skipped = static_cast<bool*>(std::calloc(added.line_count + 1, sizeof(bool)));
    // The kept lines are already in `out` by now, so on false the caller has to throw the output
    // away.
    if (order == nullptr || skipped == nullptr) {
        std::free(order);
        std::free(skipped);
        return false;
    }
    for (std::size_t i = 0; i < added.line_count; ++i) {
        order[i] = i;
    }
    // Sorts positions, not lines, to bring equal headings together while `added` keeps its own
    // order for the writing.
    std::sort(order, order + added.line_count, [&added](std::size_t a, std::size_t b) {
        const int by_heading = heading_of(added, added.lines[a]).compare(heading_of(added, added.lines[b]));
        return by_heading != 0 ? by_heading < 0 : a < b;
    });
    for (std::size_t first = 0; first < added.line_count;) {
        std::size_t end = first;
        bool bare = false;
        const std::string_view heading = heading_of(added, added.lines[order[first]]);
        // The whole group is read before any of its lines is judged, since the bare line may come
        // after the tag lines it makes needless.
        while (end < added.line_count && heading_of(added, added.lines[order[end]]) == heading) {
            bare = bare || added.lines[order[end]].tag == EVERY_TAG;
            ++end;
        }
        for (std::size_t at = first; at < end; ++at) {
            const NewAcceptLines::Line& line = added.lines[order[at]];
            const bool same_as_earlier = at > first && added.lines[order[at - 1]].tag == line.tag;
            skipped[order[at]] = same_as_earlier || (bare && line.tag != EVERY_TAG);
        }
        first = end;
    }
    // Back in the order of `added`: `skipped` is indexed by a line's place there, not by its place
    // in `order`.
    for (std::size_t i = 0; i < added.line_count; ++i) {
        const NewAcceptLines::Line& line = added.lines[i];
        if (skipped[i]) {
            continue;
        }
        const std::string_view heading = heading_of(added, line);
        std::fwrite(heading.data(), 1, heading.size(), out);
        if (line.tag != EVERY_TAG) {
            std::fprintf(out, "%s[%s]", heading.empty() ? "" : " ", row_of(static_cast<Tag>(line.tag)).name);
        }
        std::fputc('\n', out);
    }
    std::free(order);
    std::free(skipped);
    return true;
}

void release_new_lines(NewAcceptLines& lines) {
    std::free(lines.bytes);
    std::free(lines.lines);
    lines = NewAcceptLines{};
}
