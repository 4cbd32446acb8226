#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "check_tags.hpp"

// The accept lists of tavelix-index-check: files in which an author names,
// one a line, the headings whose findings they have seen and keep. A line
// is a heading as it stands between the marks in masth.ind, blanks at its
// end not counted: it accepts every finding about that heading. A line
// that ends in "[TAG]", TAG the name of a tag, accepts that tag's finding
// alone (any other brackets are part of the heading). Lines that begin with
// '#' are comments.

// The most of an accept list that is read.
constexpr std::size_t ACCEPT_LIST_LIMIT = std::size_t{1024} * 1024;

// The most accept lists one run reads.
constexpr int MAX_ACCEPT_LISTS = 16;

// The tag of a line that accepts every finding of its heading.
constexpr int EVERY_TAG = -1;

// One line of an accept list.
struct AcceptLine {
    std::string_view text;     // the line as it stands, without its line end
    std::string_view heading;  // what it accepts; for an accept line only
    int tag;                   // the Tag it accepts, as a number, or EVERY_TAG
    long line;                 // 1-based, in its list
    int list;                  // which of the lists read
    bool accepts;              // an accept line, not a comment or an empty line
    bool matched;              // it accepted some finding
};

// The accept lists of a run, and their lines. Its storage comes from the C
// library's allocator; release_accept_lists gives it back.
struct AcceptList {
    const char* names[MAX_ACCEPT_LISTS];
    char* bytes[MAX_ACCEPT_LISTS];
    int list_count;
    AcceptLine* lines;  // every line of every list, in order
    std::size_t line_count;
    std::size_t line_room;
    std::size_t* by_heading;  // the accept lines, in the order of their headings
    std::size_t accept_count;
};

// How reading an accept list went.
enum class AcceptListReading {
    read,
    cannot_open,  // errno says why
    read_error,
    too_large,  // more than ACCEPT_LIST_LIMIT bytes
    no_memory,
    too_many,  // more than MAX_ACCEPT_LISTS lists
};

// Reads the accept list `name` (kept as given: it must outlive `list`) and
// adds its lines to `list`, which starts zeroed. A file that is not there
// is an empty list where `missing_is_empty` says so.
AcceptListReading read_accept_list(const char* name, AcceptList& list, bool missing_is_empty = false);

// As read_accept_list, from the open stream `input`, which it leaves open.
AcceptListReading read_accept_stream(const char* name, std::FILE* input, AcceptList& list);

// Gives back the storage of `list` and empties it.
void release_accept_lists(AcceptList& list);

// The heading `heading` as a line names it: without the blanks at its end.
std::string_view as_listed(std::string_view heading);

// The first line of `list` that accepts the finding `tag` about `heading`,
// or nullptr; of list number `only` alone, unless that is ANY_LIST.
constexpr int ANY_LIST = -1;
const AcceptLine* accepting_line(const AcceptList& list, std::string_view heading, Tag tag, int only = ANY_LIST);

// Whether `list` accepts where the heading `heading` prints: by a line of
// the heading alone or with a placement tag.
bool accepts_placement(const AcceptList& list, std::string_view heading);

// Marks every line of `list` that accepts the finding `tag` about
// `heading`.
void mark_accepting_lines(AcceptList& list, std::string_view heading, Tag tag);

// One line "LIST:LINE: note: accepts nothing" on `out` for each accept
// line of `list` that accepted no finding.
void write_unmatched_notes(std::FILE* out, const AcceptList& list);

// The lines for an accept list that --write-accept adds: a heading, alone
// or with the tag of one finding. Storage from the C library's allocator.
struct NewAcceptLines {
    struct Line {
        std::size_t at;  // where its heading's copy starts in `bytes`
        std::size_t size;
        int tag;  // EVERY_TAG for a bare heading
    };
    char* bytes;
    std::size_t byte_count;
    std::size_t byte_room;
    Line* lines;
    std::size_t line_count;
    std::size_t line_room;
};

// Adds a line for `heading`, with the tag `tag` or EVERY_TAG; false when
// there is no memory for it.
bool add_new_line(NewAcceptLines& lines, std::string_view heading, int tag);

// Whether a line can name `heading` at all: one that begins with '#' is a
// comment, and an empty one names nothing unless a tag follows it.
bool can_be_listed(std::string_view heading, int tag);

// Whether the line `heading` alone reads back as that heading and every
// tag: not where it ends in a tag's name in brackets.
bool reads_back_whole(std::string_view heading);

// Writes list number `list` of `existing` as --write-accept leaves it to
// `out`: its comments and empty lines and its lines that accepted some
// finding, in their order, then each of `added` once, in its order, a
// heading's tag lines left out where the heading's own line is there.
// Write errors are left in the stream's error flag; false when there was no
// memory to order the lines.
bool write_accept_list(std::FILE* out, const AcceptList& existing, int list, const NewAcceptLines& added);

void release_new_lines(NewAcceptLines& lines);
