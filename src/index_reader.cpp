#include "index_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char CONTROL_Z = '\x1a';
constexpr std::size_t BLOCK_SIZE = std::size_t{16} * 1024;

// Reads masth.ind block by block and holds its text with the DOS rules
// already applied, so that cutting records only has to look for newlines.
// Records are handed out as views into the block: no copy but the one each
// record keeps.
struct DosTextInput {
    std::FILE* file;
    char block[BLOCK_SIZE];
    std::size_t start;   // where the next record begins
    std::size_t filled;  // end of the clean text in the block
    bool ended;          // end of file, read error or Ctrl-Z: nothing more to read
    bool failed;         // it ended with a read error, not with the end of the text
    bool cut_short;      // a record needed text that the read error lost
};

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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
void read_more(DosTextInput& input) {
    // The unused text is at most one partial record; moving it to the front
    // leaves room for a whole block's read.
    const std::size_t kept = input.filled - input.start;
    std::memmove(input.block, input.block + input.start, kept);
    input.start = 0;
    input.filled = kept;

    char* const fresh = input.block + kept;
    std::size_t got = std::fread(fresh, 1, BLOCK_SIZE - kept, input.file);
    if (got < BLOCK_SIZE - kept) {
        // Short read: end of file or a read error. Either ends the text.
        input.ended = true;
        input.failed = std::ferror(input.file) != 0;
    }
    // The first Ctrl-Z ends the file, whatever follows it, so the bytes
    // after it are never looked at and nothing more is read. A read error
    // behind it lost nothing of the text.
    if (const void* stop = std::memchr(fresh, CONTROL_Z, got)) {
        got = static_cast<std::size_t>(static_cast<const char*>(stop) - fresh);
        input.ended = true;
        input.failed = false;
    }
    input.filled += drop_carriage_returns(fresh, got);
}

// The next record: up to and including a newline, at most LINE_CHUNK
// characters. Valid until the next call; empty when the input has ended.
std::string_view next_record(DosTextInput& input) {
    for (;;) {
        const char* const record = input.block + input.start;
        const std::size_t available = input.filled - input.start;
        const std::size_t limit = std::min(available, LINE_CHUNK);
        std::size_t length = 0;
        if (const void* newline = std::memchr(record, '\n', limit)) {
            length = static_cast<std::size_t>(static_cast<const char*>(newline) - record) + 1;
        } else if (available >= LINE_CHUNK) {
            length = LINE_CHUNK;
        } else if (input.ended) {
            // The input ended before this record did, or before the next
            // one began: a read error there lost text the run needed.
            length = available;
            input.cut_short = input.failed;
        } else {
            read_more(input);
            continue;
        }
        input.start += length;
        return std::string_view(record, length);
    }
}

}  // namespace

void make_key(std::string_view text, char (&key)[KEY_WIDTH]) {
    std::memset(key, ' ', KEY_WIDTH - 1);
    key[KEY_WIDTH - 1] = '\0';
    int letters = 0;
    for (const char c : text) {
        if (letters == KEY_LETTERS || c == '\n') {
            break;
        }
        if (is_ascii_letter(static_cast<unsigned char>(c))) {
            key[letters++] = c;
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
    static DosTextInput text;
    text.file = input;
    text.start = 0;
    text.filled = 0;
    text.ended = false;
    text.failed = false;
    text.cut_short = false;

    while (table.count < MAX_RECORDS) {
        const std::string_view record = next_record(text);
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
    return text.cut_short ? ReadOutcome::cut_short : ReadOutcome::complete;
}

void release_records(RecordTable& table) {
    for (int i = 0; i < table.count; ++i) {
        std::free(table.entries[i].line);
        table.entries[i].line = nullptr;
        table.entries[i].length = 0;
    }
    table.count = 0;
}
