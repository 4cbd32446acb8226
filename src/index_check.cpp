#include "index_check.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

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
    std::string text;   // newline kept
    IndexRecord keyed;  // the key only; `line` unused
};

// An entry's parts: the heading runs to the next '!' or, without one, to
// the newline or the end.
struct EntryParts {
    std::string_view heading;
    std::string_view tail;
    bool closed;
};

std::string_view without_newline(std::string_view text) {
    return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
}

EntryParts parts_of(std::string_view text) {
    const std::string_view line = without_newline(text);
    const std::size_t close = line.find('!', 1);
    if (close == std::string_view::npos) {
        return {line.substr(1), std::string_view(), false};
    }
    return {line.substr(1, close - 1), line.substr(close + 1), true};
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// What scanning an entry as the key rule does met on the way: the letters
// it took, where they came from, and what it skipped.
struct KeyScan {
    std::string letters;                     // before any blanking
    std::string tail_letters;                // those taken from the tail
    std::vector<std::string> control_words;  // whose letters were taken, each once
    bool high_byte_in_heading = false;       // a byte of 0x80 or above before the key was full
};

KeyScan scan_key(std::string_view text, std::size_t heading_end) {
    KeyScan scan;
    std::string word;  // the control word being read, backslash included
    bool in_word = false;
    for (std::size_t i = 0; i < text.size() && text[i] != '\n' && scan.letters.size() < KEY_LETTERS; ++i) {
        const char c = text[i];
        if (is_ascii_letter(c)) {
            scan.letters += c;
            if (i > heading_end) {
                scan.tail_letters += c;
            }
            if (in_word) {
                word += c;
                continue;
            }
        } else if (i < heading_end && static_cast<unsigned char>(c) >= 0x80) {
            scan.high_byte_in_heading = true;
        }
        if (in_word && word.size() > 1 &&
            std::find(scan.control_words.begin(), scan.control_words.end(), word) == scan.control_words.end()) {
            scan.control_words.push_back(word);
        }
        in_word = c == '\\';
        word = in_word ? "\\" : "";
    }
    if (in_word && word.size() > 1 &&
        std::find(scan.control_words.begin(), scan.control_words.end(), word) == scan.control_words.end()) {
        scan.control_words.push_back(word);
    }
    return scan;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string key_letters(const IndexRecord& record) {
    std::string letters(record.key, KEY_LETTERS);
    letters.erase(letters.find_last_not_of(' ') + 1);
    return letters;
}

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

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

// Whether anything but CR, LF and Ctrl-Z follows the Ctrl-Z: first in the
// bytes the cutter already read, then in the rest of the stream.
bool text_after_ctrl_z(std::string_view read_ahead, std::FILE* input, bool& read_error) {
    const auto only_line_ends = [](const char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != '\x1a') {
                return false;
            }
        }
        return true;
    };
    if (!only_line_ends(read_ahead.data(), read_ahead.size())) {
        return true;
    }
    static char rest[16 * 1024];
    std::size_t got;
    while ((got = std::fread(rest, 1, sizeof rest, input)) > 0) {
        if (!only_line_ends(rest, got)) {
            return true;
        }
    }
    read_error = read_error || std::ferror(input) != 0;
    return false;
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

}  // namespace

IndexCheck check_index(std::FILE* input) {
    static RecordCutter cutter;
    start_cutting(cutter, input);

    IndexCheck check;
    std::vector<RankedFinding> found;
    std::vector<TakenRecord> taken;
    std::vector<std::pair<long, LineTally>> split_lines;
    long records_past_limit = 0;
    long first_past_limit_line = 0;
    bool any_newline = false;

    LineTally tally;
    const auto close_line = [&]() {
        if (tally.split && tally.taken) {
            split_lines.emplace_back(tally.line, tally);
        }
    };
    CutRecord record;
    while (next_record(cutter, record)) {
        any_newline = any_newline || record.text.back() == '\n';
        if (record.line != tally.line) {
            close_line();
            tally = LineTally{};
            tally.line = record.line;
            tally.taken = taken.size() < static_cast<std::size_t>(MAX_RECORDS);
        }
        if (tally.last_cut && record.text != "\n") {
            tally.split = true;
        }
        tally.characters += without_newline(record.text).size();
        ++tally.records;
        tally.last_cut = record.cut;

        if (taken.size() < static_cast<std::size_t>(MAX_RECORDS)) {
            TakenRecord kept{record.line, std::string(record.text), IndexRecord{}};
            make_key(record.text, kept.keyed.key);
            taken.push_back(std::move(kept));
        } else if (records_past_limit++ == 0) {
            first_past_limit_line = record.line;
        }
    }
    close_line();
    check.read_error = cut_short_by_read_error(cutter);

    const long ctrl_z_at = ctrl_z_line(cutter);
    const bool ignored_text = ctrl_z_at != 0 && text_after_ctrl_z(bytes_after_ctrl_z(cutter), input, check.read_error);
    const std::string_view start = file_start(cutter);
    const bool utf16 = looks_like_utf16(start);
    const bool byte_order_mark = !utf16 && starts_with(start, "\xef\xbb\xbf");
    const bool cr_only = !utf16 && saw_carriage_return(cutter) && !any_newline;

    check.records = static_cast<int>(taken.size());
    for (const TakenRecord& kept : taken) {
        check.entries += starts_with(kept.text, "!") ? 1 : 0;
    }

    if (utf16) {
        found.push_back({1, Tag::utf_16,
                         "the file is in UTF-16, which is read byte by byte: its entries will be lost or garbled; "
                         "save it as ASCII or UTF-8"});
    }
    if (byte_order_mark) {
        found.push_back({1, Tag::byte_order_mark,
                         "the file begins with a UTF-8 byte-order mark, so its first line does not begin with '!' "
                         "and is never written; save the file without a byte-order mark"});
    }
    if (cr_only) {
        found.push_back({1, Tag::cr_line_ends,
                         "the lines end in CR alone; the CRs are dropped, so the whole text is one line, cut into "
                         "records of 509 characters; save the file with CR LF or LF line ends"});
    }
    if (ignored_text && !utf16) {
        found.push_back({ctrl_z_at, Tag::after_ctrl_z,
                         "text follows a Ctrl-Z, which ends the index: everything after it is ignored; remove "
                         "the Ctrl-Z if that text belongs to the index"});
    }

    const bool record_findings = !utf16 && !cr_only;
    if (record_findings && records_past_limit > 0) {
        found.push_back({first_past_limit_line, Tag::over_limit,
                         std::to_string(records_past_limit) +
                             (records_past_limit == 1 ? " record lies" : " records lie") + " past the 900th and " +
                             (records_past_limit == 1 ? "is" : "are") + " left out of masth.sor; shorten the index"});
    }
    if (record_findings) {
        for (const auto& [line, split] : split_lines) {
            found.push_back({line, Tag::split_line,
                             "this line has " + std::to_string(split.characters) +
                                 " characters, more than 509: it is cut into " + std::to_string(split.records) +
                                 " records, and its rest is read as lines of their own; shorten the line"});
        }
    }

    // Records whose findings another cause already explains.
    const auto explained = [&](long line) {
        const auto split = std::lower_bound(split_lines.begin(), split_lines.end(), line,
                                            [](const auto& tallied, long wanted) { return tallied.first < wanted; });
        return !record_findings || (byte_order_mark && line == 1) || (ignored_text && line == ctrl_z_at) ||
               (split != split_lines.end() && split->first == line);
    };

    std::vector<std::size_t> entries;
    std::vector<EntryParts> parts(taken.size());
    std::unordered_map<std::string_view, long> first_with_text;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const TakenRecord& kept = taken[i];
        const bool entry = starts_with(kept.text, "!");
        const auto text = entry ? first_with_text.emplace(without_newline(kept.text), kept.line)
                                : std::make_pair(first_with_text.end(), true);
        if (entry) {
            entries.push_back(i);
            parts[i] = parts_of(kept.text);
        }
        if (explained(kept.line)) {
            continue;
        }
        if (!text.second) {
            // The earlier entry already says what this one would.
            found.push_back({kept.line, Tag::duplicate,
                             "this entry is the same as the one on line " + std::to_string(text.first->second) +
                                 ", so masth.sor holds it twice; remove one of them"});
            continue;
        }
        if (!entry) {
            if (kept.text == "\n") {
                continue;
            }
            const std::size_t first = kept.text.find_first_not_of(" \t");
            found.push_back(
                {kept.line, Tag::not_an_entry,
                 first != std::string::npos && kept.text[first] == '!'
                     ? "this line has a blank or tab before its '!', so it is not an entry: it is counted but never "
                       "written to masth.sor; remove what stands before the '!'"
                     : "this line does not begin with '!', so it is counted but never written to masth.sor; remove "
                       "it, or begin it with '!' if it is an entry"});
            continue;
        }
        const EntryParts& entry_parts = parts[i];
        if (!entry_parts.closed) {
            found.push_back({kept.line, Tag::unclosed_heading,
                             "this entry has no closing '!', so the whole line is its heading and it has no page; "
                             "put a '!' between the heading and the page"});
        }
        const std::size_t heading_end =
            entry_parts.closed ? 1 + entry_parts.heading.size() : std::string_view(kept.text).size();
        const KeyScan scan = scan_key(kept.text, heading_end);
        if (scan.letters.size() == static_cast<std::size_t>(BLANKED_LETTER_COUNT)) {
            found.push_back({kept.line, Tag::five_letters,
                             "the key " + quoted(scan.letters) +
                                 " has exactly five letters, so it is blanked and this entry sorts before every "
                                 "other; give the heading a longer form, or accept its place at the top"});
        }
        if (!scan.tail_letters.empty()) {
            found.push_back({kept.line, Tag::tail_letters,
                             "the letters " + quoted(scan.tail_letters) + " after the heading join the key " +
                                 quoted(scan.letters) +
                                 ", so this entry may sort apart from the other entries of its heading; keep "
                                 "letters out of the page, or accept the split"});
        }
        if (!scan.control_words.empty()) {
            std::string words;
            for (const std::string& word : scan.control_words) {
                words += (words.empty() ? "" : ", ") + word;
            }
            found.push_back({kept.line, Tag::control_word,
                             "the letters of " + words + " are part of the key " + quoted(scan.letters) +
                                 ", so this entry sorts by them; begin the heading with the word it should sort by "
                                 "and put markup after it"});
        }
        if (scan.high_byte_in_heading) {
            found.push_back({kept.line, Tag::non_ascii,
                             "the heading holds bytes beyond ASCII (accents or UTF-8) that are left out of the key " +
                                 quoted(scan.letters) + "; write accents as TeX accents, such as \\'E"});
        }
    }

    // The entries in the order the sorter gives them; equal keys stand
    // together, so shared keys are found group by group.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](std::size_t a, std::size_t b) { return compare_keys(taken[a].keyed, taken[b].keyed) < 0; });
    for (std::size_t group = 0; group < entries.size();) {
        const TakenRecord& first = taken[entries[group]];
        std::size_t end = group + 1;
        while (end < entries.size() && compare_keys(first.keyed, taken[entries[end]].keyed) == 0) {
            ++end;
        }
        // Blanked keys are not compared: they say nothing about headings.
        if (key_letters(first.keyed).empty()) {
            group = end;
            continue;
        }
        std::unordered_map<std::string_view, long> first_with_heading;
        for (std::size_t member = group; member < end; ++member) {
            const std::size_t i = entries[member];
            const std::string_view heading = parts[i].heading;
            // A heading met first in this group after its first entry: that
            // entry has another heading.
            if (first_with_heading.emplace(heading, taken[i].line).second && member != group &&
                !explained(taken[i].line)) {
                found.push_back({taken[i].line, Tag::shared_key,
                                 "the heading " + quoted(heading) + " has the same key as " +
                                     quoted(parts[entries[group]].heading) + " on line " + std::to_string(first.line) +
                                     ", so the entries of the two interleave in input order; make their first 11 "
                                     "letters differ"});
            }
        }
        group = end;
    }
    for (const std::size_t i : entries) {
        const TakenRecord& kept = taken[i];
        check.order.push_back({kept.line, key_letters(kept.keyed), std::string(parts[i].heading)});
    }

    std::stable_sort(found.begin(), found.end(), [](const RankedFinding& a, const RankedFinding& b) {
        return a.line != b.line ? a.line < b.line : a.tag < b.tag;
    });
    for (RankedFinding& finding : found) {
        check.findings.push_back({finding.line, tag_name(finding.tag), std::move(finding.message)});
    }
    return check;
}

std::string findings_report(const std::string& file_name, const IndexCheck& check) {
    std::string report;
    for (const CheckFinding& finding : check.findings) {
        report += file_name + ":" + std::to_string(finding.line) + ": warning: " + finding.message + " [" +
                  finding.tag + "]\n";
    }
    return report;
}

std::string order_listing(const std::string& file_name, const IndexCheck& check) {
    std::string listing;
    for (const ListedEntry& entry : check.order) {
        listing += file_name + ":" + std::to_string(entry.line) + ": " +
                   (entry.letters.empty() ? std::string("(blank)") : entry.letters) + " | " + entry.heading + "\n";
    }
    return listing;
}

std::string summary_line(const std::string& file_name, const IndexCheck& check) {
    return file_name + ": " + std::to_string(check.records) + " records, " + std::to_string(check.entries) +
           " entries, " + std::to_string(check.findings.size()) + " warnings\n";
}
