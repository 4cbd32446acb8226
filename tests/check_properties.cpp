#include "check_properties.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "index_format.hpp"
#include "index_reader.hpp"
#include "key_sort.hpp"
#include "reader_order.hpp"
#include "test_models.hpp"

namespace {

std::FILE* stream_of(std::string_view bytes) {
    // fmemopen refuses an empty buffer on some C libraries; a buffer of one
    // byte with a size of zero is the same empty file.
    static char empty = 0;
    void* data = bytes.empty() ? static_cast<void*>(&empty) : const_cast<char*>(bytes.data());
    return fmemopen(data, bytes.size(), "rb");
}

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

// One entry as the sorter reads it, with what a reader sees of it.
struct ModelEntry {
    std::string line;  // its record
    std::string heading;
    std::string main_heading;
    std::string reading;
    std::string main_reading;
    char key[KEY_WIDTH];
    int key_letters;
    std::uint16_t letter_at[KEY_LETTERS];
    bool has_letters;
    long line_number;
    bool explained;  // its line is cut, or the byte-order mark's, or it repeats an earlier entry
    std::size_t sorter_place;
    std::size_t reader_place;
    int group;  // entries of equal keys, full before the sub-heading, with one main heading as read
};

bool blank(const ModelEntry& entry) { return entry.key[0] == ' '; }

// The heading a finding names for where `entry` prints: its group's main
// heading, or its own.
const std::string& naming_heading(const ModelEntry& entry) {
    return entry.group >= 0 ? entry.main_heading : entry.heading;
}

std::vector<ModelEntry> model_entries(std::string_view bytes, const IndexCheck& check) {
    static RecordTable table;
    std::FILE* input = stream_of(bytes);
    read_index(input, table);
    std::fclose(input);
    std::set<long> explained_lines;
    for (int i = 0; i < check.finding_count; ++i) {
        const CheckFinding& finding = check.findings[i];
        if (finding.tag == Tag::split_line) {
            explained_lines.insert(finding.line);
        }
        if (finding.tag == Tag::byte_order_mark) {
            explained_lines.insert(1);
        }
    }
    static char arena_bytes[1 << 22];
    ReadingArena arena{arena_bytes, sizeof arena_bytes, 0};
    std::vector<ModelEntry> entries;
    std::set<std::string> lines_seen;
    long line = 1;
    for (int i = 0; i < table.count; ++i) {
        const std::string_view text(table.entries[i].line, table.entries[i].length);
        const long this_line = line;
        line += !text.empty() && text.back() == '\n' ? 1 : 0;
        if (!is_index_entry(text)) {
            continue;
        }
        ModelEntry entry{};
        entry.line = std::string(text);
        const EntryParts parts = entry_parts(text);
        entry.heading = std::string(parts.heading);
        const HeadingReading reading = read_heading(parts.heading, arena);
        entry.reading = std::string(reading.order());
        entry.main_reading = std::string(reading.main_order());
        entry.main_heading = entry.heading.substr(
            0, reading.first_part_break == NOWHERE ? entry.heading.size() : reading.first_part_break);
        entry.has_letters = reading.has_letters;
        entry.key_letters = make_key_noting_letters(text, entry.key, entry.letter_at);
        entry.line_number = this_line;
        const std::string without_newline = entry.line.substr(0, entry.line.find('\n'));
        entry.explained = explained_lines.count(this_line) > 0 || !lines_seen.insert(without_newline).second;
        entry.group = -1;
        entries.push_back(entry);
    }
    release_records(table);
    return entries;
}

// Places the entries in masth.sor's order, by the sorter's own sort, and
// in a reader's order, by their readings and then masth.ind's order; and
// finds the groups.
void place(std::vector<ModelEntry>& entries) {
    static RecordTable keys;
    keys.count = static_cast<int>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(keys.entries[i].key, entries[i].key, KEY_WIDTH);
        keys.entries[i].line = entries[i].line.data();
        keys.entries[i].length = entries[i].line.size();
    }
    static int order[MAX_RECORDS];
    sorted_order(keys, order);
    for (std::size_t place = 0; place < entries.size(); ++place) {
        entries[static_cast<std::size_t>(order[place])].sorter_place = place;
    }
    std::vector<std::pair<std::string, std::size_t>> readings;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        readings.emplace_back(entries[i].reading, i);
    }
    std::sort(readings.begin(), readings.end());
    for (std::size_t place = 0; place < readings.size(); ++place) {
        entries[readings[place].second].reader_place = place;
    }
    // A group: equal keys that are full before the first sub-heading, and
    // one main heading as read.
    int groups = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ModelEntry& entry = entries[i];
        const std::size_t main_end = 1 + entry.main_heading.size();
        if (entry.key_letters != KEY_LETTERS || entry.letter_at[KEY_LETTERS - 1] >= main_end) {
            continue;
        }
        for (std::size_t j = 0; j < i && entry.group < 0; ++j) {
            const ModelEntry& other = entries[j];
            if (other.group >= 0 && compare_keys(keys.entries[i], keys.entries[j]) == 0 &&
                other.main_reading == entry.main_reading) {
                entry.group = other.group;
            }
        }
        entry.group = entry.group >= 0 ? entry.group : groups++;
    }
}

bool against(const ModelEntry& a, const ModelEntry& b) {
    return (a.sorter_place < b.sorter_place) != (a.reader_place < b.reader_place);
}

// The headings that placement findings name, each finding's all.
std::multiset<std::string> placement_names(const IndexCheck& check) {
    std::multiset<std::string> named;
    for (int i = 0; i < check.finding_count; ++i) {
        const CheckFinding& finding = check.findings[i];
        if (is_placement(finding.tag)) {
            for_each_heading(check, finding, [&](std::string_view heading) { named.emplace(heading); });
        }
    }
    return named;
}

// Whether some finding about a heading is reported that a line could
// accept.
// The lines of the entries found to repeat an earlier one.
std::set<long> lines_of_copies(const IndexCheck& check) {
    std::set<long> lines;
    for (int i = 0; i < check.finding_count; ++i) {
        if (check.findings[i].tag == Tag::duplicate) {
            lines.insert(check.findings[i].line);
        }
    }
    return lines;
}

std::string reported_about_headings(const IndexCheck& check) {
    for (int i = 0; i < check.finding_count; ++i) {
        const CheckFinding& finding = check.findings[i];
        if (finding.accepted || !is_about_a_heading(finding.tag)) {
            continue;
        }
        bool listable = true;
        for_each_heading(check, finding, [&](std::string_view heading) {
            listable = listable && can_be_listed(heading, static_cast<int>(finding.tag)) &&
                       (heading.empty() || reads_back_whole(heading));
        });
        if (listable) {
            return std::string(check.message_of(finding));
        }
    }
    return "";
}

}  // namespace

OwnedAcceptList::OwnedAcceptList(const std::string& text, const char* name) {
    std::FILE* stream = stream_of(text);
    read_accept_stream(name, stream, list);
    std::fclose(stream);
}

std::unique_ptr<IndexCheck> checked(std::string_view bytes, const AcceptList& accepted) {
    auto check = std::make_unique<IndexCheck>();
    std::FILE* input = stream_of(bytes);
    check_index(input, accepted, *check);
    std::fclose(input);
    return check;
}

std::string report_of(const IndexCheck& check, const ReportFilter& filter, const char* name) {
    return written([&](std::FILE* out) {
        write_findings(out, name, check, filter);
        write_summary(out, name, check, filter);
    });
}

std::string accept_list_after(const IndexCheck& check, const ReportFilter& filter, const AcceptList& existing) {
    NewAcceptLines added{};
    add_accept_lines(added, check, filter, existing, 0);
    const std::string text = written([&](std::FILE* out) { write_accept_list(out, existing, 0, added); });
    release_new_lines(added);
    return text;
}

std::string broken_check_property(std::string_view bytes, int deletions) {
    const std::unique_ptr<IndexCheck> check = checked(bytes);
    if (check->read_error) {
        return "an in-memory read is never cut short";
    }
    std::vector<ModelEntry> entries = model_entries(bytes, *check);
    place(entries);
    static RecordTable table;
    std::FILE* input = stream_of(bytes);
    read_index(input, table);
    std::fclose(input);
    const int records = table.count;
    release_records(table);
    if (check->records != records) {
        return "the checker counts the sorter's records";
    }
    if (check->entry_count != static_cast<int>(entries.size())) {
        return "the checker takes the sorter's entries";
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (static_cast<std::size_t>(check->sorter_order[entries[i].sorter_place]) != i) {
            return "the order is masth.sor's";
        }
    }
    for (int i = 0; i < check->finding_count; ++i) {
        const std::string_view message = check->message_of(check->findings[i]);
        if (message.empty() || message.size() > MAX_MESSAGE_LENGTH || message.find('\n') != std::string_view::npos) {
            return "every message is one line of 1 to 100 characters: " + std::string(message);
        }
    }
    const std::multiset<std::string> named = placement_names(*check);
    for (const std::string& heading : named) {
        if (named.count(heading) > 1) {
            return "no heading is named twice for where it prints: " + heading;
        }
    }
    if (check->record_findings) {
        // Rule one, and the pool of the others.
        // A reader looks by reading, then in masth.ind's order.
        const ModelEntry* first_lettered = nullptr;
        for (const ModelEntry& entry : entries) {
            if (!blank(entry) && (first_lettered == nullptr || entry.reader_place < first_lettered->reader_place)) {
                first_lettered = &entry;
            }
        }
        std::vector<std::pair<std::size_t, std::size_t>> pool;  // sorter place, reader place
        std::size_t pool_moves = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ModelEntry& entry = entries[i];
            const bool rule_one = !entry.explained && blank(entry) && entry.has_letters && first_lettered != nullptr &&
                                  entry.reader_place > first_lettered->reader_place;
            if (rule_one && (!check->moves[i] || named.count(entry.heading) == 0)) {
                return "an entry whose blank key a reader does not expect is named: " + entry.heading;
            }
            if (!rule_one && !entry.explained) {
                pool.emplace_back(entry.sorter_place, entry.reader_place);
                pool_moves += check->moves[i] ? 1 : 0;
            } else if (!rule_one && check->moves[i]) {
                return "an explained entry is not said to move: " + entry.heading;
            }
        }
        std::sort(pool.begin(), pool.end());
        std::vector<std::size_t> places;
        for (const auto& entry : pool) {
            places.push_back(entry.second);
        }
        if (pool_moves > pool.size() - longest_increasing_run(places)) {
            return "the entries found to move are at most the fewest that must: " + std::to_string(pool_moves) + " > " +
                   std::to_string(pool.size() - longest_increasing_run(places));
        }
        // Every pair printed against a reader's order has a heading named.
        std::vector<bool> prints_against(entries.size(), false);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            for (std::size_t j = i + 1; j < entries.size(); ++j) {
                const ModelEntry& x = entries[i];
                const ModelEntry& y = entries[j];
                if (!against(x, y)) {
                    continue;
                }
                prints_against[i] = true;
                prints_against[j] = true;
                if (!x.explained && !y.explained && named.count(naming_heading(x)) == 0 &&
                    named.count(naming_heading(y)) == 0) {
                    return "a pair printed against a reader's order has a heading named: " + x.heading + " | " +
                           y.heading;
                }
            }
        }
        // A group's finding names every spelling of its heading: one of
        // them is enough where another entry of the group prints against.
        std::set<int> groups_against;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (prints_against[i] && entries[i].group >= 0) {
                groups_against.insert(entries[i].group);
            }
        }
        for (const std::string& heading : named) {
            bool found = false;
            for (std::size_t i = 0; i < entries.size() && !found; ++i) {
                found = naming_heading(entries[i]) == heading &&
                        (prints_against[i] || groups_against.count(entries[i].group) > 0);
            }
            if (!found) {
                return "a heading named prints against a reader's order: " + heading;
            }
        }
    }
    if (report_of(*checked(bytes)) != report_of(*check)) {
        return "the same bytes give the same report";
    }

    // Accepting all, the report says nothing about a heading, nor after
    // deleting any one entry; where a heading can be named by no accept
    // line (a blank one, or one that begins with '#'), nothing is said of
    // that.
    for (const ModelEntry& entry : entries) {
        if (!can_be_listed(entry.heading, EVERY_TAG) || !reads_back_whole(entry.heading) ||
            !can_be_listed(entry.main_heading, EVERY_TAG) || !reads_back_whole(entry.main_heading)) {
            return "";
        }
    }
    const std::string list = accept_list_after(*check);
    const OwnedAcceptList accepted(list);
    const std::string again = reported_about_headings(*checked(bytes, accepted.list));
    if (!again.empty()) {
        return "the accept list written accepts every finding about a heading: " + again;
    }
    const bool whole = check->record_findings && check->file.records_past_limit == 0 && !check->file.text_after_ctrl_z;
    const std::vector<std::string> kept = records_by_the_rules(bytes);
    std::vector<std::size_t> deletable;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const bool whole_line = kept[i].back() == '\n' && (i == 0 || kept[i - 1].back() == '\n');
        if (whole && whole_line && is_index_entry(kept[i]) && !(i == 0 && kept[i].rfind("\xef\xbb\xbf", 0) == 0)) {
            deletable.push_back(i);
        }
    }
    // Deleting the first of two copies leaves the second an entry of its
    // own, no longer found to repeat one: where it prints is then a fact
    // that no finding held before, and may be reported. Only the other
    // deletions must bring nothing back.
    const std::set<long> copies = lines_of_copies(*check);
    std::vector<long> line_of_record(kept.size(), 1);
    for (std::size_t i = 1; i < kept.size(); ++i) {
        line_of_record[i] = line_of_record[i - 1] + (kept[i - 1].back() == '\n' ? 1 : 0);
    }
    const std::size_t tries = std::min(deletable.size(), static_cast<std::size_t>(std::max(deletions, 0)));
    for (std::size_t t = 0; t < tries; ++t) {
        const std::size_t gone = deletable[t * deletable.size() / tries];
        std::string fewer;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            fewer += i == gone ? "" : kept[i];
        }
        const std::unique_ptr<IndexCheck> without = checked(fewer);
        if (copies.count(line_of_record[gone]) == 0 && lines_of_copies(*without).size() < copies.size()) {
            continue;
        }
        const std::string back = reported_about_headings(*checked(fewer, accepted.list));
        if (!back.empty()) {
            return "deleting the entry on record " + std::to_string(gone + 1) + " brings back: " + back;
        }
    }
    return "";
}
