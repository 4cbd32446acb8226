#include "sorted_writer.hpp"

#include <cstring>

namespace {

// The longest entry: "\2", every heading character doubled, and CR LF.
constexpr std::size_t MAX_ENTRY_BYTES = 2 + 2 * LINE_CHUNK + 2;

// Entries are gathered into blocks this large and written with one call each.
constexpr std::size_t WRITE_BLOCK_SIZE = std::size_t{64} * 1024;

// Recasts the index entry `line` into `entry`, which has room for
// MAX_ENTRY_BYTES, and returns the entry's size. masth.sor is DOS text, so
// every line break goes out as CR LF.
std::size_t recast_entry(std::string_view line, char* entry) {
    char* out = entry;
    *out++ = '\\';
    *out++ = '2';

    // A record holds at most one newline, at its end; the entry's text stops
    // there. The heading runs to the closing mark, or to the end of the text
    // when the entry has none.
    const bool has_newline = !line.empty() && line.back() == '\n';
    const char* const text_end = line.data() + line.size() - (has_newline ? 1 : 0);
    const char* p = line.empty() ? text_end : line.data() + 1;  // just after the opening '!'
    const void* closing_mark = p < text_end ? std::memchr(p, '!', static_cast<std::size_t>(text_end - p)) : nullptr;
    const char* const heading_end = closing_mark != nullptr ? static_cast<const char*>(closing_mark) : text_end;

    for (; p < heading_end; ++p) {
        const char c = *p;
        if (c == '*' && heading_end - p >= 3 && p[1] == '/' && p[2] == '*') {
            *out++ = '\r';
            *out++ = '\n';
            p += 2;
            continue;
        }
        // Every character is copied; a backslash also gets a 1 after it. The
        // 1 is written every time and kept only after a backslash.
        out[0] = c;
        out[1] = '1';
        out += c == '\\' ? 2 : 1;
    }
    if (closing_mark != nullptr) {
        // The tail follows the closing mark unchanged.
        const std::size_t tail_length = static_cast<std::size_t>(text_end - heading_end - 1);
        std::memcpy(out, heading_end + 1, tail_length);
        out += tail_length;
    }
    *out++ = '\r';
    *out++ = '\n';
    return static_cast<std::size_t>(out - entry);
}

}  // namespace

void write_record(std::string_view line, std::FILE* output) {
    char entry[MAX_ENTRY_BYTES];
    const std::size_t size = recast_entry(line, entry);
    std::fwrite(entry, 1, size, output);
}

void write_sorted(const RecordTable& table, std::FILE* output) {
    // One large write instead of one per entry: the stream then hands the
    // block straight to the system without copying it into its own buffer.
    // Static, so that a small stack is enough for the run.
    static char block[WRITE_BLOCK_SIZE];
    std::size_t used = 0;
    for (int i = 0; i < table.count; ++i) {
        const IndexRecord& entry = table.entries[i];
        if (entry.length == 0 || entry.line[0] != '!') {
            continue;
        }
        if (WRITE_BLOCK_SIZE - used < MAX_ENTRY_BYTES) {
            std::fwrite(block, 1, used, output);
            used = 0;
        }
        used += recast_entry(std::string_view(entry.line, entry.length), block + used);
    }
    if (used > 0) {
        std::fwrite(block, 1, used, output);
    }
}
