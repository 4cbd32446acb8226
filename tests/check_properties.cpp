#include "check_properties.hpp"

#include <algorithm>
#include <cstdio>
#include <memory_resource>
#include <set>
#include <vector>

#include "index_check.hpp"
#include "index_reader.hpp"
#include "key_sort.hpp"
#include "reader_order.hpp"
#include "sorted_writer.hpp"

namespace {

std::FILE* stream_of(std::string_view bytes) {
    // fmemopen refuses an empty buffer on some C libraries; a buffer of one
    // byte with a size of zero is the same empty file.
    static char empty = 0;
    void* data = bytes.empty() ? static_cast<void*>(&empty) : const_cast<char*>(bytes.data());
    return fmemopen(data, bytes.size(), "rb");
}

bool is_placement(Tag tag) { return tag >= Tag::five_letters && tag <= Tag::tail_letters; }

// The length of a longest strictly increasing run of `values`.
std::size_t longest_increasing_run(const std::vector<std::size_t>& values) {
    std::vector<std::size_t> smallest_end;  // of a run of each length
    for (const std::size_t value : values) {
        const auto at = std::lower_bound(smallest_end.begin(), smallest_end.end(), value);
        if (at == smallest_end.end()) {
            smallest_end.push_back(value);
        } else {
            *at = value;
        }
    }
    return smallest_end.size();
}

}  // namespace

std::string broken_check_property(std::string_view bytes) {
    std::FILE* input = stream_of(bytes);
    const IndexCheck check = check_index(input, true);
    std::fclose(input);
    if (check.read_error) {
        return "an in-memory read is never cut short";
    }

    // The entries as the sorter reads and sorts them, each with its place in
    // a reader's order: by its reading, then its place in masth.ind.
    static RecordTable table;
    input = stream_of(bytes);
    read_index(input, table);
    std::fclose(input);
    static RecordTable entries;
    entries.count = 0;
    for (int i = 0; i < table.count; ++i) {
        if (table.entries[i].length > 0 && table.entries[i].line[0] == '!') {
            entries.entries[entries.count++] = table.entries[i];
        }
    }
    const int count = entries.count;
    std::string problem = check.records != table.count ? "the checker counts the sorter's records" : "";
    if (problem.empty() && check.order.size() != static_cast<std::size_t>(count)) {
        problem = "every entry is listed in the order";
    }
    std::vector<std::pair<std::string, int>> readings;
    std::pmr::monotonic_buffer_resource arena;
    for (int i = 0; i < count && problem.empty(); ++i) {
        const EntryParts parts = entry_parts(std::string_view(entries.entries[i].line, entries.entries[i].length));
        readings.emplace_back(std::string(read_heading(parts.heading, arena).order), i);
    }
    std::vector<std::pair<std::string, int>> by_reader = readings;
    std::sort(by_reader.begin(), by_reader.end());
    std::vector<std::size_t> reader_place(readings.size());
    for (std::size_t place = 0; place < by_reader.size(); ++place) {
        reader_place[static_cast<std::size_t>(by_reader[place].second)] = place;
    }
    static int order[MAX_RECORDS];
    sorted_order(entries, order);

    std::set<std::string> named;
    std::set<long> explained_lines;
    bool record_findings = true;
    for (const CheckFinding& finding : check.findings) {
        if (finding.message.empty() || finding.message.size() > MAX_MESSAGE_LENGTH ||
            finding.message.find('\n') != std::string::npos) {
            problem = "every message is one line of 1 to 100 characters: " + finding.message;
        }
        if (is_placement(finding.tag) && !named.insert(finding.headings.at(0)).second) {
            problem = "no heading gets two placement warnings: " + finding.headings[0];
        }
        explained_lines.insert(finding.tag == Tag::split_line ? finding.line : 0);
        explained_lines.insert(finding.tag == Tag::byte_order_mark ? 1 : 0);
        record_findings = record_findings && finding.tag != Tag::utf_16 && finding.tag != Tag::cr_line_ends;
    }

    std::vector<std::size_t> all_places;
    std::vector<std::size_t> kept_places;
    std::set<std::string> must_move;
    for (int k = 0; k < count && problem.empty(); ++k) {
        const PreviewEntry& listed = check.order[static_cast<std::size_t>(k)];
        const IndexRecord& entry = entries.entries[order[k]];
        const EntryParts parts = entry_parts(std::string_view(entry.line, entry.length));
        if (listed.heading != parts.heading || listed.tail != parts.tail) {
            problem = "the order listed is masth.sor's";
        }
        if (!record_findings) {
            // The file is not read as lines of text: nothing is said of its order.
            problem = listed.must_move ? "no entry is said to move when the file is not read as lines" : problem;
            continue;
        }
        const std::size_t place = reader_place[static_cast<std::size_t>(order[k])];
        all_places.push_back(place);
        if (!listed.must_move) {
            if (!kept_places.empty() && kept_places.back() > place) {
                problem = "without the entries that must move, the rest is in a reader's order";
            }
            kept_places.push_back(place);
        } else if (explained_lines.count(listed.line) == 0) {
            must_move.emplace(listed.heading);
        }
    }
    if (problem.empty() && kept_places.size() != longest_increasing_run(all_places)) {
        problem = "the entries that must move are the fewest that do";
    }
    for (const std::string& heading : must_move) {
        if (problem.empty() && named.count(heading) == 0) {
            problem = "each heading that must move is named: " + heading;
        }
    }
    for (const std::string& heading : named) {
        // Some entry of a named heading prints the wrong way round against
        // another entry.
        bool against = false;
        for (int a = 0; a < count && !against; ++a) {
            const IndexRecord& entry = entries.entries[order[a]];
            if (entry_parts(std::string_view(entry.line, entry.length)).heading != heading) {
                continue;
            }
            for (int b = 0; b < count && !against; ++b) {
                const bool sorter_before = a < b;
                const bool reader_before =
                    reader_place[static_cast<std::size_t>(order[a])] < reader_place[static_cast<std::size_t>(order[b])];
                against = a != b && sorter_before != reader_before;
            }
        }
        if (problem.empty() && !against) {
            problem = "a heading named prints against a reader's order: " + heading;
        }
    }
    release_records(table);

    input = stream_of(bytes);
    const IndexCheck again = check_index(input);
    std::fclose(input);
    if (problem.empty() && findings_report("f", again, {}) != findings_report("f", check, {})) {
        problem = "the same bytes give the same report";
    }
    return problem;
}
