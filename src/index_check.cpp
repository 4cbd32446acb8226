#include "index_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <utility>

#include "check_reading.hpp"
#include "index_format.hpp"
#include "index_reader.hpp"
#include "index_record.hpp"
#include "key_sort.hpp"
#include "reader_order.hpp"

namespace {

constexpr std::size_t NOWHERE = std::string_view::npos;

// An index kept as an int, where it is computed with, as a container's.
constexpr std::size_t as_index(int index) { return static_cast<std::size_t>(index); }

// A heading is quoted whole up to QUOTE_WHOLE characters, and a longer one
// as its first QUOTE_WHOLE - 3 and "...": ASCII, for the checker also runs on
// consoles that show nothing else.
constexpr std::size_t QUOTE_WHOLE = 40;

std::string_view without_newline(std::string_view text) {
    return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
}

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// A text to quote in a message: in double quotes, cut to at most `most`
// characters, never inside a UTF-8 character.
struct Quote {
    std::string_view text;
    std::size_t most;
};

// A heading another finding is about: quoted, or said to be empty.
struct OtherHeading {
    std::string_view heading;
    std::size_t most;
};

// A message, built piece by piece in one string.
struct Message {
    std::string text;

    Message() { text.reserve(2 * MAX_MESSAGE_LENGTH); }
    Message& operator<<(std::string_view piece) {
        text += piece;
        return *this;
    }
    Message& operator<<(char piece) {
        text += piece;
        return *this;
    }
    Message& operator<<(long number) { return *this << std::string_view(std::to_string(number)); }
    Message& operator<<(const Quote& quote) {
        std::size_t kept = quote.text.size();
        if (kept > quote.most) {
            kept = quote.most - 3;
            while (kept > 0 && (static_cast<unsigned char>(quote.text[kept]) & 0xc0) == 0x80) {
                --kept;
            }
        }
        return *this << '"' << quote.text.substr(0, kept) << (kept < quote.text.size() ? "...\"" : "\"");
    }
    Message& operator<<(const OtherHeading& other) {
        return other.heading.empty() ? *this << "an empty heading" : *this << Quote{other.heading, other.most};
    }
};

// How long the texts a message quotes may be, and whether it says why in
// brief: each message is tried at each length in turn until it fits.
struct QuoteLimits {
    std::size_t first;
    std::size_t second;
    bool brief;
};

// A message that quotes up to two texts, shorter and shorter, the second
// first, until it fits in MAX_MESSAGE_LENGTH.
template <typename Compose>
std::string fitted(Compose compose) {
    constexpr QuoteLimits LIMITS[] = {{QUOTE_WHOLE, QUOTE_WHOLE, false},
                                      {QUOTE_WHOLE, 30, false},
                                      {QUOTE_WHOLE, 20, false},
                                      {QUOTE_WHOLE, 12, false},
                                      {30, 12, false},
                                      {20, 12, false},
                                      {12, 12, false},
                                      {12, 12, true}};
    Message message;
    for (const QuoteLimits& limits : LIMITS) {
        message.text.clear();
        compose(message, limits);
        if (message.text.size() <= MAX_MESSAGE_LENGTH) {
            break;
        }
    }
    return std::move(message.text);
}

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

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

// The causes that hold for an entry, a bit for each, from five-letters on.
using Causes = unsigned;
constexpr Tag FIRST_CAUSE = Tag::five_letters;
constexpr Tag LAST_CAUSE = Tag::tail_letters;

constexpr Causes bit_of(Tag cause) { return 1u << (static_cast<int>(cause) - static_cast<int>(FIRST_CAUSE)); }

// The first cause that holds, in the order of the tags.
Tag first_cause(Causes causes) {
    for (int tag = static_cast<int>(FIRST_CAUSE); tag <= static_cast<int>(LAST_CAUSE); ++tag) {
        if ((causes & bit_of(static_cast<Tag>(tag))) != 0) {
            return static_cast<Tag>(tag);
        }
    }
    return FIRST_CAUSE;
}

// One entry of the index with what the checks need of it.
struct Entry {
    long line;
    std::string_view text;  // its record, newline kept
    EntryParts parts;
    HeadingReading reading;
    char key[KEY_WIDTH];
    int key_letters;
    std::uint16_t letter_at[KEY_LETTERS];  // where the key's letters stand in `text`
    Causes causes = 0;
    bool explained = false;  // a finding about its line already says why it surprises
    int sorter_place = 0;    // its place in masth.sor's order
    int reader_place = 0;    // its place in a reader's order

    std::size_t heading_at() const { return static_cast<std::size_t>(parts.heading.data() - text.data()); }
    std::size_t tail_at() const { return static_cast<std::size_t>(parts.tail.data() - text.data()); }
    bool is_blank_key() const { return key[0] == ' '; }
    // The first part of the heading, as written and as read.
    std::string_view main_heading() const { return parts.heading.substr(0, reading.first_part_break); }
    std::string_view main_reading() const { return reading.order.substr(0, reading.order.find('\x01')); }
};

// Whether the key of `entry` took letters of the control word `word`,
// which a reader never sees.
bool counts_in_key_unseen(const Entry& entry, const ControlWord& word) {
    const std::size_t from = entry.heading_at() + word.at + 1;
    const std::size_t to = entry.heading_at() + word.at + word.length;
    return word.kind != CommandKind::symbol && std::any_of(entry.letter_at, entry.letter_at + entry.key_letters,
                                                           [&](std::size_t at) { return at >= from && at < to; });
}

// The control words of `entry` whose letters its key took though a reader
// never sees them, each once, as "\v" or "\v and \bf"; `brief`, only the
// first of them.
std::string uncounted_commands(const Entry& entry, bool brief = false) {
    std::vector<std::string_view> names;
    for (const ControlWord& word : entry.reading.control_words) {
        const std::string_view name = entry.parts.heading.substr(word.at, word.length);
        if (counts_in_key_unseen(entry, word) && std::find(names.begin(), names.end(), name) == names.end() &&
            !(brief && !names.empty())) {
            names.push_back(name);
        }
    }
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        joined += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
        joined += names[i];
    }
    return joined;
}

// The letters of the page that the key of `entry` took.
std::string page_letters(const Entry& entry) {
    std::string letters;
    for (int i = 0; i < entry.key_letters; ++i) {
        if (entry.parts.closed && entry.letter_at[i] >= entry.tail_at()) {
            letters += entry.text[entry.letter_at[i]];
        }
    }
    return letters;
}

// The causes that hold for `entry` on its own; shared-key needs the other
// entries and is found with them.
Causes own_causes(const Entry& entry) {
    const std::size_t heading = entry.heading_at();
    const std::uint16_t* const letters_end = entry.letter_at + entry.key_letters;
    // The key's letters come from [0, scanned): beyond its last letter when
    // it is full, to the end of the text when it is not.
    const std::size_t scanned =
        entry.key_letters == KEY_LETTERS ? std::size_t{entry.letter_at[KEY_LETTERS - 1]} + 1 : entry.text.size();
    const auto counts_in_key = [&](std::size_t at) { return at != NOWHERE && heading + at < scanned; };
    Causes causes = 0;
    if (entry.key_letters == BLANKED_LETTER_COUNT) {
        causes |= bit_of(Tag::five_letters);
    }
    // A key that is not full within the main heading does not see where the
    // sub-heading begins: its letters join the main heading's, or the
    // heading's own entry and its sub-entries get one key.
    if (entry.reading.first_part_break != NOWHERE && heading + entry.reading.first_part_break < scanned) {
        causes |= bit_of(Tag::sub_entry);
    }
    if (std::any_of(entry.reading.control_words.begin(), entry.reading.control_words.end(),
                    [&](const ControlWord& word) { return counts_in_key_unseen(entry, word); })) {
        causes |= bit_of(Tag::control_word);
    }
    if (counts_in_key(entry.reading.first_digit)) {
        causes |= bit_of(Tag::digits);
    }
    if (counts_in_key(entry.reading.first_accented_letter)) {
        causes |= bit_of(Tag::non_ascii);
    }
    if (entry.parts.closed &&
        std::any_of(entry.letter_at, letters_end, [&](std::size_t at) { return at >= entry.tail_at(); })) {
        causes |= bit_of(Tag::tail_letters);
    }
    return causes;
}

// The pieces of one line of the file, to tell a line longer than
// LINE_CHUNK: one whose cut is followed by more than its newline.
struct LineTally {
    long line = 0;
    std::size_t characters = 0;  // newline not counted
    int records = 0;
    bool split = false;
    bool taken = false;  // its first record is among those the sorter takes
    bool last_cut = false;
};

// Everything one check works on.
struct Checking {
    // The readings of the headings, all kept in one arena: freed at once.
    std::pmr::monotonic_buffer_resource readings{std::size_t{64} * 1024};
    IndexText file;
    std::unique_ptr<std::string> text;    // the file's text, which every view below is into
    std::vector<std::string_view> taken;  // the records the sorter takes
    std::vector<long> taken_line;
    std::vector<LineTally> split_lines;  // in line order
    std::size_t records_past_limit = 0;
    long first_past_limit_line = 0;
    bool utf16 = false;
    bool byte_order_mark = false;
    bool cr_only = false;
    bool record_findings = true;  // no finding about the whole file explains the records
    std::vector<Entry> entries;   // in input order
    std::vector<int> sorter;      // the entries in masth.sor's order
    std::vector<int> reader;      // the entries in a reader's order
    std::vector<bool> kept;       // the entries that print where a reader looks, of one largest such set
    std::vector<CheckFinding> found;

    // Whether a finding about the whole file or the line already says why
    // the records starting on `line` surprise.
    bool explained(long line) const {
        const auto split = std::lower_bound(split_lines.begin(), split_lines.end(), line,
                                            [](const LineTally& tally, long wanted) { return tally.line < wanted; });
        return !record_findings || (byte_order_mark && line == 1) ||
               (split != split_lines.end() && split->line == line);
    }
    void add(long line, Tag tag, std::string message) {
        found.push_back(CheckFinding{line, tag, std::move(message), {}});
    }
    // A finding about `entry`, and about `other` when it is another entry.
    void add_about(const Entry& entry, Tag tag, std::string message, const Entry* other = nullptr) {
        found.push_back(CheckFinding{entry.line, tag, std::move(message), {std::string(entry.parts.heading)}});
        if (other != nullptr && other != &entry) {
            found.back().headings.emplace_back(other->parts.heading);
        }
    }
};

// Takes the records the sorter takes, tallies the lines and counts what
// lies past the limit, then tells the file's own facts.
void read_records(std::FILE* input, Checking& c) {
    c.file = read_index_text(input);
    // Held in a place of its own, which moving the check leaves where it is.
    c.text = std::make_unique<std::string>(std::move(c.file.clean));
    c.taken.reserve(MAX_RECORDS);
    bool any_newline = false;
    LineTally tally;
    const auto close_line = [&]() {
        if (tally.split && tally.taken) {
            c.split_lines.push_back(tally);
        }
    };
    for (const ReadRecord& record : c.file.records) {
        const std::string_view text = std::string_view(*c.text).substr(record.offset, record.length);
        any_newline = any_newline || text.back() == '\n';
        if (record.line != tally.line) {
            close_line();
            tally = LineTally{};
            tally.line = record.line;
            tally.taken = c.taken.size() < static_cast<std::size_t>(MAX_RECORDS);
        }
        tally.split = tally.split || (tally.last_cut && text != "\n");
        tally.characters += without_newline(text).size();
        ++tally.records;
        tally.last_cut = record.cut;
        if (c.taken.size() < static_cast<std::size_t>(MAX_RECORDS)) {
            c.taken.push_back(text);
            c.taken_line.push_back(record.line);
        } else if (c.records_past_limit++ == 0) {
            c.first_past_limit_line = record.line;
        }
    }
    close_line();
    const std::string_view start = c.file.start;
    c.utf16 = looks_like_utf16(start);
    c.byte_order_mark = !c.utf16 && starts_with(start, "\xef\xbb\xbf");
    c.cr_only = !c.utf16 && c.file.carriage_return && !any_newline;
    c.record_findings = !c.utf16 && !c.cr_only;
}

void add_file_findings(Checking& c) {
    if (c.utf16) {
        c.add(1, Tag::utf_16, "the file is in UTF-16, which is read byte by byte; save it as UTF-8");
    }
    if (c.byte_order_mark) {
        c.add(1, Tag::byte_order_mark, "a byte-order mark begins the file, so line 1 is no entry; save it without");
    }
    if (c.cr_only) {
        c.add(1, Tag::cr_line_ends, "the lines end in CR alone, so the file reads as one line; save it with LF");
    }
    if (c.file.text_after_ctrl_z && !c.utf16) {
        c.add(c.file.ctrl_z_line, Tag::after_ctrl_z, "a Ctrl-Z ends the index here: the text after it is ignored");
    }
    if (c.record_findings && c.records_past_limit > 0) {
        c.add(c.first_past_limit_line, Tag::over_limit,
              c.file.more_input
                  ? "more than " + std::to_string(c.file.records.size()) + " records: those past the 900th are left out"
                  : counted(c.records_past_limit, "record", "records") + " past the 900th " +
                        (c.records_past_limit == 1 ? "is" : "are") + " left out");
    }
    if (c.record_findings) {
        for (const LineTally& split : c.split_lines) {
            c.add(split.line, Tag::split_line,
                  "this line has " + std::to_string(split.characters) + " characters, more than 509: it is cut into " +
                      std::to_string(split.records) + " records");
        }
    }
}

// The entries, with their keys, readings and own causes.
void collect_entries(Checking& c) {
    c.entries.reserve(c.taken.size());
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
        if (!is_index_entry(c.taken[i])) {
            continue;
        }
        const EntryParts parts = entry_parts(c.taken[i]);
        c.entries.push_back(
            Entry{c.taken_line[i], c.taken[i], parts, read_heading(parts.heading, c.readings), {}, 0, {}});
        Entry& entry = c.entries.back();
        entry.key_letters = make_key_noting_letters(entry.text, entry.key, entry.letter_at);
        entry.causes = own_causes(entry);
        entry.explained = c.explained(entry.line);
    }
}

// The entries in masth.sor's order, from the sorter's own sort, and in a
// reader's order; then the entries whose key is another heading's.
void order_entries(Checking& c) {
    static RecordTable keys;
    keys.count = static_cast<int>(c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        std::memcpy(keys.entries[i].key, c.entries[i].key, KEY_WIDTH);
    }
    static int order[MAX_RECORDS];
    sorted_order(keys, order);
    c.sorter.assign(order, order + keys.count);

    // A reader's order, equal readings in input order. The first eight bytes
    // of each reading, as one number, settle most comparisons without
    // walking the two readings.
    struct Ranked {
        std::uint64_t start;
        int index;
    };
    std::vector<Ranked> ranked(c.entries.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        const std::string_view reading = c.entries[i].reading.order;
        std::uint64_t start = 0;
        for (std::size_t byte = 0; byte < 8; ++byte) {
            start = start << 8 | (byte < reading.size() ? static_cast<unsigned char>(reading[byte]) : 0u);
        }
        ranked[i] = Ranked{start, static_cast<int>(i)};
    }
    std::sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
        if (a.start != b.start) {
            return a.start < b.start;
        }
        const int by_reading =
            c.entries[as_index(a.index)].reading.order.compare(c.entries[as_index(b.index)].reading.order);
        return by_reading != 0 ? by_reading < 0 : a.index < b.index;
    });
    c.reader.resize(ranked.size());
    for (std::size_t place = 0; place < ranked.size(); ++place) {
        c.reader[place] = ranked[place].index;
    }
    for (std::size_t place = 0; place < c.entries.size(); ++place) {
        c.entries[as_index(c.sorter[place])].sorter_place = static_cast<int>(place);
        c.entries[as_index(c.reader[place])].reader_place = static_cast<int>(place);
    }

    // Equal keys stand together in the sorter's order; where they are read
    // as more than one heading, masth.ind's order mixes those headings.
    for (std::size_t first = 0; first < c.sorter.size();) {
        const Entry& head = c.entries[as_index(c.sorter[first])];
        std::size_t end = first + 1;
        bool one_reading = true;
        while (end < c.sorter.size() && compare_keys(keys.entries[c.sorter[first]], keys.entries[c.sorter[end]]) == 0) {
            one_reading = one_reading && c.entries[as_index(c.sorter[end])].reading.order == head.reading.order;
            ++end;
        }
        if (!one_reading && !head.is_blank_key()) {
            for (std::size_t place = first; place < end; ++place) {
                c.entries[as_index(c.sorter[place])].causes |= bit_of(Tag::shared_key);
            }
        }
        first = end;
    }
}

// Marks in `kept` the entries of one longest run that is in a reader's order
// as it stands in masth.sor's order: the others are the fewest whose moving
// would put the index in a reader's order. Of the longest runs it takes the
// one that moves entries with a cause of their own, then entries later in
// masth.ind, so that an edit elsewhere does not move a warning. The run is a
// heaviest increasing run of reader places, found with a tree of prefix
// maxima in O(n log n).
void keep_the_most_in_place(Checking& c) {
    const std::int64_t n = static_cast<std::int64_t>(c.entries.size());
    // Each preference weighs more than any sum of those below it: an entry
    // more than all the bonuses of a run, one without a cause more than all
    // the weights for standing earlier.
    const std::int64_t earlier = 1;
    const std::int64_t causeless = n * n * earlier + 1;
    const std::int64_t any = n * (causeless + n * earlier) + 1;
    std::vector<std::pair<std::int64_t, int>> tree(c.entries.size() + 1,
                                                   {0, -1});  // best (weight, last) by reader place
    std::vector<int> previous(c.entries.size(), -1);
    for (const int index : c.sorter) {
        const Entry& entry = c.entries[as_index(index)];
        std::pair<std::int64_t, int> best{0, -1};
        for (int at = entry.reader_place; at > 0; at -= at & -at) {
            best = std::max(best, tree[as_index(at)]);
        }
        previous[as_index(index)] = best.second;
        const std::int64_t weight = best.first + any + (entry.causes == 0 ? causeless : 0) +
                                    (n - static_cast<std::int64_t>(&entry - c.entries.data())) * earlier;
        for (int at = entry.reader_place + 1; at <= static_cast<int>(c.entries.size()); at += at & -at) {
            tree[as_index(at)] = std::max(tree[as_index(at)], std::pair<std::int64_t, int>{weight, index});
        }
    }
    std::pair<std::int64_t, int> best{0, -1};
    for (int at = static_cast<int>(c.entries.size()); at > 0; at -= at & -at) {
        best = std::max(best, tree[as_index(at)]);
    }
    c.kept.assign(c.entries.size(), false);
    for (int index = best.second; index >= 0; index = previous[as_index(index)]) {
        c.kept[as_index(index)] = true;
    }
}

bool printed_against_reader(const Entry& a, const Entry& b) {
    return (a.sorter_place < b.sorter_place) != (a.reader_place < b.reader_place);
}

// Where `moved` prints, as a reader of the index would say it. `partner` is
// the nearest entry in place that it prints on the wrong side of.
void where_it_prints(Message& m, const Checking& c, const Entry& moved, const Entry& partner, QuoteLimits limits) {
    m << Quote{moved.parts.heading, limits.first};
    const std::size_t most = limits.second;
    const auto neighbour = [&](int step) -> const Entry* {
        const int place = moved.sorter_place + step;
        return place >= 0 && place < static_cast<int>(c.sorter.size()) ? &c.entries[as_index(c.sorter[as_index(place)])]
                                                                       : nullptr;
    };
    const Entry* before = neighbour(-1);
    const Entry* after = neighbour(1);
    const auto not_looked_under = [&]() {
        if (moved.reading.initial == '#') {
            m << ", not among the numbers";
        } else if (moved.reading.initial != '\0') {
            m << ", not under " << moved.reading.initial;
        }
    };
    // Blank keys sort first of all, where a reader looks for numbers anyway.
    if (moved.is_blank_key() && moved.reading.initial != '#') {
        m << " prints first of all";
        not_looked_under();
        return;
    }
    const char printed_under = static_cast<char>(ascii_upper(static_cast<unsigned char>(moved.key[0])));
    if (!moved.is_blank_key() && moved.reading.initial != printed_under && moved.reading.initial != '\0') {
        m << " prints under " << printed_under;
        not_looked_under();
        return;
    }
    if (after != nullptr && before != nullptr && after->reading.parts > 1 &&
        before->main_reading() == after->main_reading() && moved.main_reading() != after->main_reading()) {
        m << " prints among the sub-entries of " << OtherHeading{after->main_heading(), most};
    } else if (moved.reading.parts > 1 && (before == nullptr || before->main_reading() != moved.main_reading())) {
        m << " prints apart from its ";
        if (moved.main_heading().empty()) {
            m << "empty heading";
        } else {
            m << "heading " << Quote{moved.main_heading(), most};
        }
    } else if (after != nullptr && before != nullptr && before->reading.order == after->reading.order &&
               before->reading.order != moved.reading.order) {
        m << " prints among the entries of " << OtherHeading{before->parts.heading, most};
    } else {
        m << (moved.sorter_place < partner.sorter_place ? " prints before " : " prints after ")
          << OtherHeading{partner.parts.heading, most};
    }
}

// Why the cause `cause` of `source` put it there, where the tag alone does
// not say it: the commands and the page letters that count.
void why(Message& m, Tag cause, const Entry& source, bool brief) {
    if (cause == Tag::control_word) {
        m << "; the letters of " << uncounted_commands(source, brief) << " count";
    } else if (cause == Tag::tail_letters) {
        if (brief) {
            m << "; the page's letters count";
        } else {
            m << "; the page's letters \"" << page_letters(source) << "\" count";
        }
    }
}

// Names each heading that prints away from where a reader looks for it,
// once, at the first of its entries that must move, with one cause: its
// own, or else that of the nearest entry it prints on the wrong side of.
void add_placement_findings(Checking& c) {
    std::unordered_set<std::string_view> named;
    for (std::size_t index = 0; index < c.entries.size(); ++index) {
        const Entry& moved = c.entries[index];
        if (c.kept[index] || moved.explained || !named.insert(moved.parts.heading).second) {
            continue;
        }
        // Some kept entry is always on its wrong side, or the run of kept
        // entries would not be a longest one.
        const Entry* partner = nullptr;
        const Entry* cause_source = moved.causes != 0 ? &moved : nullptr;
        const int places = static_cast<int>(c.sorter.size());
        for (int distance = 1; distance < places && (partner == nullptr || cause_source == nullptr); ++distance) {
            for (const int place : {moved.sorter_place - distance, moved.sorter_place + distance}) {
                if (place < 0 || place >= places) {
                    continue;
                }
                const Entry& other = c.entries[as_index(c.sorter[as_index(place)])];
                if (!c.kept[as_index(c.sorter[as_index(place)])] || !printed_against_reader(moved, other)) {
                    continue;
                }
                partner = partner == nullptr ? &other : partner;
                cause_source = cause_source == nullptr && other.causes != 0 ? &other : cause_source;
            }
        }
        if (partner == nullptr) {
            continue;
        }
        // Two entries print against a reader's order only for one of the
        // causes: a key equal to another heading's, blanked, or not seeing
        // a sub-heading, a command, digits, accents or the page as a reader
        // does. So the pair of moved and partner always has one.
        const Entry& source = cause_source != nullptr ? *cause_source : moved;
        const Tag cause = first_cause(source.causes);
        c.add_about(moved, cause, fitted([&](Message& m, QuoteLimits limits) {
                        where_it_prints(m, c, moved, *partner, limits);
                        why(m, cause, source, limits.brief);
                    }),
                    &source);
    }
}

// For each entry, the first entry whose `part` is the same as its own, by
// a hash of the parts in a table of places: a probe or a few for each.
template <typename Part>
std::vector<int> first_alike(const Checking& c, Part part) {
    std::size_t slots = 16;
    while (slots < 2 * c.entries.size()) {
        slots *= 2;
    }
    std::vector<int> table(slots, -1);
    std::vector<int> first(c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        const std::string_view mine = part(c.entries[i]);
        for (std::size_t slot = std::hash<std::string_view>{}(mine) & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
            if (table[slot] < 0) {
                table[slot] = static_cast<int>(i);
                first[i] = static_cast<int>(i);
                break;
            }
            if (part(c.entries[as_index(table[slot])]) == mine) {
                first[i] = table[slot];
                break;
            }
        }
    }
    return first;
}

void add_record_findings(Checking& c) {
    for (std::size_t i = 0; i < c.taken.size(); ++i) {
        const std::string_view text = c.taken[i];
        if (is_index_entry(text) || text == "\n" || c.explained(c.taken_line[i])) {
            continue;
        }
        const std::size_t first = text.find_first_not_of(" \t");
        c.add(c.taken_line[i], Tag::not_an_entry,
              first != std::string_view::npos && text[first] == '!'
                  ? "a blank before its '!' makes this line no entry: it is never printed"
                  : "this line does not begin with '!', so it is never printed");
    }
    const std::vector<int> copy_of = first_alike(c, [](const Entry& entry) { return without_newline(entry.text); });
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        const Entry& entry = c.entries[i];
        if (entry.explained) {
            continue;
        }
        if (copy_of[i] != static_cast<int>(i)) {
            // The first of them says all the rest would.
            c.add_about(entry, Tag::duplicate, fitted([&](Message& m, QuoteLimits limits) {
                            m << Quote{without_newline(entry.text).substr(1), limits.first} << " prints twice: line "
                              << c.entries[as_index(copy_of[i])].line << " has the same entry";
                        }));
            continue;
        }
        if (!entry.parts.closed) {
            c.add_about(
                entry, Tag::unclosed_heading, fitted([&](Message& m, QuoteLimits limits) {
                    m << Quote{entry.parts.heading, limits.first} << " has no closing '!', so it prints with no page";
                }));
        } else if (entry.parts.heading.empty()) {
            c.add_about(entry, Tag::empty_heading, fitted([&](Message& m, QuoteLimits limits) {
                            m << "the heading is empty, so the page " << Quote{entry.parts.tail, limits.first}
                              << " prints alone";
                        }));
        }
        if (entry.parts.closed && entry.parts.tail.find('!') != std::string_view::npos) {
            c.add_about(entry, Tag::extra_mark, fitted([&](Message& m, QuoteLimits limits) {
                            m << Quote{entry.parts.heading, limits.first} << " ends at a '!', and "
                              << Quote{entry.parts.tail, limits.second} << " prints as its page";
                        }));
        }
    }
}

// Headings that read the same but for case, markup, accents, spaces and a
// final period print as two: each later spelling is named once, with the
// first.
void add_spelling_findings(Checking& c) {
    const std::vector<int> first = first_alike(c, [](const Entry& entry) { return entry.reading.spelling; });
    std::vector<std::string_view> named;  // few: most headings have one spelling
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        const Entry& entry = c.entries[i];
        const Entry& earlier = c.entries[as_index(first[i])];
        if (entry.parts.heading == earlier.parts.heading || entry.explained ||
            std::find(named.begin(), named.end(), entry.parts.heading) != named.end()) {
            continue;
        }
        named.push_back(entry.parts.heading);
        c.add_about(entry, Tag::two_spellings, fitted([&](Message& m, QuoteLimits limits) {
                        m << Quote{entry.parts.heading, limits.first} << " and "
                          << OtherHeading{earlier.parts.heading, limits.second} << " (line " << earlier.line
                          << ") print as two headings";
                    }),
                    &earlier);
    }
}

}  // namespace

const TagRow* tag_named(std::string_view name) {
    const auto row =
        std::find_if(std::begin(CHECK_TAGS), std::end(CHECK_TAGS), [&](const TagRow& tag) { return name == tag.name; });
    return row != std::end(CHECK_TAGS) ? row : nullptr;
}

IndexCheck check_index(std::FILE* input, bool list_order) {
    Checking c;
    read_records(input, c);
    add_file_findings(c);
    collect_entries(c);
    order_entries(c);
    if (c.record_findings) {
        keep_the_most_in_place(c);
        add_placement_findings(c);
        add_record_findings(c);
        add_spelling_findings(c);
    }

    IndexCheck check;
    check.read_error = c.file.read_error;
    check.records = static_cast<int>(c.taken.size());
    if (list_order) {
        check.order.reserve(c.sorter.size());
        for (const int index : c.sorter) {
            const Entry& entry = c.entries[as_index(index)];
            check.order.push_back(
                {entry.line, entry.parts.heading, entry.parts.tail, c.record_findings && !c.kept[as_index(index)]});
        }
    }
    // In line order, and on one line in the order of the tags.
    std::stable_sort(c.found.begin(), c.found.end(), [](const CheckFinding& x, const CheckFinding& y) {
        return x.line != y.line ? x.line < y.line : x.tag < y.tag;
    });
    check.findings = std::move(c.found);
    check.text = std::move(c.text);
    return check;
}

bool is_reported(const CheckFinding& finding, const ReportFilter& filter) {
    if (std::find(filter.ignored.begin(), filter.ignored.end(), finding.tag) != filter.ignored.end()) {
        return false;
    }
    return std::none_of(finding.headings.begin(), finding.headings.end(), [&](const std::string& heading) {
        return std::find(filter.accepted.begin(), filter.accepted.end(), heading) != filter.accepted.end();
    });
}

std::string findings_report(const std::string& file_name, const IndexCheck& check, const ReportFilter& filter) {
    std::string report;
    for (const CheckFinding& finding : check.findings) {
        if (is_reported(finding, filter)) {
            report.append(file_name).append(":").append(std::to_string(finding.line)).append(": warning: ");
            report.append(finding.message).append(" [").append(row_of(finding.tag).name).append("]\n");
        }
    }
    return report;
}

std::string summary_line(const std::string& file_name, const IndexCheck& check, const ReportFilter& filter) {
    std::size_t per_tag[std::size(CHECK_TAGS)] = {};
    std::size_t warnings = 0;
    std::size_t ignored = 0;
    std::size_t accepted = 0;
    for (const CheckFinding& finding : check.findings) {
        if (is_reported(finding, filter)) {
            ++warnings;
            ++per_tag[static_cast<int>(finding.tag)];
        } else if (std::find(filter.ignored.begin(), filter.ignored.end(), finding.tag) != filter.ignored.end()) {
            ++ignored;
        } else {
            ++accepted;
        }
    }
    std::string line = file_name + ": " + counted(static_cast<std::size_t>(check.records), "record", "records") + ", " +
                       counted(warnings, "warning", "warnings");
    if (warnings > 0) {
        std::string kinds;
        for (const TagRow& row : CHECK_TAGS) {
            if (per_tag[static_cast<int>(row.tag)] > 0) {
                kinds +=
                    (kinds.empty() ? "" : ", ") + std::to_string(per_tag[static_cast<int>(row.tag)]) + " " + row.name;
            }
        }
        line += " (" + kinds + ")";
    }
    if (accepted > 0) {
        line += ", " + std::to_string(accepted) + " accepted";
    }
    if (ignored > 0) {
        line += ", " + std::to_string(ignored) + " ignored";
    }
    return line + "\n";
}

std::string order_listing(const std::string& file_name, const IndexCheck& check, const ReportFilter& filter) {
    std::string listing;
    for (const PreviewEntry& entry : check.order) {
        // A heading prints each part on a line of its own, each under the
        // one before: the entry's line is its last part.
        std::string_view last = entry.heading;
        std::string indent;
        for (std::size_t mark; (mark = last.find(SUB_HEADING_MARK)) != std::string_view::npos;) {
            last.remove_prefix(mark + SUB_HEADING_MARK.size());
            indent += "  ";
        }
        listing.append(file_name).append(":").append(std::to_string(entry.line)).append(": note: ");
        listing.append(indent).append(last);
        if (!entry.tail.empty()) {
            listing.append(last.empty() ? "" : ", ").append(entry.tail);
        }
        std::string tags;
        auto finding = std::lower_bound(check.findings.begin(), check.findings.end(), entry.line,
                                        [](const CheckFinding& f, long line) { return f.line < line; });
        for (; finding != check.findings.end() && finding->line == entry.line; ++finding) {
            const std::string tag = std::string(" [") + row_of(finding->tag).name + "]";
            if (is_reported(*finding, filter) && tags.find(tag) == std::string::npos) {
                tags += tag;
            }
        }
        listing += tags + "\n";
    }
    return listing;
}
