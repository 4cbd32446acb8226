// libFuzzer target: arbitrary bytes as an index file, through the checker
// and, beside it, the sorter's own reader and sort. Aborts when a property
// that holds for every input is broken.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "index_check.hpp"
#include "index_reader.hpp"
#include "key_sort.hpp"

namespace {

void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

std::FILE* stream_of(const std::uint8_t* data, std::size_t size) {
    // fmemopen refuses an empty buffer on some C libraries; a buffer of
    // one byte with a size of zero is the same empty file.
    static char empty = 0;
    void* bytes = size > 0 ? const_cast<std::uint8_t*>(data) : static_cast<void*>(&empty);
    std::FILE* input = fmemopen(bytes, size, "rb");
    require(input != nullptr, "the input opens");
    return input;
}

const std::set<std::string_view> TAGS = {
    "five-letters", "tail-letters", "shared-key", "control-word",     "non-ascii", "not-an-entry", "byte-order-mark",
    "utf-16",       "cr-line-ends", "split-line", "unclosed-heading", "duplicate", "after-ctrl-z", "over-limit"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* input = stream_of(data, size);
    const IndexCheck check = check_index(input, true);
    std::fclose(input);
    require(!check.read_error, "an in-memory read is never cut short");

    // The checker reads what the sorter reads, and lists its order.
    static RecordTable table;
    input = stream_of(data, size);
    read_index(input, table);
    std::fclose(input);
    require(check.records == table.count, "the checker counts the sorter's records");
    sort_records(table);
    std::size_t listed = 0;
    for (int i = 0; i < table.count; ++i) {
        const std::string_view line(table.entries[i].line, table.entries[i].length);
        if (line.empty() || line[0] != '!') {
            continue;
        }
        require(listed < check.order.size(), "every entry is listed");
        const ListedEntry& entry = check.order[listed++];
        require(line.substr(1, entry.heading.size()) == entry.heading, "the listing follows the sorted table");
        require(std::string(table.entries[i].key, entry.letters.size()) == entry.letters, "the listing shows the key");
    }
    require(listed == check.order.size(), "only entries are listed");
    require(static_cast<std::size_t>(check.entries) == listed, "the entries are counted");
    release_records(table);

    long previous = 1;
    for (const CheckFinding& finding : check.findings) {
        require(finding.line >= previous, "findings are in line order");
        require(TAGS.count(finding.tag) == 1, "every tag is a known one");
        require(!finding.message.empty(), "every finding says something");
        previous = finding.line;
    }

    input = stream_of(data, size);
    const IndexCheck again = check_index(input);
    std::fclose(input);
    require(findings_report("f", again) == findings_report("f", check), "the same bytes give the same report");
    require(again.order.empty(), "entries are listed only when asked for");
    return 0;
}
