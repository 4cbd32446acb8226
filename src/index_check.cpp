#include "index_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "check_entry.hpp"
#include "index_format.hpp"
#include "index_reader.hpp"
#include "key_sort.hpp"
#include "placement_wording.hpp"
#include "reader_order.hpp"

namespace {

// An index kept as an int, where it is computed with, as an array's.
constexpr std::size_t as_index(int index) { return static_cast<std::size_t>(index); }

std::string_view without_newline(std::string_view text) {
    return !text.empty() && text.back() == '\n' ? std::string_view(text.data(), text.size() - 1) : text;
}

bool starts_with(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && std::memcmp(text.data(), start.data(), start.size()) == 0;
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

// Slots of the hash tables that find equal texts: a power of two, more than
// twice the entries.
constexpr std::size_t HASH_SLOTS = 2048;
static_assert(HASH_SLOTS >= 2 * std::size_t{MAX_RECORDS}, "a hash table keeps every other slot free");

// A hash of `text`, eight bytes at a time: most texts hashed are a
// heading's few words.
std::size_t hash_of(std::string_view text) {
    const char* p = text.data();
    const std::size_t size = text.size();
    std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ size;
    const auto mix = [&hash](std::uint64_t word) {
        hash = (hash ^ word) * 0xff51afd7ed558ccdull;
        hash ^= hash >> 32;
    };
    std::uint64_t word = 0;
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i) {
            word = word << 8 | static_cast<unsigned char>(p[i]);
        }
        mix(word);
    } else {
        for (std::size_t at = 0; at + 8 < size; at += 8) {
            std::memcpy(&word, p + at, 8);
            mix(word);
        }
        // The last eight bytes, which may overlap those before.
        std::memcpy(&word, p + size - 8, 8);
        mix(word);
    }
    // Every bit of the hash into the low ones, which pick the slot.
    hash ^= hash >> 29;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 32;
    return static_cast<std::size_t>(hash);
}

// The storage of the readings of one index's headings.
constexpr std::size_t READING_ARENA_SIZE = MAX_RECORDS * reading_room(LINE_CHUNK);

// An entry's index, a place in an order, or a count of entries: a small
// number, or -1 for none. Small, so that the tables below take few pages.
using Index = std::int16_t;
static_assert(MAX_RECORDS < 0x7fff, "every entry's index fits in an Index");

// What the steps of a check find out about one entry, one bit each.
struct EntryMarks {
    bool explained : 1;      // a finding about its line already says why it surprises
    bool new_key : 1;        // its key is not that of the entry before it in masth.sor's order
    bool blank_named : 1;    // named for its blank key
    bool in_pool : 1;        // among the entries whose order is weighed
    bool intruder : 1;       // it stands between the entries of another main heading
    bool kept : 1;           // of one heaviest run in a reader's order
    bool heading_named : 1;  // by the first entry of a heading: it is named, for where it prints, then for a spelling
    bool letter_after_heading : 1;  // by the first entry of a heading: a letter its key takes follows the heading
};

// The tables of one step that no later step reads. The steps share one
// storage for them, so that a check touches the pages of the largest
// alone; each step writes what it reads. The first is the sorter's table
// of the entries, which only the sorter's own sort and the runs of equal
// keys read.
union StepTables {
    RecordTable keys;
    struct {
        Index rank[MAX_RECORDS];  // by the first entry of each heading: its reading's rank among the distinct readings
        Index reader[MAX_RECORDS];        // the entries in a reader's order
        Index distinct[MAX_RECORDS + 1];  // the first entry of each heading; then where each rank's entries begin
        // By the first entry of each heading, the first sixteen bytes of its
        // reading, as two numbers.
        std::uint64_t starts[MAX_RECORDS];
        std::uint64_t seconds[MAX_RECORDS];
        Index group_run[MAX_RECORDS];      // by main id: 1 + the first sorter place of the key it last had a group in
        Index group_of_main[MAX_RECORDS];  // by main id: that group
    } ordering;
    // From finding the intruders to naming the entries that move.
    struct {
        Index span_first[MAX_RECORDS];  // by main id: the first and last pool place, and the pool entries
        Index span_last[MAX_RECORDS];
        Index span_count[MAX_RECORDS];
        Index pool_place[MAX_RECORDS];          // its place among the pool in masth.sor's order
        Index cover[MAX_RECORDS + 1];           // by pool place: the spans it stands strictly inside
        std::uint64_t weight[MAX_RECORDS + 1];  // by reader place: the best run so far, as a tree of prefix maxima
        Index last[MAX_RECORDS + 1];            // the last entry of that run
        Index previous[MAX_RECORDS];            // the run's entry before each, in the heaviest run through it
        Index kept_before[MAX_RECORDS];         // by sorter place: the nearest kept place before it, or -1
        Index kept_after[MAX_RECORDS];          // the nearest kept place after it, or the count
    } placing;
    struct {
        Index least[MAX_RECORDS];  // by group: the entry of the least reading among those after one
        bool seen[MAX_RECORDS];
        bool out_of_order[MAX_RECORDS];  // an entry of its group after it is read before it
    } groups;
    struct {
        Index same_spelling[MAX_RECORDS];  // the first entry with the same spelling
    } spellings;
};

// Everything one check works on besides what it leaves in the IndexCheck.
// Static, and only zeroed where a check writes: the pages a small index
// never reaches cost nothing.
struct Analysis {
    int count;
    CheckEntry entries[MAX_RECORDS];
    EntryMarks marks[MAX_RECORDS];
    Index main_id[MAX_RECORDS];               // entries with one main heading, as read, share one
    Index copy_of[MAX_RECORDS];               // the first entry with the same text
    Index same_heading[MAX_RECORDS];          // the first entry with the same heading
    bool group_named[MAX_RECORDS];            // by group
    signed char group_accepted[MAX_RECORDS];  // by group: 1 accepted, -1 not, 0 not known yet
    Index slots[HASH_SLOTS];
    StepTables step;
    char reading_bytes[READING_ARENA_SIZE];
};
Analysis a;

// The message of the finding being added.
Message new_message;

// What one check builds: the IndexCheck it fills, and the analysis.
struct Checking {
    IndexCheck& check;
    const AcceptList& accepted;
    bool utf16;
    bool byte_order_mark;
    bool cr_only;

    CheckEntry& entry(int i) const { return a.entries[as_index(i)]; }
    int at_sorter_place(int place) const { return check.sorter_order[as_index(place)]; }
    int group_of(int i) const { return check.group_of[as_index(i)]; }

    void add(long line, Tag tag, std::string_view heading, int group, const Message& message,
             const char* other_text = nullptr, std::size_t other_size = 0) {
        CheckFinding& finding = check.findings[check.finding_count++];
        const std::string_view text = message.view();
        const std::size_t size = std::min(text.size(), MAX_MESSAGE_LENGTH);
        std::memcpy(check.messages + check.message_bytes, text.data(), size);
        finding = CheckFinding{line,
                               heading.data(),
                               other_text,
                               tag,
                               group,
                               static_cast<std::uint32_t>(check.message_bytes),
                               static_cast<std::uint16_t>(heading.size()),
                               static_cast<std::uint16_t>(other_size),
                               static_cast<std::uint16_t>(size),
                               false};
        check.message_bytes += size;
    }
    // A finding about no heading, with a message of its own.
    template <typename Compose>
    void add_plain(long line, Tag tag, Compose compose) {
        new_message.clear();
        compose(new_message);
        add(line, tag, {}, NO_GROUP, new_message);
    }
    // A finding about `heading`, its message fitted to a line.
    template <typename Compose>
    void add_about(long line, Tag tag, std::string_view heading, int group, Compose compose,
                   std::string_view other = {}) {
        fit_message(new_message, compose);
        add(line, tag, heading, group, new_message, other.data(), other.size());
    }
};

// The causes that hold for `entry` on its own; shared-key needs the other
// entries and is found with them.
Causes own_causes(const CheckEntry& entry, const KeyLetters& letters) {
    const std::size_t heading = entry.heading_at;
    const std::uint16_t* const letters_end = letters.at + letters.count;
    const std::size_t scanned = entry.scanned;
    const auto counts_in_key = [&](std::uint16_t at) { return at != NOWHERE && heading + at < scanned; };
    Causes causes = 0;
    if (entry.key_letters == BLANKED_LETTER_COUNT) {
        causes |= bit_of(Tag::five_letters);
    }
    if (counts_in_key(entry.reading.first_digit)) {
        causes |= bit_of(Tag::digits);
    }
    if (counts_in_key(entry.reading.first_non_ascii)) {
        causes |= bit_of(Tag::non_ascii);
    }
    for (const ControlWord& word : entry.reading) {
        const std::size_t from = heading + word.at + 1;
        const std::size_t to = heading + word.at + word.length;
        if (word.kind != CommandKind::named_symbol &&
            std::any_of(letters.at, letters_end, [&](std::size_t at) { return at >= from && at < to; })) {
            causes |= bit_of(Tag::control_word);
            break;
        }
    }
    if (entry.closed && std::any_of(letters.at, letters_end, [&](std::size_t at) { return at >= entry.tail_at(); })) {
        causes |= bit_of(Tag::tail_letters);
    }
    // A key that is not full within the main heading does not see where the
    // sub-heading begins: its letters join the main heading's, or the
    // heading's own entry and its sub-entries get one key.
    if (counts_in_key(entry.reading.first_part_break)) {
        causes |= bit_of(Tag::sub_entry);
    }
    return causes;
}

// The causes that could have moved the first letter of the key of `entry`
// from the letter a reader looks under: none where the two agree.
Causes causes_of_first_letter(const CheckEntry& entry) {
    const char printed_under = static_cast<char>(ascii_upper(static_cast<unsigned char>(entry.key_start)));
    if (entry.is_blank_key() || entry.reading.initial == printed_under) {
        return 0;
    }
    const KeyLetters letters = key_letters_of(entry);
    const std::size_t first = letters.count > 0 ? letters.at[0] : entry.record_size;
    const auto before_first = [&](std::uint16_t at) {
        return at != NOWHERE && std::size_t{entry.heading_at} + at < first;
    };
    Causes causes = 0;
    if (before_first(entry.reading.first_digit)) {
        causes |= bit_of(Tag::digits);
    }
    if (before_first(entry.reading.first_non_ascii)) {
        causes |= bit_of(Tag::non_ascii);
    }
    for (const ControlWord& word : entry.reading) {
        const std::size_t from = std::size_t{entry.heading_at} + word.at;
        if (first > from && first < from + word.length && word.kind != CommandKind::named_symbol) {
            causes |= bit_of(Tag::control_word);
        }
    }
    if (entry.closed && first >= entry.tail_at()) {
        causes |= bit_of(Tag::tail_letters);
    }
    if (before_first(entry.reading.first_part_break)) {
        causes |= bit_of(Tag::sub_entry);
    }
    return causes;
}

// Whether the key of `entry` is full before its first sub-heading (or its
// page): its sub-entries then share its key and print in page order.
bool key_ends_in_main_heading(const CheckEntry& entry) {
    const std::size_t main_end = entry.heading_at + entry.main_heading().size();
    return entry.key_letters == KEY_LETTERS && entry.scanned <= main_end;
}

void read_file(std::FILE* input, Checking& c) {
    IndexCheck& check = c.check;
    read_index_text(input, check.file);
    check.finding_count = 0;
    check.message_bytes = 0;
    check.records = check.file.record_count;
    check.read_error = check.file.read_error;
    const std::string_view start = check.file.file_start();
    c.utf16 = looks_like_utf16(start);
    c.byte_order_mark = !c.utf16 && starts_with(start, "\xef\xbb\xbf");
    c.cr_only = !c.utf16 && check.file.carriage_return && !check.file.any_newline;
    check.record_findings = !c.utf16 && !c.cr_only;
}

void add_file_findings(Checking& c) {
    const IndexText& file = c.check.file;
    if (c.utf16) {
        c.add_plain(1, Tag::utf_16,
                    [](Message& m) { m << "the file is in UTF-16, which is read byte by byte; save it as UTF-8"; });
    }
    if (c.byte_order_mark) {
        c.add_plain(1, Tag::byte_order_mark, [](Message& m) {
            m << "a byte-order mark begins the file, so line 1 is no entry; save it without";
        });
    }
    if (c.cr_only) {
        c.add_plain(1, Tag::cr_line_ends, [](Message& m) {
            m << "the lines end in CR alone, so the file reads as one line; save it with LF";
        });
    }
    if (file.text_after_ctrl_z && !c.utf16) {
        c.add_plain(file.ctrl_z_line, Tag::after_ctrl_z,
                    [](Message& m) { m << "a Ctrl-Z ends the index here: the text after it is ignored"; });
    }
    if (c.check.record_findings && file.records_past_limit > 0) {
        c.add_plain(file.first_past_limit_line, Tag::over_limit, [&](Message& m) {
            const std::size_t past = file.records_past_limit;
            if (file.more_input) {
                m << "more than " << static_cast<long>(static_cast<std::size_t>(file.record_count) + past)
                  << " records: those past the " << static_cast<long>(MAX_RECORDS) << "th are left out";
            } else {
                put_counted(m, past, "record", "records");
                m << " past the " << static_cast<long>(MAX_RECORDS)
                  << (past == 1 ? "th is left out" : "th are left out");
            }
        });
    }
    if (c.check.record_findings) {
        for (int i = 0; i < file.split_line_count; ++i) {
            const SplitLine& split = file.split_lines[i];
            c.add_plain(split.line, Tag::split_line, [&](Message& m) {
                m << "this line has " << static_cast<long>(split.characters) << " characters, more than "
                  << static_cast<long>(LINE_CHUNK) << ": it is cut into " << split.records << " records";
            });
        }
    }
}

// Whether a finding about the whole file or the line already says why
// the records starting on `line` surprise.
bool is_explained(const Checking& c, long line) {
    if (!c.check.record_findings || (c.byte_order_mark && line == 1)) {
        return true;
    }
    const IndexText& file = c.check.file;
    const SplitLine* const end = file.split_lines + file.split_line_count;
    const SplitLine* split =
        std::lower_bound(file.split_lines, end, line, [](const SplitLine& s, long wanted) { return s.line < wanted; });
    return split != end && split->line == line;
}

// The first entry, of those put in the hash table so far and entry `i`,
// that `same` tells the same as `i`, `hash` being the number of its part:
// `i` itself, now in the table, where none is.
template <typename Same>
Index first_alike(int i, std::size_t hash, Same same) {
    for (std::size_t slot = hash & (HASH_SLOTS - 1);; slot = (slot + 1) & (HASH_SLOTS - 1)) {
        if (a.slots[slot] < 0) {
            a.slots[slot] = static_cast<Index>(i);
            return static_cast<Index>(i);
        }
        if (same(a.slots[slot], i)) {
            return a.slots[slot];
        }
    }
}

void clear_hash_table() { std::fill(a.slots, a.slots + HASH_SLOTS, -1); }

// Whether the key of `entry` is full before its heading ends.
bool key_full_within_heading(const CheckEntry& entry) {
    return entry.key_letters == KEY_LETTERS && entry.scanned <= CheckEntry::heading_at + entry.heading_size;
}

// Whether a letter that a key takes follows the heading of `entry`.
bool has_letter_after_heading(const CheckEntry& entry) {
    const std::string_view text = entry.text();
    return std::any_of(text.begin() + CheckEntry::heading_at + entry.heading_size, text.end(),
                       [](char c) { return is_ascii_letter(static_cast<unsigned char>(c)); });
}

// The entries, with their keys, readings and own causes. Entries of one
// heading share its reading, read once: an index names most headings on
// several pages.
void collect_entries(Checking& c) {
    IndexCheck& check = c.check;
    ReadingArena arena{a.reading_bytes, sizeof a.reading_bytes, 0};
    clear_hash_table();
    int count = 0;
    for (int i = 0; i < check.file.record_count; ++i) {
        const ReadRecord& record = check.file.records[i];
        const std::string_view text = check.file.text_of(record);
        if (!is_index_entry(text)) {
            continue;
        }
        IndexRecord& kept = a.step.keys.entries[count];
        kept.line = check.file.text + record.offset;
        kept.length = record.length;
        check.entry_record[count] = static_cast<std::int16_t>(i);
        CheckEntry& entry = a.entries[count];
        entry.line = static_cast<std::uint16_t>(record.line);
        entry.record = text.data();
        entry.record_size = static_cast<std::uint16_t>(text.size());
        const EntryParts parts = entry_parts(text);
        entry.heading_size = static_cast<std::uint16_t>(parts.heading.size());
        entry.closed = parts.closed;
        const Index first = first_alike(count, hash_of(parts.heading), [&](int earlier, int) {
            return a.entries[earlier].heading() == parts.heading;
        });
        a.same_heading[count] = first;
        check.group_of[count] = NO_GROUP;
        a.marks[count] = EntryMarks{};
        a.marks[count].explained = is_explained(c, record.line);
        const CheckEntry& earlier = a.entries[first];
        if (first != count && (key_full_within_heading(earlier) ||
                               (!a.marks[first].letter_after_heading && !has_letter_after_heading(entry)))) {
            // A key is the first letters of its record. The letters that
            // count here are the heading's alone, as they are in the earlier
            // entry of this heading: its key, the places of its letters and
            // the causes they give are this entry's too.
            entry.reading = earlier.reading;
            std::memcpy(kept.key, a.step.keys.entries[first].key, KEY_WIDTH);
            entry.key_letters = earlier.key_letters;
            entry.key_start = earlier.key_start;
            entry.scanned = earlier.key_letters == KEY_LETTERS ? earlier.scanned : entry.record_size;
            entry.causes = earlier.causes;
            ++count;
            continue;
        }
        entry.reading = first == count ? read_heading(parts.heading, arena) : earlier.reading;
        KeyLetters letters;
        letters.count = make_key_noting_letters(text, kept.key, letters.at);
        entry.key_letters = static_cast<std::uint8_t>(letters.count);
        entry.key_start = kept.key[0];
        entry.scanned =
            static_cast<std::uint16_t>(letters.count == KEY_LETTERS ? letters.at[KEY_LETTERS - 1] + 1 : text.size());
        entry.causes = own_causes(entry, letters);
        a.marks[count].letter_after_heading =
            letters.count > 0 && letters.at[letters.count - 1] >= CheckEntry::heading_at + entry.heading_size;
        ++count;
    }
    a.step.keys.count = count;
    check.entry_count = count;
    a.count = count;
}

// For each entry, the first entry whose `part`, a view of its heading's
// reading, is the same as its own. Entries of one heading have one reading:
// only the first of each heading is looked up.
template <typename Part>
void find_first_alike_reading(Index (&first)[MAX_RECORDS], Part part) {
    clear_hash_table();
    for (int i = 0; i < a.count; ++i) {
        const int heading = a.same_heading[i];
        first[i] =
            heading != i ? first[heading] : first_alike(i, hash_of(part(a.entries[i])), [&](int earlier, int at) {
                return part(a.entries[earlier]) == part(a.entries[at]);
            });
    }
}

// The rank of the reading of entry `i` among the distinct readings, once
// sort_as_read has ranked them: equal readings, equal ranks.
int reading_rank(int i) { return a.step.ordering.rank[a.same_heading[i]]; }

// Orders the entries in a reader's order, into `reader`: by reading, equal
// readings in input order. Entries of one heading read alike, so only the
// first of each heading is sorted (the first eight bytes of each reading,
// as one number, settle most comparisons); headings read alike then stand
// together and share a rank, and the entries go to their readings' places
// in turn.
void sort_as_read() {
    auto& t = a.step.ordering;
    std::uint64_t* const starts = t.starts;
    std::uint64_t* const seconds = t.seconds;
    int count = 0;
    for (int i = 0; i < a.count; ++i) {
        if (a.same_heading[i] != i) {
            continue;
        }
        const std::string_view text = a.entries[i].reading.order();
        std::uint64_t start = 0;
        std::uint64_t second = 0;
        for (std::size_t byte = 0; byte < 8; ++byte) {
            start = start << 8 | (byte < text.size() ? static_cast<unsigned char>(text[byte]) : 0u);
            second = second << 8 | (byte + 8 < text.size() ? static_cast<unsigned char>(text[byte + 8]) : 0u);
        }
        starts[i] = start;
        seconds[i] = second;
        t.distinct[count++] = static_cast<Index>(i);
    }
    std::sort(t.distinct, t.distinct + count, [starts, seconds](Index x, Index y) {
        if (starts[x] != starts[y]) {
            return starts[x] < starts[y];
        }
        return seconds[x] != seconds[y] ? seconds[x] < seconds[y]
                                        : a.entries[x].reading.order() < a.entries[y].reading.order();
    });
    int ranks = 0;
    for (int at = 0; at < count; ++at) {
        const Index first = t.distinct[at];
        const Index before = t.distinct[at > 0 ? at - 1 : 0];
        const bool read_alike = at > 0 && starts[first] == starts[before] && seconds[first] == seconds[before] &&
                                a.entries[first].reading.order() == a.entries[before].reading.order();
        ranks += read_alike ? 0 : 1;
        t.rank[first] = static_cast<Index>(ranks - 1);
    }
    // The entries by rank, each rank's in input order: where each rank's
    // entries begin, then each entry in its place.
    Index* const begins = t.distinct;
    for (int rank = 0; rank <= ranks; ++rank) {
        begins[rank] = 0;
    }
    for (int i = 0; i < a.count; ++i) {
        ++begins[reading_rank(i) + 1];
    }
    for (int rank = 1; rank <= ranks; ++rank) {
        begins[rank] = static_cast<Index>(begins[rank] + begins[rank - 1]);
    }
    for (int i = 0; i < a.count; ++i) {
        t.reader[begins[reading_rank(i)]++] = static_cast<Index>(i);
    }
}

// The entries in masth.sor's order, from the sorter's own sort; their
// groups and main headings; the entries whose key another heading shares;
// and the entries in a reader's order.
void order_entries(Checking& c) {
    IndexCheck& check = c.check;
    // The sorter's table is read for the last time here.
    const RecordTable& keys = a.step.keys;
    sorted_order(keys, check.sorter_order);
    for (int place = 0; place < a.count; ++place) {
        const int entry = check.sorter_order[place];
        a.entries[entry].sorter_place = static_cast<std::uint16_t>(place);
        a.marks[entry].new_key =
            place == 0 || compare_keys(keys.entries[check.sorter_order[place - 1]], keys.entries[entry]) != 0;
    }

    // A reader's order; entries of one main heading, as read, stand
    // together in it, and share the index of the first.
    sort_as_read();
    auto& t = a.step.ordering;
    for (int place = 0; place < a.count; ++place) {
        const int entry = t.reader[place];
        a.entries[entry].reader_place = static_cast<std::uint16_t>(place);
        const int before = place > 0 ? t.reader[place - 1] : -1;
        // Two headings read otherwise, each of one part, have two main
        // headings.
        const bool same_main =
            before >= 0 && (reading_rank(before) == reading_rank(entry) ||
                            ((a.entries[before].reading.parts > 1 || a.entries[entry].reading.parts > 1) &&
                             a.entries[before].main_reading() == a.entries[entry].main_reading()));
        a.main_id[entry] = same_main ? a.main_id[before] : static_cast<Index>(entry);
    }

    for (int i = 0; i < a.count; ++i) {
        t.group_run[i] = 0;
    }
    // Equal keys stand together in the sorter's order. Where they are read
    // as more than one heading, masth.ind's order mixes those headings; the
    // entries among them whose key ends in one main heading are its group.
    int groups = 0;
    for (int first = 0; first < a.count;) {
        const CheckEntry& head = a.entries[check.sorter_order[first]];
        const int head_rank = reading_rank(check.sorter_order[first]);
        int end = first + 1;
        bool one_reading = true;
        while (end < a.count && !a.marks[check.sorter_order[end]].new_key) {
            one_reading = one_reading && reading_rank(check.sorter_order[end]) == head_rank;
            ++end;
        }
        for (int place = first; place < end; ++place) {
            const int index = check.sorter_order[place];
            CheckEntry& entry = a.entries[index];
            if (!one_reading && !head.is_blank_key()) {
                entry.causes |= bit_of(Tag::shared_key);
            }
            if (!key_ends_in_main_heading(entry)) {
                continue;
            }
            // The group of this key and main heading, made by the first.
            const Index id = a.main_id[index];
            if (t.group_run[id] != first + 1) {
                t.group_run[id] = static_cast<Index>(first + 1);
                t.group_of_main[id] = static_cast<Index>(groups++);
            }
            check.group_of[index] = t.group_of_main[id];
        }
        first = end;
    }
    for (int i = 0; i < a.count; ++i) {
        a.group_named[i] = false;
        a.group_accepted[i] = 0;
    }
}

// Whether `list` accepts where the entry `i` prints: by its own heading, or
// for a group's entry by any spelling of the group's heading.
bool placement_accepted(const Checking& c, int i) {
    if (c.accepted.accept_count == 0) {
        return false;
    }
    const CheckEntry& entry = a.entries[i];
    const int group = c.group_of(i);
    if (group == NO_GROUP) {
        return accepts_placement(c.accepted, entry.heading());
    }
    signed char& known = a.group_accepted[group];
    if (known == 0) {
        known = -1;
        for (int j = 0; j < a.count && known < 0; ++j) {
            if (c.group_of(j) == group && accepts_placement(c.accepted, a.entries[j].main_heading())) {
                known = 1;
            }
        }
    }
    return known > 0;
}

// Rule one: every entry whose key is blank though its heading has letters
// is named, unless a reader too looks for it before every entry with
// letters in its key. Then the pool: the entries whose order is weighed,
// neither named so nor accepted, nor explained by a finding about their
// line (a duplicate, a cut line), which says all there is to fix.
void name_blank_keys_and_pool(Checking& c) {
    // The same entry twice: the same heading, closed alike, and the same
    // tail, which is short to hash.
    clear_hash_table();
    for (int i = 0; i < a.count; ++i) {
        const CheckEntry& entry = a.entries[i];
        const std::size_t hash = hash_of(entry.tail()) ^ static_cast<std::size_t>(a.same_heading[i]) * 0x9e3779b9u ^
                                 (entry.closed ? 1u : 0u);
        a.copy_of[i] = first_alike(i, hash, [](int earlier, int at) {
            return a.same_heading[earlier] == a.same_heading[at] && a.entries[earlier].closed == a.entries[at].closed &&
                   a.entries[earlier].tail() == a.entries[at].tail();
        });
    }
    // A reader's order is by reading, then masth.ind's order.
    int first_lettered = a.count;
    for (int i = 0; i < a.count; ++i) {
        if (!a.entries[i].is_blank_key()) {
            first_lettered = std::min(first_lettered, static_cast<int>(a.entries[i].reader_place));
        }
    }
    for (int i = 0; i < a.count; ++i) {
        const CheckEntry& entry = a.entries[i];
        EntryMarks& marks = a.marks[i];
        const bool explained = marks.explained || a.copy_of[i] != i;
        marks.blank_named =
            !explained && entry.is_blank_key() && entry.reading.has_letters && entry.reader_place > first_lettered;
        marks.in_pool = !explained && !marks.blank_named && !placement_accepted(c, i);
    }
}

// Marks as intruders the pool entries that stand, in masth.sor's order,
// strictly between two pool entries of another main heading; and which
// main headings stand together.
void find_intruders(const Checking& c) {
    auto& t = a.step.placing;
    int pool_size = 0;
    for (int i = 0; i < a.count; ++i) {
        t.span_count[i] = 0;
    }
    for (int place = 0; place < a.count; ++place) {
        const int entry = c.at_sorter_place(place);
        if (!a.marks[entry].in_pool) {
            continue;
        }
        const int id = a.main_id[entry];
        if (t.span_count[id]++ == 0) {
            t.span_first[id] = static_cast<Index>(pool_size);
        }
        t.span_last[id] = static_cast<Index>(pool_size);
        t.pool_place[entry] = static_cast<Index>(pool_size++);
    }
    for (int p = 0; p <= pool_size; ++p) {
        t.cover[p] = 0;
    }
    for (int id = 0; id < a.count; ++id) {
        if (t.span_count[id] > 0 && t.span_last[id] > t.span_first[id] + 1) {
            ++t.cover[t.span_first[id] + 1];
            --t.cover[t.span_last[id]];
        }
    }
    for (int p = 1; p <= pool_size; ++p) {
        t.cover[p] = static_cast<Index>(t.cover[p] + t.cover[p - 1]);
    }
    for (int i = 0; i < a.count; ++i) {
        EntryMarks& marks = a.marks[i];
        if (!marks.in_pool) {
            marks.intruder = false;
            continue;
        }
        const int id = a.main_id[i];
        const int p = t.pool_place[i];
        const bool inside_own = p > t.span_first[id] && p < t.span_last[id];
        marks.intruder = t.cover[p] > (inside_own ? 1 : 0);
    }
}

bool stands_together(int main_id) {
    const auto& t = a.step.placing;
    return t.span_count[main_id] == 0 || t.span_last[main_id] - t.span_first[main_id] + 1 == t.span_count[main_id];
}

// Marks as kept the pool entries of one heaviest run that is in a
// reader's order as it stands in masth.sor's order: the other pool entries
// are the fewest whose moving would put the pool in a reader's order. Of
// the longest runs it keeps, in turn, the most entries that split no other
// heading's entries, the most without a cause of their own, and the
// earliest in masth.ind, so that an edit elsewhere does not move a warning.
// Found with a tree of prefix maxima by reader place, in O(n log n).
void keep_the_most_in_place(const Checking& c) {
    const std::uint64_t n = static_cast<std::uint64_t>(a.count);
    // Each preference weighs more than any sum of those below it.
    const std::uint64_t earlier = 1;
    const std::uint64_t causeless = n * n * earlier + 1;
    const std::uint64_t whole = n * (causeless + n * earlier) + 1;
    const std::uint64_t any = n * (whole + causeless + n * earlier) + 1;
    auto& t = a.step.placing;
    std::uint64_t* const tree_weight = t.weight;
    for (int at = 0; at <= a.count; ++at) {
        tree_weight[at] = 0;
        t.last[at] = -1;
    }
    // The heaviest run among the reader places up to `end`, by the tree of
    // maxima, and the entry it ends with.
    struct Run {
        std::uint64_t weight;
        Index last;
    };
    const auto heaviest_up_to = [&](int end) {
        Run best{0, -1};
        for (int at = end; at > 0; at -= at & -at) {
            if (tree_weight[at] > best.weight) {
                best = Run{tree_weight[at], t.last[at]};
            }
        }
        return best;
    };
    for (int place = 0; place < a.count; ++place) {
        const int index = c.at_sorter_place(place);
        if (!a.marks[index].in_pool) {
            continue;
        }
        const CheckEntry& entry = a.entries[index];
        const Run before = heaviest_up_to(entry.reader_place);
        t.previous[index] = before.last;
        const std::uint64_t weight = before.weight + any + (a.marks[index].intruder ? 0 : whole) +
                                     (entry.causes == 0 ? causeless : 0) +
                                     (n - static_cast<std::uint64_t>(index)) * earlier;
        for (int at = entry.reader_place + 1; at <= a.count; at += at & -at) {
            if (weight > tree_weight[at]) {
                tree_weight[at] = weight;
                t.last[at] = static_cast<Index>(index);
            }
        }
    }
    for (int i = 0; i < a.count; ++i) {
        a.marks[i].kept = false;
    }
    for (int index = heaviest_up_to(a.count).last; index >= 0; index = t.previous[index]) {
        a.marks[index].kept = true;
    }
    Index last_kept = -1;
    for (int place = 0; place < a.count; ++place) {
        t.kept_before[place] = last_kept;
        last_kept = a.marks[c.at_sorter_place(place)].kept ? static_cast<Index>(place) : last_kept;
    }
    last_kept = static_cast<Index>(a.count);
    for (int place = a.count - 1; place >= 0; --place) {
        t.kept_after[place] = last_kept;
        last_kept = a.marks[c.at_sorter_place(place)].kept ? static_cast<Index>(place) : last_kept;
    }
}

// How the reader's order of two entries comes about where one heading's
// reading ends or breaks where the other's goes on.
enum class Taste {
    none,
    same_heading,                // one heading's entries, in another order than masth.ind's
    heading_before_sub_entries,  // `first` is a heading, `second` one of its sub-entries
    sub_entries_before_longer,   // `first`'s main heading ends where `second`'s goes on
};

// Whether the pair of `x` and `y`, printed against a reader's order, is so
// as a matter of style: the reader's order puts a heading before its own
// sub-headings, or a heading's sub-headings before a longer heading, or
// one heading's pages in masth.ind's order; and neither heading's entries
// are split by another's.
Taste taste_of(const CheckEntry& x, const CheckEntry& y, int x_index, int y_index) {
    const bool x_first = x.reader_place < y.reader_place;
    const CheckEntry& first = x_first ? x : y;
    const CheckEntry& second = x_first ? y : x;
    const std::string_view r1 = first.reading.order();
    const std::string_view r2 = second.reading.order();
    const std::size_t common =
        static_cast<std::size_t>(std::mismatch(r1.begin(), r1.end(), r2.begin(), r2.end()).first - r1.begin());
    if (!stands_together(a.main_id[x_index]) || !stands_together(a.main_id[y_index])) {
        return Taste::none;
    }
    if (common == r1.size() && common == r2.size()) {
        return Taste::same_heading;
    }
    if (common == r1.size() && common < r2.size() && r2[common] == READING_PART_BREAK && first.reading.parts == 1 &&
        second.main_reading().size() == common) {
        return Taste::heading_before_sub_entries;
    }
    if (common < r1.size() && r1[common] == READING_PART_BREAK && common == first.main_reading().size() &&
        common < r2.size() && r2[common] != READING_PART_BREAK) {
        return Taste::sub_entries_before_longer;
    }
    return Taste::none;
}

// The kept entries that `index` prints on the wrong side of, nearest
// first in masth.sor's order: calls visit(partner index) for each until
// it returns false.
template <typename Visit>
void for_each_partner(const Checking& c, int index, Visit visit) {
    const auto& t = a.step.placing;
    const CheckEntry& entry = a.entries[index];
    int back = t.kept_before[entry.sorter_place];
    int ahead = t.kept_after[entry.sorter_place];
    const auto partner_back = [&]() {
        return back >= 0 && a.entries[c.at_sorter_place(back)].reader_place > entry.reader_place;
    };
    const auto partner_ahead = [&]() {
        return ahead < a.count && a.entries[c.at_sorter_place(ahead)].reader_place < entry.reader_place;
    };
    for (;;) {
        const bool has_back = partner_back();
        const bool has_ahead = partner_ahead();
        if (!has_back && !has_ahead) {
            return;
        }
        const bool take_back = has_back && (!has_ahead || entry.sorter_place - back <= ahead - entry.sorter_place);
        const int place = take_back ? back : ahead;
        if (!visit(c.at_sorter_place(place))) {
            return;
        }
        if (take_back) {
            back = t.kept_before[back];
        } else {
            ahead = t.kept_after[ahead];
        }
    }
}

const CheckEntry* neighbour(const Checking& c, const CheckEntry& entry, int step) {
    const int place = entry.sorter_place + step;
    return place >= 0 && place < a.count ? &a.entries[c.at_sorter_place(place)] : nullptr;
}

// The placement finding of entry `index`, named `named` (its heading, or
// its group's), when it prints against the kept entries outside its group;
// false when it prints where a reader looks, or against its group's
// entries alone, which the group's finding says.
bool place_finding(const Checking& c, int index, std::string_view named, Placement& p) {
    const CheckEntry& entry = a.entries[index];
    p = Placement{PlacementKind::moved,    Tag::shared_key,        named,   &entry,
                  neighbour(c, entry, -1), neighbour(c, entry, 1), nullptr, &entry};
    if (a.marks[index].blank_named) {
        p.kind = PlacementKind::blank_key;
        p.cause =
            entry.key_letters == BLANKED_LETTER_COUNT ? Tag::five_letters : first_cause(entry.causes, Tag::non_ascii);
        return true;
    }
    const CheckEntry* cause_source = entry.causes != 0 ? &entry : nullptr;
    // The nearest partner whose pair is one of headings, not of pages, says
    // best what the style is.
    const CheckEntry* taste_partner = nullptr;
    Taste taste = Taste::none;
    bool all_taste = true;
    const int group = c.group_of(index);
    for_each_partner(c, index, [&](int other) {
        const CheckEntry& partner = a.entries[other];
        if (group != NO_GROUP && c.group_of(other) == group) {
            return true;  // the group's own order is its group finding's
        }
        p.partner = p.partner == nullptr ? &partner : p.partner;
        const Taste pair = taste_of(entry, partner, index, other);
        all_taste = all_taste && pair != Taste::none;
        if (taste_partner == nullptr && pair != Taste::none && pair != Taste::same_heading) {
            taste_partner = &partner;
            taste = pair;
        }
        if (cause_source == nullptr && partner.causes != 0) {
            cause_source = &partner;
        }
        return cause_source == nullptr || all_taste;
    });
    if (p.partner == nullptr) {
        return false;
    }
    if (all_taste) {
        p.cause = Tag::heading_order;
        if (taste_partner == nullptr) {
            p.kind = PlacementKind::among_its_own_entries;
        } else {
            p.partner = taste_partner;
            if (taste == Taste::heading_before_sub_entries) {
                p.kind = entry.reader_place < taste_partner->reader_place ? PlacementKind::after_sub_entries
                                                                          : PlacementKind::before_heading;
            }
        }
        return true;
    }
    // Two entries print against a reader's order only for one of the
    // causes: a key equal to another heading's, blanked, or not seeing a
    // sub-heading, a command, digits, letters outside ASCII or the page as a
    // reader does. So the pair always has one.
    p.source = cause_source != nullptr ? cause_source : &entry;
    p.cause = first_cause(p.source->causes, Tag::shared_key);
    // Where it prints under another letter than a reader looks under, the
    // cause is one that moved its key's first letter.
    const Causes first_letter = causes_of_first_letter(entry);
    if (p.source == &entry && (entry.causes & first_letter) != 0) {
        p.cause = first_cause(static_cast<Causes>(entry.causes & first_letter), p.cause);
    }
    return true;
}

// Names each heading that prints away from where a reader looks for it,
// once, at the first of its entries that must move; and the headings
// accepted as they are, whose findings the report then leaves out.
void add_placement_findings(Checking& c) {
    for (int index = 0; index < a.count; ++index) {
        a.marks[index].heading_named = false;
    }
    for (int index = 0; index < a.count; ++index) {
        const CheckEntry& entry = a.entries[index];
        const EntryMarks marks = a.marks[index];
        const bool moves = marks.blank_named || (marks.in_pool && !marks.kept);
        const bool explained = marks.explained || a.copy_of[index] != index;
        const bool accepted = !explained && !marks.blank_named && !marks.in_pool;
        c.check.moves[index] = moves;
        if (!moves && !accepted) {
            continue;
        }
        const int group = c.group_of(index);
        const bool in_group = group != NO_GROUP;
        const std::string_view heading = in_group ? entry.main_heading() : entry.heading();
        if (in_group ? a.group_named[group] : a.marks[a.same_heading[index]].heading_named) {
            continue;
        }
        Placement placement;
        if (!place_finding(c, index, heading, placement)) {
            continue;
        }
        if (in_group) {
            a.group_named[group] = true;
        } else {
            a.marks[a.same_heading[index]].heading_named = true;
        }
        c.add_about(entry.line, placement.cause, heading, group,
                    [&](Message& m, const QuoteLimits& limits) { word_placement(m, placement, limits); });
    }
}

// A group whose sub-entries print in page order, against a reader's order,
// is named once, at its first entry that prints before one of the group a
// reader looks for first, unless the group is named already. A group's
// entries share one key, so they stand in input order.
void add_group_findings(Checking& c) {
    auto& t = a.step.groups;
    for (int i = 0; i < a.count; ++i) {
        t.seen[i] = false;
    }
    for (int place = a.count - 1; place >= 0; --place) {
        const int index = c.at_sorter_place(place);
        const CheckEntry& entry = a.entries[index];
        const int group = c.group_of(index);
        t.out_of_order[index] = false;
        if (group == NO_GROUP || a.marks[index].explained || a.copy_of[index] != index) {
            continue;
        }
        const std::string_view mine = entry.reading.order();
        if (t.seen[group]) {
            const std::string_view least = a.entries[t.least[group]].reading.order();
            t.out_of_order[index] = least < mine;
            if (mine <= least) {
                t.least[group] = static_cast<Index>(index);
            }
        } else {
            t.seen[group] = true;
            t.least[group] = static_cast<Index>(index);
        }
    }
    for (int index = 0; index < a.count; ++index) {
        const CheckEntry& entry = a.entries[index];
        const int group = c.group_of(index);
        if (!t.out_of_order[index] || a.group_named[group]) {
            continue;
        }
        a.group_named[group] = true;
        const Placement placement{PlacementKind::group_in_page_order,
                                  Tag::shared_key,
                                  entry.main_heading(),
                                  &entry,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  &entry};
        c.add_about(entry.line, Tag::shared_key, entry.main_heading(), group,
                    [&](Message& m, const QuoteLimits& limits) { word_placement(m, placement, limits); });
    }
}

void add_record_findings(Checking& c) {
    const IndexText& file = c.check.file;
    for (int i = 0; i < file.record_count; ++i) {
        const ReadRecord& record = file.records[i];
        const std::string_view text = file.text_of(record);
        if (is_index_entry(text) || text == "\n" || is_explained(c, record.line)) {
            continue;
        }
        std::size_t first = 0;
        while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) {
            ++first;
        }
        const bool blank_before = first < text.size() && text[first] == ENTRY_MARK;
        c.add_plain(record.line, Tag::not_an_entry, [&](Message& m) {
            m << (blank_before ? "a blank before its '!' makes this line no entry: it is never printed"
                               : "this line does not begin with '!', so it is never printed");
        });
    }
    for (int i = 0; i < a.count; ++i) {
        const CheckEntry& entry = a.entries[i];
        if (a.marks[i].explained) {
            continue;
        }
        const std::string_view heading = entry.heading();
        if (a.copy_of[i] != i) {
            // The first of them says all the rest would.
            const long first_line = a.entries[a.copy_of[i]].line;
            c.add_about(entry.line, Tag::duplicate, heading, NO_GROUP, [&](Message& m, const QuoteLimits& limits) {
                const std::string_view text = without_newline(entry.text());
                m << Quote{std::string_view(text.data() + 1, text.size() - 1), limits.first} << " prints twice: line "
                  << first_line << " has the same entry";
            });
            continue;
        }
        if (!entry.closed) {
            c.add_about(entry.line, Tag::unclosed_heading, heading, NO_GROUP,
                        [&](Message& m, const QuoteLimits& limits) {
                            m << Quote{heading, limits.first} << " has no closing '!', so it prints with no page";
                        });
        } else if (heading.empty()) {
            c.add_about(entry.line, Tag::empty_heading, heading, NO_GROUP, [&](Message& m, const QuoteLimits& limits) {
                m << "the heading is empty, so the page " << Quote{entry.tail(), limits.first} << " prints alone";
            });
        }
        if (entry.closed && entry.tail().find(ENTRY_MARK) != std::string_view::npos) {
            c.add_about(entry.line, Tag::extra_mark, heading, NO_GROUP, [&](Message& m, const QuoteLimits& limits) {
                m << Quote{heading, limits.first} << " ends at a '!', and " << Quote{entry.tail(), limits.second}
                  << " prints as its page";
            });
        }
    }
}

// Headings that read the same but for case, markup, accents, spaces and a
// final period print as two: each later spelling is named once, with the
// first.
void add_spelling_findings(Checking& c) {
    const Index* const same_spelling = a.step.spellings.same_spelling;
    find_first_alike_reading(a.step.spellings.same_spelling,
                             [](const CheckEntry& entry) { return entry.reading.spelling(); });
    for (int i = 0; i < a.count; ++i) {
        a.marks[i].heading_named = false;
    }
    for (int i = 0; i < a.count; ++i) {
        const CheckEntry& entry = a.entries[i];
        const CheckEntry& earlier = a.entries[same_spelling[i]];
        // Entries of one heading share the first of them.
        const bool same_heading = a.same_heading[i] == a.same_heading[same_spelling[i]];
        if (same_heading || a.marks[i].explained || a.marks[a.same_heading[i]].heading_named) {
            continue;
        }
        a.marks[a.same_heading[i]].heading_named = true;
        c.add_about(
            entry.line, Tag::two_spellings, entry.heading(), NO_GROUP,
            [&](Message& m, const QuoteLimits& limits) {
                m << Quote{entry.heading(), limits.first} << " and " << OtherHeading{earlier.heading(), limits.second}
                  << " (line " << earlier.line << ") print as two headings";
            },
            earlier.heading());
    }
}

// Marks the findings that an accept line accepts.
void mark_accepted(Checking& c) {
    if (c.accepted.accept_count == 0) {
        return;
    }
    IndexCheck& check = c.check;
    for (int i = 0; i < check.finding_count; ++i) {
        CheckFinding& finding = check.findings[i];
        bool accepted = false;
        for_each_accepting_heading(check, finding, [&](std::string_view heading) {
            accepted = accepted || accepting_line(c.accepted, heading, finding.tag) != nullptr;
        });
        finding.accepted = accepted;
    }
}

}  // namespace

std::string_view main_heading_of(std::string_view line) {
    std::string_view heading = entry_parts(line).heading;
    const std::size_t mark = heading.find(SUB_HEADING_MARK);
    if (mark != std::string_view::npos) {
        heading.remove_suffix(heading.size() - mark);
    }
    return heading;
}

void check_index(std::FILE* input, const AcceptList& accepted, IndexCheck& check) {
    Checking c{check, accepted, false, false, false};
    read_file(input, c);
    add_file_findings(c);
    collect_entries(c);
    order_entries(c);
    for (int i = 0; i < a.count; ++i) {
        check.moves[i] = false;
    }
    if (check.record_findings) {
        name_blank_keys_and_pool(c);
        find_intruders(c);
        keep_the_most_in_place(c);
        add_placement_findings(c);
        add_group_findings(c);
        add_record_findings(c);
        add_spelling_findings(c);
    }
    // In line order, and on one line in the order of the tags.
    std::sort(check.findings, check.findings + check.finding_count, [](const CheckFinding& x, const CheckFinding& y) {
        if (x.line != y.line) {
            return x.line < y.line;
        }
        return x.tag != y.tag ? x.tag < y.tag : x.message_at < y.message_at;
    });
    mark_accepted(c);
}
