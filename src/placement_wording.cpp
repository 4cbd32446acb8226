#include "placement_wording.hpp"

#include <algorithm>

namespace {

// The most names a "why" lists.
constexpr int MOST_NAMES = 8;

// Texts to list, each once, in the order met.
struct Names {
    std::string_view names[MOST_NAMES];
    int count;
    bool more;  // some were left out

    void add(std::string_view name) {
        if (std::find(names, names + count, name) != names + count) {
            return;
        }
        if (count == MOST_NAMES) {
            more = true;
            return;
        }
        names[count++] = name;
    }
};

// Lists `names` as "a", "a and b" or "a, b and c".
void put_names(Message& m, const Names& names) {
    for (int i = 0; i < names.count; ++i) {
        m << (i == 0 ? "" : i + 1 == names.count && !names.more ? " and " : ", ") << names.names[i];
    }
    if (names.more) {
        m << " and more";
    }
}

// Whether the key `letters` of `entry` took letters of the control word
// `word`, which a reader never sees.
bool counts_in_key_unseen(const CheckEntry& entry, const KeyLetters& letters, const ControlWord& word) {
    const std::size_t from = entry.heading_at + word.at + 1;
    const std::size_t to = entry.heading_at + word.at + word.length;
    return word.kind != CommandKind::named_symbol &&
           std::any_of(letters.at, letters.at + letters.count, [&](std::size_t at) { return at >= from && at < to; });
}

// The control words of `entry` whose letters its key took though a reader
// never sees them; `brief`, only the first of them.
Names uncounted_commands(const CheckEntry& entry, const KeyLetters& letters, bool brief) {
    Names names{};
    for (const ControlWord& word : entry.reading) {
        if (counts_in_key_unseen(entry, letters, word) && (!brief || names.count == 0)) {
            names.add(std::string_view(entry.heading().data() + word.at, word.length));
        }
    }
    return names;
}

// The letters outside ASCII of `entry` that a reader reads but its key
// skipped, each once; `brief`, only the first of them.
Names dropped_letters(const CheckEntry& entry, bool brief) {
    Names names{};
    const std::string_view heading = entry.heading();
    const std::size_t scanned = entry.scanned;
    const std::size_t end = std::min(heading.size(), scanned - std::min(scanned, std::size_t{entry.heading_at}));
    for (std::size_t i = 0; i < end;) {
        if (static_cast<unsigned char>(heading[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Letter utf8 = utf8_letter_at(std::string_view(heading.data() + i, heading.size() - i));
        if (!utf8.letters.empty() && (!brief || names.count == 0)) {
            names.add(std::string_view(heading.data() + i, utf8.size));
        }
        i += utf8.size;
    }
    return names;
}

void put_dropped_letters(Message& m, const Names& names) {
    m << "; the ";
    put_names(m, names);
    m << (names.count == 1 && !names.more ? " does not count" : " do not count");
}

// The letters of the page that the key `letters` of `entry` took.
void put_page_letters(Message& m, const CheckEntry& entry, const KeyLetters& letters) {
    for (int i = 0; i < letters.count; ++i) {
        if (entry.closed && letters.at[i] >= entry.tail_at()) {
            m << entry.text()[letters.at[i]];
        }
    }
}

bool takes_page_letters(const CheckEntry& entry, const KeyLetters& letters) {
    return entry.closed &&
           std::any_of(letters.at, letters.at + letters.count, [&](std::size_t at) { return at >= entry.tail_at(); });
}

void put_page_note(Message& m, const CheckEntry& entry, const KeyLetters& letters, bool brief) {
    if (brief) {
        m << "; the page's letters count";
    } else {
        m << "; the page's letters \"";
        put_page_letters(m, entry, letters);
        m << "\" count";
    }
}

// Why the cause `cause` of `source` put it there, where the tag alone does
// not say it: the commands, the letters outside ASCII and the page letters
// that count or do not.
void why(Message& m, Tag cause, const CheckEntry& source, bool brief) {
    if (cause != Tag::control_word && cause != Tag::tail_letters && cause != Tag::non_ascii &&
        cause != Tag::five_letters) {
        return;
    }
    const KeyLetters letters = key_letters_of(source);
    if (cause == Tag::control_word) {
        m << "; the letters of ";
        put_names(m, uncounted_commands(source, letters, brief));
        m << " count";
    } else if (cause == Tag::tail_letters) {
        put_page_note(m, source, letters, brief);
    } else if (cause == Tag::non_ascii) {
        const Names dropped = dropped_letters(source, brief);
        if (dropped.count > 0) {
            put_dropped_letters(m, dropped);
        }
    } else if (cause == Tag::five_letters) {
        // Which five letters count, where the author may count others.
        const Names dropped = dropped_letters(source, brief);
        const Names commands = uncounted_commands(source, letters, brief);
        if (dropped.count > 0) {
            put_dropped_letters(m, dropped);
        } else if (commands.count > 0) {
            m << "; the letters of ";
            put_names(m, commands);
            m << " count";
        } else if (takes_page_letters(source, letters)) {
            put_page_note(m, source, letters, brief);
        }
    }
}

void not_looked_under(Message& m, const CheckEntry& moved) {
    if (moved.reading.initial == '#') {
        m << ", not among the numbers";
    } else if (moved.reading.initial != '\0') {
        m << ", not under " << moved.reading.initial;
    } else if (!moved.is_blank_key()) {
        m << ", not first of all";  // where a reader looks for signs
    }
}

// Where `p.moved` prints, as a reader of the index would say it.
void where_it_prints(Message& m, const Placement& p, const QuoteLimits& limits) {
    const CheckEntry& moved = *p.moved;
    const CheckEntry* before = p.before;
    const CheckEntry* after = p.after;
    const std::size_t most = limits.second;
    m << Quote{p.named, limits.first};
    const char printed_under = static_cast<char>(ascii_upper(static_cast<unsigned char>(moved.key_start)));
    if (p.cause != Tag::heading_order && !moved.is_blank_key() && moved.reading.initial != printed_under &&
        (moved.reading.initial != '\0' || !moved.reading.has_letters)) {
        m << " prints under " << printed_under;
        not_looked_under(m, moved);
        return;
    }
    if (p.cause == Tag::heading_order || p.partner == nullptr) {
        // Nothing is split: the pair is the whole story.
    } else if (after != nullptr && before != nullptr && after->reading.parts > 1 &&
               before->main_reading() == after->main_reading() && moved.main_reading() != after->main_reading()) {
        m << " prints among the sub-entries of " << OtherHeading{after->main_heading(), most};
        return;
    } else if (moved.reading.parts > 1 && (before == nullptr || before->main_reading() != moved.main_reading()) &&
               p.named == moved.heading()) {
        m << " prints apart from its ";
        if (moved.main_heading().empty()) {
            m << "empty heading";
        } else {
            m << "heading " << Quote{moved.main_heading(), most};
        }
        return;
    } else if (after != nullptr && before != nullptr && before->reading.order() == after->reading.order() &&
               before->reading.order() != moved.reading.order()) {
        m << " prints among the entries of " << OtherHeading{before->heading(), most};
        return;
    }
    if (p.partner != nullptr) {
        m << (moved.sorter_place < p.partner->sorter_place ? " prints before " : " prints after ")
          << OtherHeading{p.partner->heading(), most};
    }
}

}  // namespace

void word_placement(Message& m, const Placement& p, const QuoteLimits& limits) {
    switch (p.kind) {
        case PlacementKind::group_in_page_order:
            m << Quote{p.named, limits.first} << ": its sub-entries print in page order; the key ends after "
              << static_cast<long>(KEY_LETTERS) << " letters";
            return;
        case PlacementKind::after_sub_entries:
            m << Quote{p.named, limits.first} << " prints after its own sub-entries";
            return;
        case PlacementKind::before_heading:
            m << Quote{p.named, limits.first} << " prints before its heading "
              << OtherHeading{p.moved->main_heading(), limits.second};
            return;
        case PlacementKind::among_its_own_entries:
            m << Quote{p.named, limits.first}
              << (p.moved->sorter_place < p.partner->sorter_place ? " prints before" : " prints after")
              << " its entry of line " << p.partner->line;
            return;
        case PlacementKind::blank_key:
            m << Quote{p.named, limits.first} << " prints first of all";
            not_looked_under(m, *p.moved);
            break;
        case PlacementKind::moved:
            where_it_prints(m, p, limits);
            break;
    }
    why(m, p.cause, *p.source, limits.brief);
}
