#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "index_record.hpp"

// Where a reader of the printed index looks for a heading. A heading is
// read as it prints: its parts (main heading, sub-heading, ...) split at each
// "*/*"; TeX markup read as a reader sees it; letters without regard to case
// or accents; a run of digits as one number, before any letter; spaces and
// punctuation not at all.

// What a control word does to the printed heading.
enum class CommandKind {
    font_switch,     // \bf, \it, ...: prints nothing of its own
    keeps_argument,  // \textbf, \mathbb, \hat, \operatorname, ...: prints its argument
    letter_accent,   // \v, \H, \c, ...: an accent over the letter that follows
    sign,            // \textbar, \S, \dag, \string, ...: a sign, which no reader looks for by letters
    verbatim,        // \verb: prints its delimited text as typed
    named_symbol,    // any other: a symbol, looked for by its name (\pi as "pi", \ss as "ss")
};

// One control word of a heading: a backslash and the letters after it.
struct ControlWord {
    std::uint16_t at;      // where its backslash stands in the heading
    std::uint16_t length;  // the backslash and the letters
    CommandKind kind;
};

// A position in a heading that holds nothing of its kind.
constexpr std::uint16_t NOWHERE = 0xffff;

// In a reading, the break between two parts of a heading: it sorts before
// anything else a part may hold, so that a heading comes before its own
// sub-headings and those before a longer heading.
constexpr char READING_PART_BREAK = '\x01';

// A heading as a reader reads it. Its order, its spelling and its control
// words are kept one after the other in a ReadingArena. Plain data, and
// small, so that static tables of readings need no constructor and few
// pages.
struct HeadingReading {
    const char* order_text;
    std::uint16_t order_size;
    std::uint16_t spelling_size;
    std::uint16_t main_length;       // the bytes of order() that the main heading's part takes
    std::uint16_t first_digit;       // where the first digit that counts stands, or NOWHERE
    std::uint16_t first_non_ascii;   // where the first letter outside ASCII begins, or NOWHERE
    std::uint16_t first_part_break;  // where the first "*/*" begins, or NOWHERE
    // A control word takes two characters at least and a part break three,
    // so a heading of LINE_CHUNK characters has fewer than 256 of each.
    std::uint8_t control_word_count;
    std::uint8_t parts;
    // What a reader looks under: a capital letter, '#' for a number, or '\0'
    // for a heading with neither.
    char initial;
    bool has_letters;  // some letter counts where a reader looks, in any part

    // A reader's order as a byte string: two readings compare as a reader
    // orders them when compared byte by byte. Parts are separated by
    // READING_PART_BREAK.
    std::string_view order() const { return std::string_view(order_text, order_size); }
    // The heading without case, TeX markup, accents, spaces or a final
    // period in each part: two headings that differ in nothing else read the
    // same here, though they print as two.
    std::string_view spelling() const { return std::string_view(order_text + order_size, spelling_size); }
    std::string_view main_order() const { return std::string_view(order_text, main_length); }
    // The control words, in the order they stand.
    const ControlWord* begin() const {
        const char* const end_of_texts = order_text + order_size + spelling_size;
        const std::size_t align = alignof(ControlWord);
        const std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(end_of_texts) % align) % align;
        return reinterpret_cast<const ControlWord*>(end_of_texts + pad);
    }
    const ControlWord* end() const { return begin() + control_word_count; }
};

// Storage that readings are kept in, from `bytes` of `size` on: a reading
// takes at most reading_room(length of its heading). Never given back but
// whole, by setting `used` to 0.
struct ReadingArena {
    char* bytes;
    std::size_t size;
    std::size_t used;
};

// The most storage a reading of a heading of `length` characters takes:
// its order (a one-digit number takes four bytes, as do a digit and the
// character after it), its spelling, and its control words.
constexpr std::size_t reading_room(std::size_t length) {
    return 2 * length + 4 + length + (length / 2 + 1) * sizeof(ControlWord) + alignof(ControlWord);
}

// Reads `heading`, the text between an entry's marks (at most LINE_CHUNK
// characters), as a reader does, keeping its texts in `arena`. An arena
// without reading_room(heading.size()) left gives an empty reading.
HeadingReading read_heading(std::string_view heading, ReadingArena& arena);

// The letters without accents that the UTF-8 character at the start of
// `bytes` stands for ("o" for "ö", "C" for "Č", "ss" for "ß", "L" for "Ł"),
// and the bytes it takes. No letters for a character that is no Latin
// letter (its bytes), and for a byte that begins no UTF-8 character (one
// byte).
struct Utf8Letter {
    std::string_view letters;
    std::size_t size;
};
Utf8Letter utf8_letter_at(std::string_view bytes);
