// libFuzzer target: arbitrary bytes as masth.ind, through the real reader,
// sort and writer, in memory. Aborts when a property that holds for every
// input is broken.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index_reader.hpp"
#include "key_sort.hpp"
#include "sorted_writer.hpp"

namespace {

void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

// The records the bytes hold, by the plain rules: text up to the first
// Ctrl-Z, CRs dropped, cut after each newline and at every 509 characters.
std::vector<std::string> expected_records(std::string_view bytes) {
    std::vector<std::string> records;
    std::string current;
    for (const char c : bytes) {
        if (c == '\x1a' || records.size() == MAX_RECORDS) {
            break;
        }
        if (c == '\r') {
            continue;
        }
        current += c;
        if (c == '\n' || current.size() == LINE_CHUNK) {
            records.push_back(current);
            current.clear();
        }
    }
    if (!current.empty() && records.size() < MAX_RECORDS) {
        records.push_back(current);
    }
    return records;
}

// Collects what a writer puts into a stream.
struct MemoryOutput {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);

    std::string taken() {
        std::fflush(stream);
        std::string bytes(buffer, size);
        std::rewind(stream);
        return bytes;
    }
    ~MemoryOutput() {
        std::fclose(stream);
        std::free(buffer);
    }
};

// The entry `line` recast by the plain rules, byte by byte: backslash and
// 2, the heading up to the closing mark with each "*/*" a line break and
// each backslash followed by 1, the tail unchanged, CR LF.
std::string expected_entry(std::string_view line) {
    const std::size_t end = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    std::string entry = "\\2";
    std::size_t p = 1;
    while (p < end && line[p] != '!') {
        if (p + 3 <= end && line.substr(p, 3) == "*/*") {
            entry += "\r\n";
            p += 3;
            continue;
        }
        entry += line[p];
        if (line[p] == '\\') {
            entry += '1';
        }
        ++p;
    }
    if (p < end) {
        ++p;  // the closing mark
    }
    entry += line.substr(p, end - p);
    entry += "\r\n";
    return entry;
}

bool is_key_character(char c) { return c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads, checks, sorts, checks and writes; returns what was written.
std::string sort_and_check(const std::uint8_t* data, std::size_t size) {
    // fmemopen refuses an empty buffer on some C libraries; a buffer of
    // one byte with a size of zero is the same empty file.
    static char empty = 0;
    void* bytes = size > 0 ? const_cast<std::uint8_t*>(data) : static_cast<void*>(&empty);
    std::FILE* input = fmemopen(bytes, size, "rb");
    require(input != nullptr, "the input opens");
    RecordTable table;
    require(read_index(input, table) == ReadOutcome::complete, "an in-memory read is never cut short");
    std::fclose(input);

    const std::vector<std::string> records =
        expected_records(std::string_view(reinterpret_cast<const char*>(data), size));
    require(table.count >= 0 && table.count <= MAX_RECORDS, "count is within the table");
    require(static_cast<std::size_t>(table.count) == records.size(), "count is the number of records");

    std::unordered_map<const char*, int> input_position;
    for (int i = 0; i < table.count; ++i) {
        const IndexRecord& record = table.entries[i];
        require(std::string(record.line, record.length) == records[static_cast<std::size_t>(i)],
                "each record holds its text");
        require(record.line[record.length] == '\0', "each line is terminated");
        require(record.key[KEY_WIDTH - 1] == '\0', "each key is terminated");
        for (int k = 0; k < KEY_WIDTH - 1; ++k) {
            require(is_key_character(record.key[k]), "keys hold letters and spaces");
            require(k < KEY_LETTERS || record.key[k] == ' ', "keys hold at most 11 letters");
        }
        input_position[record.line] = i;
    }

    sort_records(table);
    for (int i = 1; i < table.count; ++i) {
        const int order = compare_keys(table.entries[i - 1], table.entries[i]);
        require(order <= 0, "the table is in key order");
        require(order != 0 || input_position[table.entries[i - 1].line] < input_position[table.entries[i].line],
                "equal keys keep their input order");
    }

    MemoryOutput memory;
    std::string expected_output;
    for (int i = 0; i < table.count; ++i) {
        const IndexRecord& record = table.entries[i];
        if (record.line[0] == '!') {
            const std::string_view line(record.line, record.length);
            write_record(line, memory.stream);
            const std::string entry = memory.taken();
            require(entry == expected_entry(line), "each entry is recast by the rules");
            expected_output += entry;
        }
    }
    write_sorted(table, memory.stream);
    const std::string output = memory.taken();
    require(output == expected_output, "one entry per record that begins with '!'");
    release_records(table);
    return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string first = sort_and_check(data, size);
    const std::string second = sort_and_check(data, size);
    require(first == second, "the same bytes give the same output");
    return 0;
}
