#include "index_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char CONTROL_Z = '\x1a';

// The size of one read from the input, which holds the longest record and
// more. Larger reads gained no more than noise in whole runs.
constexpr std::size_t READ_BLOCK_SIZE = std::size_t{8} * 1024;
static_assert(READ_BLOCK_SIZE > 2 * LINE_CHUNK, "a read always has room beside a partial record");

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

// The input read block by block and held with the DOS rules applied, so
// that cutting records only has to look for newlines. Records are views
// into the block. Large: kept in static storage.
struct BlockReader {
    std::FILE* file;
    char block[READ_BLOCK_SIZE];
    std::size_t start;   // where the next record begins
    std::size_t filled;  // end of the clean text in the block
    bool ended;          // end of file, read error or Ctrl-Z: nothing more to read
    bool failed;         // it ended with a read error, not with the end of the text
    bool cut_short;      // a record needed text that the read error lost
};

// Appends the next clean text to the block, behind the text still unused.
void read_more(BlockReader& input) {
    // The unused text is at most one partial record; moving it to the front
    // leaves room for a whole block's read.
    const std::size_t kept = input.filled - input.start;
    std::memmove(input.block, input.block + input.start, kept);
    input.start = 0;
    input.filled = kept;

    const std::size_t got = std::fread(input.block + kept, 1, READ_BLOCK_SIZE - kept, input.file);
    if (got < READ_BLOCK_SIZE - kept) {
        // Short read: end of file or a read error. Either ends the text.
        input.ended = true;
        input.failed = std::ferror(input.file) != 0;
    }
    const DosBlock clean = apply_dos_rules(input.block + kept, got);
    if (clean.ended) {
        // A read error behind the Ctrl-Z lost nothing of the text.
        input.ended = true;
        input.failed = false;
    }
    input.filled += clean.length;
}

// The next record, or an empty view once the input has ended.
std::string_view next_record(BlockReader& input) {
    for (;;) {
        const std::string_view text(input.block + input.start, input.filled - input.start);
        const std::size_t length = record_length(text, !input.ended);
        if (length == 0 && !input.ended) {
            read_more(input);
            continue;
        }
        // The input ended before this record did, or before the next one
        // began: a read error there lost text the records needed.
        const bool cut_by_the_end = length < LINE_CHUNK && (length == 0 || text[length - 1] != '\n');
        if (input.ended && cut_by_the_end && input.failed) {
            input.cut_short = true;
        }
        input.start += length;
        return std::string_view(text.data(), length);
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
    // Static, so that a small stack is enough for the run.
    static BlockReader reader;
    reader.file = input;
    reader.start = 0;
    reader.filled = 0;
    reader.ended = false;
    reader.failed = false;
    reader.cut_short = false;

    while (table.count < MAX_RECORDS) {
        const std::string_view record = next_record(reader);
        if (record.empty()) {
            break;
        }
        char* copy = static_cast<char*>(allocate(record.size() + 1));
        if (copy == nullptr) {
            std::fputs("\n Memory Overflow", stdout);
            break;
        }
        std::memcpy(copy, record.data(), record.size());
        copy[record.size()] = '\0';

        IndexRecord& entry = table.entries[table.count];
        entry.line = copy;
        entry.length = record.size();
        make_key(record, entry.key);
        ++table.count;
    }
    return reader.cut_short ? ReadOutcome::cut_short : ReadOutcome::complete;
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
