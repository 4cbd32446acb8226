#pragma once

#include <cstddef>
#include <memory_resource>
#include <string_view>

// Where a reader of the printed index looks for a heading. A heading is
// read as it prints: its parts (main heading, sub-heading, ...) split at each
// "*/*"; TeX markup read as a reader sees it; letters without regard to case
// or accents; a run of digits as one number, before any letter; spaces and
// punctuation not at all.

// What a control word does to the printed heading.
enum class CommandKind {
    font_switch,     // \bf, \it, ...: prints nothing of its own
    keeps_argument,  // \textbf, \mathbb, \mbox, ...: prints its braced argument
    letter_accent,   // \v, \H, \c, ...: an accent over the letter that follows
    symbol,          // any other: a symbol, looked for by its name (\pi as "pi")
};

// One control word of a heading: a backslash and the letters after it.
struct ControlWord {
    std::size_t at;      // where its backslash stands in the heading
    std::size_t length;  // the backslash and the letters
    CommandKind kind;
};

// The control words of a heading, in the order they stand.
struct ControlWords {
    const ControlWord* first = nullptr;
    std::size_t count = 0;

    const ControlWord* begin() const { return first; }
    const ControlWord* end() const { return first + count; }
};

// A heading as a reader reads it.
struct HeadingReading {
    // A reader's order as a byte string: two readings compare as a reader
    // orders them when compared byte by byte.
    std::string_view order;
    // The heading without case, TeX markup, accents, spaces or a final
    // period in each part: two headings that differ in nothing else read the
    // same here, though they print as two.
    std::string_view spelling;
    // What a reader looks under: a capital letter, '#' for a number, or '\0'
    // for a heading with neither.
    char initial = '\0';
    ControlWords control_words;
    std::size_t first_digit;            // where the first digit that counts stands; npos when none
    std::size_t first_accented_letter;  // where the first UTF-8 letter with an accent begins; npos when none
    std::size_t first_part_break;       // where the first "*/*" begins; npos when none
    int parts = 1;
};

// Reads `heading` (the text between an entry's marks) as a reader does. The
// reading's texts and control words are kept in `memory`, which must
// outlive it and is never given any of them back: an arena such as
// std::pmr::monotonic_buffer_resource frees all of a check's readings at
// once. Reads in static scratch storage: one heading at a time.
HeadingReading read_heading(std::string_view heading, std::pmr::memory_resource& memory);

// The letter without accents that the UTF-8 character at the start of
// `bytes` stands for ('o' for "ö", 'C' for "Č"), and the bytes it takes.
// Letter '\0' for a character that is no letter with accents (its bytes),
// and for a byte that begins no UTF-8 character (one byte).
struct Utf8Letter {
    char letter;
    std::size_t size;
};
Utf8Letter utf8_letter_at(std::string_view bytes);
