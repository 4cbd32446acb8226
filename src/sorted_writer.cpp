#include "sorted_writer.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Entries are gathered into blocks this large and written with one call
// each: the stream then hands a block straight to the system without copying
// it into its own buffer.
constexpr std::size_t WRITE_BLOCK_SIZE = std::size_t{64} * 1024;

// The bytes on their way to the output. Static, so that a small stack is
// enough for the run; the counts behind the bytes, so that a write past
// their end could not go unnoticed.
struct OutputBlock {
    char bytes[WRITE_BLOCK_SIZE];
    std::size_t used;
    std::FILE* output;
};
OutputBlock block;

// Write errors are left in the stream's error flag for the caller.
void write_out(OutputBlock& out) {
    if (out.used > 0) {
        std::fwrite(out.bytes, 1, out.used, out.output);
        out.used = 0;
    }
}

// The most bytes the entry `line` can recast to: backslash and 2, every
// heading character doubled (only a backslash grows, to two), the tail, CR LF.
std::size_t largest_recast(std::string_view line) { return 2 * line.size() + 4; }

// The heading is scanned eight bytes at a time: a few arithmetic steps
// find the backslashes and asterisks in a word of them, plain bytes are
// copied a word at a time, and each mark is handled where it stands.
using Word = std::uint64_t;
constexpr Word LOW_SEVEN_BITS = 0x7f7f7f7f7f7f7f7f;  // of every byte
constexpr Word LOW_BITS = 0x0101010101010101;

bool is_little_endian() {
    const Word one = 1;
    unsigned char first_byte = 0;
    std::memcpy(&first_byte, &one, 1);
    return first_byte == 1;
}

Word byte_swapped(Word word) {
    Word swapped = 0;
    for (int i = 0; i < 8; ++i) {
        swapped = (swapped << 8) | ((word >> (8 * i)) & 0xff);
    }
    return swapped;
}

// The eight bytes at p as one word, the byte at p lowest, on machines of
// either byte order; and the same word stored back to out.
Word load_word(const char* p) {
    Word word = 0;
    std::memcpy(&word, p, sizeof word);
    return is_little_endian() ? word : byte_swapped(word);
}

void store_word(char* out, Word word) {
    if (!is_little_endian()) {
        word = byte_swapped(word);
    }
    std::memcpy(out, &word, sizeof word);
}

// The high bit of each byte of `word` that is zero, and of no other: adding
// 0x7f to the low seven bits carries into the high bit unless they are all
// zero, and or-ing the byte itself catches a byte whose high bit is set.
Word zero_bytes(Word word) { return ~(((word & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | word | LOW_SEVEN_BITS); }

// The high bit of each byte of `word` that is a backslash or an asterisk.
Word mark_bytes(Word word) { return zero_bytes(word ^ (LOW_BITS * '\\')) | zero_bytes(word ^ (LOW_BITS * '*')); }

// The position of the lowest byte whose high bit `flags` has: the bits below
// that high bit hold one low bit for it and each byte before it, and one
// multiplication adds them up in the top byte.
int lowest_flagged_byte(Word flags) {
    const Word below = (flags & (~flags + 1)) - 1;
    return static_cast<int>(((below & LOW_BITS) * LOW_BITS) >> 56) - 1;
}

// The heading bytes that are not copied as they are: a backslash, and an
// asterisk, which may begin a "*/*" mark.
bool starts_mark(char c) { return c == '\\' || c == '*'; }

// Recasts the mark at p, a backslash or an asterisk, and returns the byte
// after it: a backslash gains a 1, "*/*" becomes CR LF, and an asterisk
// that begins no such mark stays as it is.
const char* recast_mark(const char* p, const char* heading_end, char*& out) {
    if (*p == '\\') {
        *out++ = '\\';
        *out++ = '1';
        return p + 1;
    }
    if (heading_end - p >= 3 && p[1] == '/' && p[2] == '*') {
        *out++ = '\r';
        *out++ = '\n';
        return p + 3;
    }
    *out++ = '*';
    return p + 1;
}

// Recasts the heading [p, heading_end) into out; returns the end of what it
// wrote. `out` has room for two bytes for every heading byte.
char* recast_heading(const char* p, const char* heading_end, char* out) {
    while (heading_end - p >= 8) {
        const Word word = load_word(p);
        const Word marks = mark_bytes(word);
        store_word(out, word);
        if (marks == 0) {
            p += 8;
            out += 8;
            continue;
        }
        const int plain = lowest_flagged_byte(marks);
        p += plain;
        out += plain;
        // Marks often come in clusters ("\\a*/*\\b"): the ones right
        // behind a mark are handled without testing a word for them.
        do {
            p = recast_mark(p, heading_end, out);
        } while (p < heading_end && starts_mark(*p));
    }
    // The last few bytes one at a time.
    while (p < heading_end) {
        if (starts_mark(*p)) {
            p = recast_mark(p, heading_end, out);
        } else {
            *out++ = *p++;
        }
    }
    return out;
}

// The closing mark of the heading that begins at `heading`, or `text_end`
// when the heading has none.
const char* closing_mark_or_end(const char* heading, const char* text_end) {
    const void* mark =
        heading < text_end ? std::memchr(heading, '!', static_cast<std::size_t>(text_end - heading)) : nullptr;
    return mark != nullptr ? static_cast<const char*>(mark) : text_end;
}

// Recasts the index entry `line` into `out`, which has room for
// largest_recast(line) bytes, and returns the end of what it wrote.
// masth.sor is DOS text, so every line break goes out as CR LF.
char* recast_entry(std::string_view line, char* out) {
    *out++ = '\\';
    *out++ = '2';

    // A record holds at most one newline, at its end; the entry's text stops
    // there. The heading runs to the closing mark, or to the end of the text
    // when the entry has none.
    const char* const text_end = line.data() + line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
    const char* const heading = line.empty() ? text_end : line.data() + 1;  // just after the opening '!'
    const char* const heading_end = closing_mark_or_end(heading, text_end);

    out = recast_heading(heading, heading_end, out);
    if (heading_end < text_end) {
        // The tail follows the closing mark unchanged.
        const std::size_t tail = static_cast<std::size_t>(text_end - heading_end - 1);
        std::memcpy(out, heading_end + 1, tail);
        out += tail;
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// Adds the recast entry `line` to the block, writing the block out first
// when the entry might not fit behind what it holds.
void add_entry(OutputBlock& out, std::string_view line) {
    const std::size_t room = largest_recast(line);
    if (room > sizeof out.bytes - out.used) {
        write_out(out);
    }
    if (room > sizeof out.bytes) {
        // Far longer than any record: recast on its own.
        std::string entry(room, '\0');
        entry.resize(static_cast<std::size_t>(recast_entry(line, entry.data()) - entry.data()));
        std::fwrite(entry.data(), 1, entry.size(), out.output);
        return;
    }
    char* const end = recast_entry(line, out.bytes + out.used);
    out.used = static_cast<std::size_t>(end - out.bytes);
}

}  // namespace

void write_record(std::string_view line, std::FILE* output) {
    block.output = output;
    block.used = 0;
    add_entry(block, line);
    write_out(block);
}

void write_sorted(const RecordTable& table, std::FILE* output) {
    block.output = output;
    block.used = 0;
    for (int i = 0; i < table.count; ++i) {
        const IndexRecord& entry = table.entries[i];
        if (entry.length > 0 && entry.line[0] == '!') {
            add_entry(block, std::string_view(entry.line, entry.length));
        }
    }
    write_out(block);
}
