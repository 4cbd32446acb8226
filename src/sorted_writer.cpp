#include "sorted_writer.hpp"

#include <cstdint>
#include <cstring>

namespace {

// Entries are gathered into blocks this large and written with one call
// each: the stream then hands a block straight to the system without copying
// it into its own buffer.
constexpr std::size_t WRITE_BLOCK_SIZE = std::size_t{64} * 1024;

// The most bytes an entry of `length` characters can recast to: backslash
// and 2, every heading character doubled (only a backslash grows, to two),
// the tail, CR LF.
constexpr std::size_t largest_recast(std::size_t length) { return 2 * length + 4; }
static_assert(largest_recast(LINE_CHUNK) <= WRITE_BLOCK_SIZE, "the largest entry fits in an empty block");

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

// Recasts the heading [p, heading_end) into out; returns the end of what it
// wrote. `out` has room for two bytes for every heading byte.
char* recast_heading(const char* p, const char* heading_end, char* out) {
    while (p < heading_end) {
        const char c = *p++;
        if (c == '\\') {
            *out++ = '\\';
            *out++ = '1';
        } else if (c == '*' && heading_end - p >= 2 && p[0] == '/' && p[1] == '*') {
            *out++ = '\r';
            *out++ = '\n';
            p += 2;
        } else {
            *out++ = c;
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
// largest_recast(line.size()) bytes, and returns the end of what it wrote.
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
    if (largest_recast(line.size()) > sizeof out.bytes - out.used) {
        write_out(out);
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
