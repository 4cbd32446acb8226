#include "sorted_writer.hpp"

namespace {

// The longest entry: "\2", every heading character doubled, and CR LF.
constexpr std::size_t MAX_ENTRY_BYTES = 2 + 2 * LINE_CHUNK + 2;

}  // namespace

void write_record(std::string_view line, std::FILE* output) {
    // The entry is built whole and written with one call; masth.sor is DOS
    // text, so every line break goes out as CR LF.
    char entry[MAX_ENTRY_BYTES];
    std::size_t size = 0;
    entry[size++] = '\\';
    entry[size++] = '2';

    const std::size_t end = line.size();
    std::size_t p = 1;  // just after the opening '!'
    while (p < end && line[p] != '!' && line[p] != '\n') {
        if (line.compare(p, 3, "*/*") == 0) {
            entry[size++] = '\r';
            entry[size++] = '\n';
            p += 3;
            continue;
        }
        entry[size++] = line[p];
        if (line[p] == '\\') {
            entry[size++] = '1';
        }
        ++p;
    }
    if (p < end && line[p] == '!') {
        ++p;  // the closing mark; the tail follows it unchanged
        while (p < end && line[p] != '\n') {
            entry[size++] = line[p++];
        }
    }
    entry[size++] = '\r';
    entry[size++] = '\n';
    std::fwrite(entry, 1, size, output);
}

void write_sorted(const RecordTable& table, std::FILE* output) {
    for (int i = 0; i < table.count; ++i) {
        const IndexRecord& entry = table.entries[i];
        if (entry.length > 0 && entry.line[0] == '!') {
            write_record(std::string_view(entry.line, entry.length), output);
        }
    }
}
