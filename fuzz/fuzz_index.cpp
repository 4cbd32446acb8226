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
#include "test_models.hpp"

namespace {

void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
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

// The heading recast byte by byte and, where the processor has it, sixteen
// bytes at a time: the two forms give the same bytes.
void require_forms_agree(std::string_view heading) {
    static char bytewise[2 * LINE_CHUNK];
    static char blockwise[2 * LINE_CHUNK];
    const char* const bytewise_end = recast_heading_bytewise(heading, bytewise);
    if (const HeadingRecast blocks = blockwise_recast()) {
        const char* const blockwise_end = blocks(heading, blockwise);
        require(std::string_view(bytewise, static_cast<std::size_t>(bytewise_end - bytewise)) ==
                    std::string_view(blockwise, static_cast<std::size_t>(blockwise_end - blockwise)),
                "both forms of the heading recast agree");
    }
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
        records_by_the_rules(std::string_view(reinterpret_cast<const char*>(data), size));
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
            require(entry == entry_by_the_rules(line), "each entry is recast by the rules");
            require_forms_agree(entry_parts(line).heading);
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
