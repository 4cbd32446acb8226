#include "index_reader.hpp"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char CONTROL_Z = '\x1a';
constexpr std::size_t BLOCK_SIZE = std::size_t{64} * 1024;

// Reads masth.ind block by block and hands out its text with the DOS rules
// already applied, so that cutting records only has to look for newlines.
struct DosTextInput {
    std::FILE* file;
    char block[BLOCK_SIZE];
    std::size_t position;
    std::size_t filled;
    bool ended;  // end of file, read error or Ctrl-Z: nothing more to read
};

bool is_ascii_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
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
        const char* next = static_cast<const char*>(
            std::memchr(read, CARRIAGE_RETURN, static_cast<std::size_t>(end - read)));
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

// Makes the next clean text available; false when the input has ended.
bool refill(DosTextInput& input) {
    while (input.position == input.filled) {
        if (input.ended) {
            return false;
        }
        std::size_t got = std::fread(input.block, 1, BLOCK_SIZE, input.file);
        if (got < BLOCK_SIZE) {
            // Short read: end of file or a read error. Either ends the text;
            // an error stays visible to the caller through ferror().
            input.ended = true;
        }
        // The first Ctrl-Z ends the file, whatever follows it, so the bytes
        // after it are never looked at and nothing more is read.
        if (const void* stop = std::memchr(input.block, CONTROL_Z, got)) {
            got = static_cast<std::size_t>(static_cast<const char*>(stop) - input.block);
            input.ended = true;
        }
        input.position = 0;
        input.filled = drop_carriage_returns(input.block, got);
    }
    return true;
}

// Copies the next record into `record` and returns its length; 0 when the
// input has ended. A record ends after a newline or at LINE_CHUNK characters.
std::size_t next_record(DosTextInput& input, char (&record)[LINE_CHUNK]) {
    std::size_t length = 0;
    while (length < LINE_CHUNK && refill(input)) {
        const char* start = input.block + input.position;
        std::size_t span = input.filled - input.position;
        if (span > LINE_CHUNK - length) {
            span = LINE_CHUNK - length;
        }
        const void* newline = std::memchr(start, '\n', span);
        if (newline != nullptr) {
            span = static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1;
        }
        std::memcpy(record + length, start, span);
        length += span;
        input.position += span;
        if (newline != nullptr) {
            break;
        }
    }
    return length;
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
    // A record of exactly five letters sorts among the letterless records:
    // the index format's way of keeping such short entries together.
    if (letters == BLANKED_LETTER_COUNT) {
        std::memset(key, ' ', BLANKED_LETTER_COUNT);
    }
}

void read_index(std::FILE* input, RecordTable& table, LineAllocator allocate) {
    table.count = 0;
    DosTextInput text;
    text.file = input;
    text.position = 0;
    text.filled = 0;
    text.ended = false;

    char record[LINE_CHUNK];
    while (table.count < MAX_RECORDS) {
        const std::size_t length = next_record(text, record);
        if (length == 0) {
            return;
        }
        char* copy = static_cast<char*>(allocate(length + 1));
        if (copy == nullptr) {
            std::fputs("\n Memory Overflow", stdout);
            return;
        }
        std::memcpy(copy, record, length);
        copy[length] = '\0';

        IndexRecord& entry = table.entries[table.count];
        entry.line = copy;
        entry.length = length;
        make_key(std::string_view(copy, length), entry.key);
        ++table.count;
    }
}

void release_records(RecordTable& table) {
    for (int i = 0; i < table.count; ++i) {
        std::free(table.entries[i].line);
        table.entries[i].line = nullptr;
        table.entries[i].length = 0;
    }
    table.count = 0;
}
