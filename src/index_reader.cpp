#include "index_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char CONTROL_Z = '\x1a';

// The most one read from the input asks for.
constexpr std::size_t READ_SIZE = std::size_t{64} * 1024;

// Line copies are slices of one static arena that holds a full table of the
// longest records: a slice costs a few steps where malloc and free cost a
// hundred or more, and pages of it that no copy reaches are never touched.
// The slices still held are counted, so that the arena starts over only
// once every table holding one is released; past its end, copies come from
// std::malloc. A table read into an empty arena is read straight into it
// (see TextWindow); LEAD_ROOM more bytes past a full table's copies let the
// text of the records still to come stay ahead of their copies.
constexpr std::size_t ARENA_SIZE = MAX_RECORDS * (LINE_CHUNK + 1);
constexpr std::size_t LEAD_ROOM = MAX_RECORDS;
// The counts first, so that they share a page with the first copies.
struct LineArena {
    std::size_t used;
    long slices_held;
    char bytes[ARENA_SIZE + LEAD_ROOM];
};
LineArena arena;

bool is_in_arena(const char* line) {
    const std::less<const char*> before;
    return !before(line, arena.bytes) && before(line, arena.bytes + sizeof arena.bytes);
}

// Removes every CR from text[0, length) in place and returns the new length.
// Moves whole runs between CRs, so a CR LF file costs one move per line.
std::size_t drop_carriage_returns(char* text, std::size_t length) {
    char* const end = text + length;
    char* write = static_cast<char*>(std::memchr(text, CARRIAGE_RETURN, length));
    if (write == nullptr) {
        return length;
    }
    const char* read = write;
    while (read < end) {
        ++read;  // past the CR
        const char* next =
            static_cast<const char*>(std::memchr(read, CARRIAGE_RETURN, static_cast<std::size_t>(end - read)));
        if (next == nullptr) {
            next = end;
        }
        const std::size_t run = static_cast<std::size_t>(next - read);
        std::memmove(write, read, run);
        write += run;
        read = next;
    }
    return static_cast<std::size_t>(write - text);
}

// The size of the block that a table is read through when the arena holds
// another table's copies, or the copies go to another allocator.
constexpr std::size_t BLOCK_SIZE = std::size_t{8} * 1024;
static_assert(BLOCK_SIZE > 2 * LINE_CHUNK, "a read always has room beside a partial record");
char block[BLOCK_SIZE];

// The input read into room of its own, from which records are cut. In the
// arena, the text starts raw, as read: a record that ends in CR LF and holds
// no other CR is then its own copy where it lies, with its CR LF made LF
// and terminator, and the text of the next record starts right behind it,
// so that a CR LF index is read, cut and stored in one pass with nothing
// moved. At the first record that is not so, the rest of the text is made
// clean (the DOS rules applied) and moved LEAD_ROOM bytes or fewer ahead,
// one for each record still to come, since a clean record's copy is one
// byte longer than its text; from there on records are copied down into
// their slices. Elsewhere (the block) the text is clean from the start.
struct TextWindow {
    std::FILE* file;
    bool in_arena;   // the room is the arena's free space, and the copies are slices of the arena
    bool raw;        // the text from start on is as read, but for the Ctrl-Z; otherwise clean
    char* start;     // where the next record begins
    char* filled;    // end of the text read
    char* room_end;  // end of the room
    bool ended;      // end of file, read error or Ctrl-Z: nothing more to read
    bool failed;     // it ended with a read error, not with the end of the text
    bool cut_short;  // a record needed text that the read error lost
};

// Reads up to `wanted` more bytes behind the text; returns how many.
std::size_t read_raw(TextWindow& input, std::size_t wanted) {
    const std::size_t got = std::fread(input.filled, 1, wanted, input.file);
    if (got < wanted) {
        // Short read: end of file or a read error. Either ends the text.
        input.ended = true;
        input.failed = std::ferror(input.file) != 0;
    }
    return got;
}

// Appends the next clean text, behind the text still unused, which is at
// most one partial record and is moved down to the lowest place it may
// take first: the block's start, or LEAD_ROOM or fewer bytes past the
// arena's copies.
void read_more_clean(TextWindow& input, int records_to_come) {
    char* const lowest = input.in_arena ? arena.bytes + arena.used + records_to_come : block;
    if (input.start > lowest) {
        const std::size_t kept = static_cast<std::size_t>(input.filled - input.start);
        std::memmove(lowest, input.start, kept);
        input.start = lowest;
        input.filled = lowest + kept;
    }
    const std::size_t room = static_cast<std::size_t>(input.room_end - input.filled);
    const std::size_t got = read_raw(input, room < READ_SIZE ? room : READ_SIZE);
    const DosBlock clean = apply_dos_rules(input.filled, got);
    if (clean.ended) {
        // A read error behind the Ctrl-Z lost nothing of the text.
        input.ended = true;
        input.failed = false;
    }
    input.filled += clean.length;
}

// The first raw read into the arena asks for this much; each later one for
// what the records still to come need at the mean length of those taken,
// and a longest record more, up to READ_SIZE: an index far longer than its
// first MAX_RECORDS records costs no more pages of the arena than they do.
constexpr std::size_t FIRST_READ_SIZE = std::size_t{8} * 1024;

// Appends the next raw text behind the text read, in the arena, leaving
// LEAD_ROOM bytes of room for the move to clean text; false when there is
// no room left for more.
bool read_more_raw(TextWindow& input, int records_to_come) {
    const std::size_t room = static_cast<std::size_t>(input.room_end - input.filled) - LEAD_ROOM;
    if (room == 0) {
        return false;
    }
    // The records taken so far are the arena's slices, each its text as
    // read and no more.
    const std::size_t taken = static_cast<std::size_t>(MAX_RECORDS - records_to_come);
    std::size_t wanted = FIRST_READ_SIZE;
    if (taken > 0) {
        wanted = (arena.used / taken + 1) * static_cast<std::size_t>(records_to_come) + LINE_CHUNK;
    }
    wanted = std::min({wanted, READ_SIZE, room});
    const std::size_t got = read_raw(input, wanted);
    if (char* const stop = static_cast<char*>(std::memchr(input.filled, CONTROL_Z, got))) {
        // A read error behind the Ctrl-Z lost nothing of the text.
        input.ended = true;
        input.failed = false;
        input.filled = stop;
        return true;
    }
    input.filled += got;
    return true;
}

// The rest of the raw text made clean, and moved one byte ahead for each
// record still to come.
void make_clean(TextWindow& input, int records_to_come) {
    const std::size_t length = drop_carriage_returns(input.start, static_cast<std::size_t>(input.filled - input.start));
    std::memmove(input.start + records_to_come, input.start, length);
    input.start += records_to_come;
    input.filled = input.start + length;
    input.raw = false;
}

// The next record, taken where it lies: its text and terminator are its
// copy, already claimed as a slice of the arena. Null when the record at
// the start is not one that can be, and the text is then clean.
char* next_record_in_place(TextWindow& input, int records_to_come, std::size_t& length) {
    for (;;) {
        char* const text = input.start;
        const std::size_t size = static_cast<std::size_t>(input.filled - text);
        // A record of LINE_CHUNK characters, its newline the last, has a CR
        // before it.
        char* const newline =
            static_cast<char*>(std::memchr(text, '\n', size < LINE_CHUNK + 1 ? size : LINE_CHUNK + 1));
        if (newline == nullptr) {
            if (size < LINE_CHUNK + 1 && !input.ended && read_more_raw(input, records_to_come)) {
                continue;
            }
        } else if (newline > text && newline[-1] == CARRIAGE_RETURN &&
                   std::memchr(text, CARRIAGE_RETURN, static_cast<std::size_t>(newline - 1 - text)) == nullptr) {
            newline[-1] = '\n';
            newline[0] = '\0';
            length = static_cast<std::size_t>(newline - text);
            arena.used += length + 1;
            ++arena.slices_held;
            input.start = newline + 1;
            return text;
        }
        make_clean(input, records_to_come);
        return nullptr;
    }
}

// The next clean record, or an empty view once the input has ended.
std::string_view next_record(TextWindow& input, int records_to_come) {
    for (;;) {
        const std::string_view text(input.start, static_cast<std::size_t>(input.filled - input.start));
        const std::size_t length = record_length(text, !input.ended);
        if (length == 0 && !input.ended) {
            read_more_clean(input, records_to_come);
            continue;
        }
        // The input ended before this record did, or before the next one
        // began: a read error there lost text the records needed.
        const bool cut_by_the_end = length < LINE_CHUNK && (length == 0 || text[length - 1] != '\n');
        if (input.ended && cut_by_the_end && input.failed) {
            input.cut_short = true;
        }
        const char* record = input.start;
        input.start += length;
        return std::string_view(record, length);
    }
}

}  // namespace

DosBlock apply_dos_rules(char* bytes, std::size_t size) {
    // The first Ctrl-Z ends the file, whatever follows it, so the bytes
    // after it are never cut.
    const void* stop = std::memchr(bytes, CONTROL_Z, size);
    const std::size_t used = stop != nullptr ? static_cast<std::size_t>(static_cast<const char*>(stop) - bytes) : size;
    return DosBlock{drop_carriage_returns(bytes, used), used, stop != nullptr};
}

namespace {

// The key of `text` into `key`, telling `note` the place and number of each
// letter taken; returns how many letters the scan took.
template <typename Note>
int build_key(std::string_view text, char (&key)[KEY_WIDTH], Note note) {
    std::memset(key, ' ', KEY_WIDTH - 1);
    key[KEY_WIDTH - 1] = '\0';
    const int letters = scan_key_letters(text, [&, taken = 0](std::size_t at) mutable {
        note(at, taken);
        key[taken++] = text[at];
    });
    // The index format blanks a key of exactly five letters, so such records
    // sort with the letterless ones. It looks odd, but indexes already made
    // by the macro package depend on that order, so it stays.
    if (letters == BLANKED_LETTER_COUNT) {
        std::memset(key, ' ', BLANKED_LETTER_COUNT);
    }
    return letters;
}

}  // namespace

void make_key(std::string_view text, char (&key)[KEY_WIDTH]) {
    // The rule of scan_key_letters, without a branch on the kind of each
    // byte: a run starts with cold branch predictors, and letters and other
    // bytes come in no pattern they could learn in time. Every byte is
    // written at the next free place, and only a letter moves the place on;
    // the byte left there is a space again at the end.
    std::memset(key, ' ', KEY_WIDTH - 1);
    key[KEY_WIDTH - 1] = '\0';
    int taken = 0;
    for (std::size_t i = 0; i < text.size() && taken < KEY_LETTERS; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            break;
        }
        key[taken] = static_cast<char>(c);
        taken += is_ascii_letter(c) ? 1 : 0;
    }
    key[taken] = ' ';
    // As build_key does, for the same reason.
    if (taken == BLANKED_LETTER_COUNT) {
        std::memset(key, ' ', BLANKED_LETTER_COUNT);
    }
}

int make_key_noting_letters(std::string_view text, char (&key)[KEY_WIDTH], std::uint16_t (&letter_at)[KEY_LETTERS]) {
    return build_key(text, key,
                     [&](std::size_t at, int letter) { letter_at[letter] = static_cast<std::uint16_t>(at); });
}

ReadOutcome read_index(std::FILE* input, RecordTable& table, LineAllocator allocate) {
    table.count = 0;
    // A table goes straight into the arena only where the arena holds no
    // other table's copies.
    const bool in_arena = allocate == allocate_line && arena.used == 0;
    TextWindow reader{};
    reader.file = input;
    reader.in_arena = in_arena;
    reader.raw = in_arena;
    reader.start = in_arena ? arena.bytes : block;
    reader.filled = reader.start;
    reader.room_end = in_arena ? arena.bytes + sizeof arena.bytes : block + sizeof block;

    while (table.count < MAX_RECORDS) {
        const int records_to_come = MAX_RECORDS - table.count;
        std::size_t length = 0;
        char* line = reader.raw ? next_record_in_place(reader, records_to_come, length) : nullptr;
        if (line == nullptr) {
            const std::string_view record = next_record(reader, records_to_come);
            if (record.empty()) {
                break;
            }
            line = static_cast<char*>(allocate(record.size() + 1));
            if (line == nullptr) {
                std::fputs("\n Memory Overflow", stdout);
                break;
            }
            // In the arena, the copy may reach into the record's own text.
            std::memmove(line, record.data(), record.size());
            line[record.size()] = '\0';
            length = record.size();
        }
        IndexRecord& entry = table.entries[table.count];
        entry.line = line;
        entry.length = length;
        make_key(std::string_view(line, length), entry.key);
        ++table.count;
    }
    return reader.cut_short ? ReadOutcome::cut_short : ReadOutcome::complete;
}

void* allocate_line(std::size_t size) {
    if (size > sizeof arena.bytes - arena.used) {
        return std::malloc(size);
    }
    char* const slice = arena.bytes + arena.used;
    arena.used += size;
    ++arena.slices_held;
    return slice;
}

void release_records(RecordTable& table) {
    for (int i = 0; i < table.count; ++i) {
        char* const line = table.entries[i].line;
        if (!is_in_arena(line)) {
            std::free(line);
        } else if (--arena.slices_held == 0) {
            arena.used = 0;
        }
        table.entries[i].line = nullptr;
        table.entries[i].length = 0;
    }
    table.count = 0;
}
