#include "index_check.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "check_reading.hpp"
#include "index_reader.hpp"
#include "index_record.hpp"
#include "key_sort.hpp"

namespace {

// The order of findings on one line: the file's own first, then what the
// record is, then what its key does.
enum class Tag {
    byte_order_mark,
    utf_16,
    cr_line_ends,
    split_line,
    not_an_entry,
    unclosed_heading,
    five_letters,
    tail_letters,
    control_word,
    non_ascii,
    shared_key,
    duplicate,
    after_ctrl_z,
    over_limit,
};

const char* tag_name(Tag tag) {
    switch (tag) {
        case Tag::byte_order_mark:
            return "byte-order-mark";
        case Tag::utf_16:
            return "utf-16";
        case Tag::cr_line_ends:
            return "cr-line-ends";
        case Tag::split_line:
            return "split-line";
        case Tag::not_an_entry:
            return "not-an-entry";
        case Tag::unclosed_heading:
            return "unclosed-heading";
        case Tag::five_letters:
            return "five-letters";
        case Tag::tail_letters:
            return "tail-letters";
        case Tag::control_word:
            return "control-word";
        case Tag::non_ascii:
            return "non-ascii";
        case Tag::shared_key:
            return "shared-key";
        case Tag::duplicate:
            return "duplicate";
        case Tag::after_ctrl_z:
            return "after-ctrl-z";
        case Tag::over_limit:
            return "over-limit";
    }
    return "";
}

struct RankedFinding {
    long line;
    Tag tag;
    std::string message;
};

// One record the sorter takes, with what the checks need of it.
struct TakenRecord {
    long line;
    std::string_view text;  // newline kept
    IndexRecord keyed;      // the key only; `line` unused
};

// An entry's parts: the heading runs to the next '!' or, without one, to
// the newline or the end.
struct HeadingParts {
    std::string_view heading;
    bool closed;
};

std::string_view without_newline(std::string_view text) {
    return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
}

HeadingParts parts_of(std::string_view text) {
    const std::string_view line = without_newline(text);
    const std::size_t close = line.find('!', 1);
    if (close == std::string_view::npos) {
        return {line.substr(1), false};
    }
    return {line.substr(1, close - 1), true};
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The pieces appended to one string, without a temporary for each.
template <typename... Pieces>
std::string joined(const Pieces&... pieces) {
    std::string text;
    text.reserve((std::string_view(pieces).size() + ...));
    (text.append(std::string_view(pieces)), ...);
    return text;
}

// What scanning an entry as the key rule does met on the way: the letters
// it took, where they came from, and what it skipped.
struct KeyScan {
    std::string letters;                          // before any blanking
    std::string tail_letters;                     // those taken from the tail
    std::vector<std::string_view> control_words;  // whose letters were taken, each once
    bool high_byte_in_heading = false;            // a byte of 0x80 or above before the key was full
};

// Scans `text` into `scan`, which is reused so that a scan allocates nothing.
void scan_key(std::string_view text, std::size_t heading_end, KeyScan& scan) {
    scan.letters.clear();
    scan.tail_letters.clear();
    scan.control_words.clear();
    scan.high_byte_in_heading = false;
    // Where the control word being read begins (its backslash), if any.
    std::size_t word = std::string_view::npos;
    const auto end_word = [&](std::size_t end) {
        if (word != std::string_view::npos && end > word + 1) {
            const std::string_view name = text.substr(word, end - word);
            if (std::find(scan.control_words.begin(), scan.control_words.end(), name) == scan.control_words.end()) {
                scan.control_words.emplace_back(name);
            }
        }
    };
    std::size_t i = 0;
    for (; i < text.size() && text[i] != '\n' && scan.letters.size() < KEY_LETTERS; ++i) {
        const char c = text[i];
        if (is_ascii_letter(c)) {
            scan.letters += c;
            if (i > heading_end) {
                scan.tail_letters += c;
            }
            continue;
        }
        if (word != std::string_view::npos) {
            end_word(i);
        }
        word = c == '\\' ? i : std::string_view::npos;
        if (i < heading_end && static_cast<unsigned char>(c) >= 0x80) {
            scan.high_byte_in_heading = true;
        }
    }
    end_word(i);
}

std::string key_letters(const IndexRecord& record) {
    std::string letters(record.key, KEY_LETTERS);
    letters.erase(letters.find_last_not_of(' ') + 1);
    return letters;
}

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool is_entry(std::string_view text) { return !text.empty() && text[0] == '!'; }

// UTF-16 shows in its first bytes: a byte-order mark, or a NUL in every
// other byte, since index text is mostly ASCII.
bool looks_like_utf16(std::string_view start) {
    if (starts_with(start, "\xff\xfe") || starts_with(start, "\xfe\xff")) {
        return true;
    }
    const std::size_t pairs = start.size() / 2;
    if (pairs < 2) {
        return false;
    }
    bool even_nul = true;
    bool odd_nul = true;
    for (std::size_t i = 0; i < pairs; ++i) {
        even_nul = even_nul && start[2 * i] == '\0';
        odd_nul = odd_nul && start[2 * i + 1] == '\0';
    }
    return even_nul != odd_nul;
}

// Tallies the records of one line of the file, to tell a line longer than
// LINE_CHUNK: one whose cut is followed by more than its newline.
struct LineTally {
    long line = 0;
    std::size_t characters = 0;  // newline not counted
    int records = 0;
    bool split = false;
    bool taken = false;  // its first record is among those the sorter takes
    bool last_cut = false;
};

// Everything one check works on: the records the sorter takes, what was
// read around them, and the findings so far.
struct Checking {
    IndexText file;
    std::vector<TakenRecord> taken;
    std::vector<std::pair<long, LineTally>> split_lines;  // in line order
    long records_past_limit = 0;
    long first_past_limit_line = 0;
    bool any_newline = false;
    bool read_error = false;
    long ctrl_z_at = 0;         // the first Ctrl-Z's line, 0 without one
    bool ignored_text = false;  // text other than line ends follows it
    bool utf16 = false;
    bool byte_order_mark = false;
    bool cr_only = false;
    bool record_findings = true;       // no file-level finding explains the records
    std::vector<std::size_t> entries;  // positions of the entries, in key order once sorted
    std::vector<HeadingParts> parts;   // of each entry
    std::vector<long> duplicate_of;    // the earlier line with the same text, or 0
    std::vector<RankedFinding> found;

    // Whether the findings of a record starting on `line` are explained by
    // another cause already.
    bool explained(long line) const {
        const auto split = std::lower_bound(split_lines.begin(), split_lines.end(), line,
                                            [](const auto& tallied, long wanted) { return tallied.first < wanted; });
        return !record_findings || (byte_order_mark && line == 1) || (ignored_text && line == ctrl_z_at) ||
               (split != split_lines.end() && split->first == line);
    }
};

// Cuts `input` to its end: keeps the records the sorter takes, tallies the
// lines and counts what lies past the limit, then the file's own facts.
void read_records(std::FILE* input, Checking& c) {
    c.file = read_index_text(input);
    c.taken.reserve(MAX_RECORDS);

    LineTally tally;
    const auto close_line = [&]() {
        if (tally.split && tally.taken) {
            c.split_lines.emplace_back(tally.line, tally);
        }
    };
    for (const ReadRecord& record : c.file.records) {
        const std::string_view text = c.file.text_of(record);
        c.any_newline = c.any_newline || text.back() == '\n';
        if (record.line != tally.line) {
            close_line();
            tally = LineTally{};
            tally.line = record.line;
            tally.taken = c.taken.size() < static_cast<std::size_t>(MAX_RECORDS);
        }
        if (tally.last_cut && text != "\n") {
            tally.split = true;
        }
        tally.characters += without_newline(text).size();
        ++tally.records;
        tally.last_cut = record.cut;

        if (c.taken.size() < static_cast<std::size_t>(MAX_RECORDS)) {
            TakenRecord kept{record.line, text, IndexRecord{}};
            make_key(text, kept.keyed.key);
            c.taken.push_back(kept);
        } else if (c.records_past_limit++ == 0) {
            c.first_past_limit_line = record.line;
        }
    }
    close_line();
    c.read_error = c.file.read_error;
    c.ctrl_z_at = c.file.ctrl_z_line;
    c.ignored_text = c.file.text_after_ctrl_z;
    const std::string_view start = c.file.start;
    c.utf16 = looks_like_utf16(start);
    c.byte_order_mark = !c.utf16 && starts_with(start, "\xef\xbb\xbf");
    c.cr_only = !c.utf16 && c.file.carriage_return && !c.any_newline;
    c.record_findings = !c.utf16 && !c.cr_only;
}

// The findings about the file as a whole, and about its lines' lengths and
// number.
void add_file_findings(Checking& c) {
    if (c.utf16) {
        c.found.push_back({1, Tag::utf_16,
                           "the file is in UTF-16, which is read byte by byte: its entries will be lost or garbled; "
                           "save it as ASCII or UTF-8"});
    }
    if (c.byte_order_mark) {
        c.found.push_back({1, Tag::byte_order_mark,
                           "the file begins with a UTF-8 byte-order mark, so its first line does not begin with '!' "
                           "and is never written; save the file without a byte-order mark"});
    }
    if (c.cr_only) {
        c.found.push_back({1, Tag::cr_line_ends,
                           "the lines end in CR alone; the CRs are dropped, so the whole text is one line, cut into "
                           "records of 509 characters; save the file with CR LF or LF line ends"});
    }
    if (c.ignored_text && !c.utf16) {
        c.found.push_back({c.ctrl_z_at, Tag::after_ctrl_z,
                           "text follows a Ctrl-Z, which ends the index: everything after it is ignored; remove "
                           "the Ctrl-Z if that text belongs to the index"});
    }

    if (c.record_findings && c.records_past_limit > 0) {
        c.found.push_back({c.first_past_limit_line, Tag::over_limit,
                           std::to_string(c.records_past_limit) +
                               (c.records_past_limit == 1 ? " record lies" : " records lie") + " past the 900th and " +
                               (c.records_past_limit == 1 ? "is" : "are") +
                               " left out of masth.sor; shorten the index"});
    }
    if (c.record_findings) {
        for (const auto& [line, split] : c.split_lines) {
            c.found.push_back({line, Tag::split_line,
                               "this line has " + std::to_string(split.characters) +
                                   " characters, more than 509: it is cut into " + std::to_string(split.records) +
                                   " records, and its rest is read as lines of their own; shorten the line"});
        }
    }
}

// The entries and their parts, in the order the sorter gives them.
void order_entries(Checking& c) {
    c.parts.resize(c.taken.size());
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
        if (is_entry(c.taken[i].text)) {
            c.entries.push_back(i);
            c.parts[i] = parts_of(c.taken[i].text);
        }
    }

    // Sorted by the sorter's own sort, over a table of their keys whose
    // lengths carry the positions back: the order is the sorter's by
    // construction. Equal keys keep their input order and stand together,
    // so shared keys are found group by group.
    static RecordTable keys;
    keys.count = 0;
    for (const std::size_t i : c.entries) {
        IndexRecord& record = keys.entries[keys.count++];
        std::memcpy(record.key, c.taken[i].keyed.key, KEY_WIDTH);
        record.line = nullptr;
        record.length = i;
    }
    sort_records(keys);
    for (int k = 0; k < keys.count; ++k) {
        c.entries[static_cast<std::size_t>(k)] = keys.entries[k].length;
    }
}

// Finds duplicates by a hash of their text, in a table of positions: one
// probe or a few for each entry, and no storage per entry.
void find_duplicates(Checking& c) {
    c.duplicate_of.assign(c.taken.size(), 0);  // the earlier line with the same text
    std::size_t slots = 16;
    while (slots < 2 * c.entries.size()) {
        slots *= 2;
    }
    std::vector<std::size_t> table(slots, 0);  // a position plus one; 0 for an empty slot
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
        if (!is_entry(c.taken[i].text)) {
            continue;
        }
        const std::string_view text = without_newline(c.taken[i].text);
        for (std::size_t slot = std::hash<std::string_view>{}(text) & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
            if (table[slot] == 0) {
                table[slot] = i + 1;
                break;
            }
            if (without_newline(c.taken[table[slot] - 1].text) == text) {
                c.duplicate_of[i] = c.taken[table[slot] - 1].line;
                break;
            }
        }
    }
}

// Finds shared keys group by group. Most groups hold one heading; the
// others are sorted by heading, so each heading's first entry is found in
// one pass.
void add_shared_keys(Checking& c) {
    std::vector<std::size_t> members;
    for (std::size_t group = 0; group < c.entries.size();) {
        const std::size_t first = c.entries[group];
        std::size_t end = group + 1;
        bool one_heading = true;
        while (end < c.entries.size() && compare_keys(c.taken[first].keyed, c.taken[c.entries[end]].keyed) == 0) {
            one_heading = one_heading && c.parts[c.entries[end]].heading == c.parts[first].heading;
            ++end;
        }
        // Blanked keys are not compared: they say nothing about headings.
        if (one_heading || key_letters(c.taken[first].keyed).empty()) {
            group = end;
            continue;
        }
        members.assign(c.entries.begin() + static_cast<std::ptrdiff_t>(group),
                       c.entries.begin() + static_cast<std::ptrdiff_t>(end));
        std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
            const int heading = c.parts[a].heading.compare(c.parts[b].heading);
            return heading != 0 ? heading < 0 : a < b;
        });
        for (std::size_t m = 0; m < members.size(); ++m) {
            const std::size_t i = members[m];
            const bool first_of_heading = m == 0 || c.parts[members[m - 1]].heading != c.parts[i].heading;
            if (first_of_heading && c.parts[i].heading != c.parts[first].heading && !c.explained(c.taken[i].line)) {
                c.found.push_back({c.taken[i].line, Tag::shared_key,
                                   joined("the heading \"", c.parts[i].heading, "\" has the same key as \"",
                                          c.parts[first].heading, "\" on line ", std::to_string(c.taken[first].line),
                                          ", so the entries of the two interleave in input order; make their first "
                                          "11 letters differ")});
            }
        }
        group = end;
    }
}

// The findings about each record on its own.
void add_record_findings(Checking& c) {
    KeyScan scan;
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
        const TakenRecord& kept = c.taken[i];
        if (c.explained(kept.line)) {
            continue;
        }
        if (c.duplicate_of[i] != 0) {
            // The earlier entry already says what this one would.
            c.found.push_back({kept.line, Tag::duplicate,
                               joined("this entry is the same as the one on line ", std::to_string(c.duplicate_of[i]),
                                      ", so masth.sor holds it twice; remove one of them")});
            continue;
        }
        if (!is_entry(kept.text)) {
            if (kept.text == "\n") {
                continue;
            }
            const std::size_t first = kept.text.find_first_not_of(" \t");
            c.found.push_back(
                {kept.line, Tag::not_an_entry,
                 first != std::string::npos && kept.text[first] == '!'
                     ? "this line has a blank or tab before its '!', so it is not an entry: it is counted but never "
                       "written to masth.sor; remove what stands before the '!'"
                     : "this line does not begin with '!', so it is counted but never written to masth.sor; remove "
                       "it, or begin it with '!' if it is an entry"});
            continue;
        }
        const HeadingParts& entry_parts = c.parts[i];
        if (!entry_parts.closed) {
            c.found.push_back({kept.line, Tag::unclosed_heading,
                               "this entry has no closing '!', so the whole line is its heading and it has no page; "
                               "put a '!' between the heading and the page"});
        }
        const std::size_t heading_end = entry_parts.closed ? 1 + entry_parts.heading.size() : kept.text.size();
        scan_key(kept.text, heading_end, scan);
        if (scan.letters.size() == static_cast<std::size_t>(BLANKED_LETTER_COUNT)) {
            c.found.push_back({kept.line, Tag::five_letters,
                               joined("the key \"", scan.letters,
                                      "\" has exactly five letters, so it is blanked and this entry sorts before "
                                      "every other; give the heading a longer form, or accept its place at the top")});
        }
        if (!scan.tail_letters.empty()) {
            c.found.push_back(
                {kept.line, Tag::tail_letters,
                 joined("the letters \"", scan.tail_letters, "\" after the heading join the key \"", scan.letters,
                        "\", so this entry may sort apart from the other entries of its heading; keep "
                        "letters out of the page, or accept the split")});
        }
        if (!scan.control_words.empty()) {
            std::string words;
            for (const std::string_view word : scan.control_words) {
                words += words.empty() ? "" : ", ";
                words += word;
            }
            c.found.push_back({kept.line, Tag::control_word,
                               joined("the letters of ", words, " are part of the key \"", scan.letters,
                                      "\", so this entry sorts by them; begin the heading with the word it should sort "
                                      "by and put markup after it")});
        }
        if (scan.high_byte_in_heading) {
            c.found.push_back({kept.line, Tag::non_ascii,
                               joined("the heading holds bytes beyond ASCII (accents or UTF-8) that are left out of "
                                      "the key \"",
                                      scan.letters, "\"; write accents as TeX accents, such as \\'E")});
        }
    }
}

}  // namespace

IndexCheck check_index(std::FILE* input, bool list_order) {
    Checking c;
    c.found.reserve(MAX_RECORDS);
    read_records(input, c);
    add_file_findings(c);
    order_entries(c);
    find_duplicates(c);
    add_shared_keys(c);
    add_record_findings(c);

    IndexCheck check;
    check.read_error = c.read_error;
    check.records = static_cast<int>(c.taken.size());
    check.entries = static_cast<int>(c.entries.size());
    if (list_order) {
        for (const std::size_t i : c.entries) {
            const TakenRecord& kept = c.taken[i];
            check.order.push_back({kept.line, key_letters(kept.keyed), std::string(c.parts[i].heading)});
        }
    }

    // In line order, and on one line in the order of the tags; sorting
    // positions keeps the messages where they are.
    std::vector<std::size_t> ranked(c.found.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        ranked[i] = i;
    }
    std::sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) {
        const RankedFinding& x = c.found[a];
        const RankedFinding& y = c.found[b];
        return x.line != y.line ? x.line < y.line : x.tag != y.tag ? x.tag < y.tag : a < b;
    });
    check.findings.reserve(c.found.size());
    for (const std::size_t i : ranked) {
        check.findings.push_back({c.found[i].line, tag_name(c.found[i].tag), std::move(c.found[i].message)});
    }
    return check;
}

std::string findings_report(const std::string& file_name, const IndexCheck& check) {
    std::string report;
    for (const CheckFinding& finding : check.findings) {
        report += file_name;
        report += ':';
        report += std::to_string(finding.line);
        report += ": warning: ";
        report += finding.message;
        report += " [";
        report += finding.tag;
        report += "]\n";
    }
    return report;
}

std::string order_listing(const std::string& file_name, const IndexCheck& check) {
    std::string listing;
    for (const ListedEntry& entry : check.order) {
        listing += file_name;
        listing += ':';
        listing += std::to_string(entry.line);
        listing += ": ";
        listing += entry.letters.empty() ? "(blank)" : entry.letters;
        listing += " | ";
        listing += entry.heading;
        listing += '\n';
    }
    return listing;
}

std::string summary_line(const std::string& file_name, const IndexCheck& check) {
    return joined(file_name, ": ", std::to_string(check.records), " records, ", std::to_string(check.entries),
                  " entries, ", std::to_string(check.findings.size()), " warnings\n");
}
