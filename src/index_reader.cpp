#include "index_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char CONTROL_Z = '\x1a';

// Setting bit 5 makes an ASCII capital small and leaves a small letter as it
// is; no other byte becomes a small letter that way.
bool is_ascii_letter(unsigned char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// Line copies are slices of one static arena that holds a full table of the
// longest records: a slice costs a few steps where malloc and free cost a
// hundred or more, and pages of it that no copy reaches are never touched.
// The slices still held are counted, so that the arena starts over only
// once every table holding one is released; past its end, copies come from
// std::malloc.
constexpr std::size_t ARENA_SIZE = MAX_RECORDS * (LINE_CHUNK + 1);
struct LineArena {
    char bytes[ARENA_SIZE];
    std::size_t used;
    long slices_held;
};
LineArena arena;

bool is_in_arena(const char* line) {
    const std::less<const char*> before;
    return !before(line, arena.bytes) && before(line, arena.bytes + ARENA_SIZE);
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

// Appends the next clean text to the block, behind the text still unused.
void read_more(RecordCutter& input) {
    // The unused text is at most one partial record; moving it to the front
    // leaves room for a whole block's read.
    const std::size_t kept = input.filled - input.start;
    std::memmove(input.block, input.block + input.start, kept);
    input.start = 0;
    input.filled = kept;

    char* const fresh = input.block + kept;
    std::size_t got = std::fread(fresh, 1, CUT_BLOCK_SIZE - kept, input.file);
    if (got < CUT_BLOCK_SIZE - kept) {
        // Short read: end of file or a read error. Either ends the text.
        input.ended = true;
        input.failed = std::ferror(input.file) != 0;
    }
    if (input.file_start_length == 0) {
        // Kept raw, before its CRs go, so that an encoding can be told.
        input.file_start_length = std::min(got, FILE_START_SIZE);
        std::memcpy(input.file_start, fresh, input.file_start_length);
    }
    // The first Ctrl-Z ends the file, whatever follows it, so the bytes
    // after it are never cut and nothing more is read. A read error
    // behind it lost nothing of the text.
    if (const void* stop = std::memchr(fresh, CONTROL_Z, got)) {
        const std::size_t text = static_cast<std::size_t>(static_cast<const char*>(stop) - fresh);
        input.after_stop = kept + text + 1;
        input.after_stop_end = kept + got;
        got = text;
        input.ended = true;
        input.failed = false;
        input.stopped_at_ctrl_z = true;
    }
    const std::size_t clean = drop_carriage_returns(fresh, got);
    input.had_carriage_return = input.had_carriage_return || clean != got;
    input.filled += clean;
}

// The body of next_record, inline so that read_index, which runs it once
// per record, pays no call for it.
inline bool cut_next_record(RecordCutter& cutter, CutRecord& record) {
    for (;;) {
        const char* const text = cutter.block + cutter.start;
        const std::size_t available = cutter.filled - cutter.start;
        const std::size_t limit = std::min(available, LINE_CHUNK);
        record.line = cutter.next_line;
        record.cut = false;
        std::size_t length = 0;
        if (const void* newline = std::memchr(text, '\n', limit)) {
            length = static_cast<std::size_t>(static_cast<const char*>(newline) - text) + 1;
            ++cutter.next_line;
        } else if (available >= LINE_CHUNK) {
            length = LINE_CHUNK;
            record.cut = true;
        } else if (cutter.ended) {
            // The input ended before this record did, or before the next
            // one began: a read error there lost text the records needed.
            cutter.cut_short = cutter.failed;
            if (available == 0) {
                return false;
            }
            length = available;
        } else {
            read_more(cutter);
            continue;
        }
        cutter.start += length;
        record.text = std::string_view(text, length);
        return true;
    }
}

}  // namespace

void start_cutting(RecordCutter& cutter, std::FILE* input) {
    cutter.file = input;
    cutter.start = 0;
    cutter.filled = 0;
    cutter.after_stop = 0;
    cutter.after_stop_end = 0;
    cutter.next_line = 1;
    cutter.ended = false;
    cutter.failed = false;
    cutter.cut_short = false;
    cutter.stopped_at_ctrl_z = false;
    cutter.had_carriage_return = false;
    cutter.file_start_length = 0;
}

bool next_record(RecordCutter& cutter, CutRecord& record) { return cut_next_record(cutter, record); }

long ctrl_z_line(const RecordCutter& cutter) { return cutter.stopped_at_ctrl_z ? cutter.next_line : 0; }

std::string_view bytes_after_ctrl_z(const RecordCutter& cutter) {
    return std::string_view(cutter.block + cutter.after_stop, cutter.after_stop_end - cutter.after_stop);
}

bool cut_short_by_read_error(const RecordCutter& cutter) { return cutter.cut_short; }

bool saw_carriage_return(const RecordCutter& cutter) { return cutter.had_carriage_return; }

std::string_view file_start(const RecordCutter& cutter) {
    return std::string_view(cutter.file_start, cutter.file_start_length);
}

void make_key(std::string_view text, char (&key)[KEY_WIDTH]) {
    std::memset(key, ' ', KEY_WIDTH - 1);
    key[KEY_WIDTH - 1] = '\0';
    int letters = 0;
    for (const char c : text) {
        if (c == '\n') {
            break;
        }
        if (is_ascii_letter(static_cast<unsigned char>(c))) {
            key[letters++] = c;
            if (letters == KEY_LETTERS) {
                break;
            }
        }
    }
    // The index format blanks a key of exactly five letters, so such records
    // sort with the letterless ones. It looks odd, but indexes already made
    // by the macro package depend on that order, so it stays.
    if (letters == BLANKED_LETTER_COUNT) {
        std::memset(key, ' ', BLANKED_LETTER_COUNT);
    }
}

ReadOutcome read_index(std::FILE* input, RecordTable& table, LineAllocator allocate) {
    table.count = 0;
    // Static, so that a small stack is enough for the run.
    static RecordCutter cutter;
    start_cutting(cutter, input);

    CutRecord record;
    while (table.count < MAX_RECORDS && cut_next_record(cutter, record)) {
        char* copy = static_cast<char*>(allocate(record.text.size() + 1));
        if (copy == nullptr) {
            std::fputs("\n Memory Overflow", stdout);
            break;
        }
        std::memcpy(copy, record.text.data(), record.text.size());
        copy[record.text.size()] = '\0';

        IndexRecord& entry = table.entries[table.count];
        entry.line = copy;
        entry.length = record.text.size();
        make_key(record.text, entry.key);
        ++table.count;
    }
    return cut_short_by_read_error(cutter) ? ReadOutcome::cut_short : ReadOutcome::complete;
}

void* allocate_line(std::size_t size) {
    if (size > ARENA_SIZE - arena.used) {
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
