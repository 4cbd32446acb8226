#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check_tags.hpp"
#include "index_format.hpp"
#include "index_reader.hpp"
#include "index_record.hpp"
#include "reader_order.hpp"

// One entry of the index as the checker's analysis sees it, shared by the
// analysis (index_check.cpp) and the wording of its findings
// (placement_wording.cpp).
// Plain data, so that static tables of entries need no constructor, and
// small: an index's entries are read in a few pages. Where the key's letters
// stand is found again for the few entries a finding names, and where its
// parts stand from the heading's size: the heading begins after the entry
// mark, and the tail after the closing one.
struct CheckEntry {
    const char* record;  // its record, newline kept
    HeadingReading reading;
    std::uint16_t line;  // the records taken start on the first MAX_RECORDS lines
    std::uint16_t record_size;
    std::uint16_t heading_size;
    std::uint16_t scanned;  // where the key scan stopped: after the key's last letter when it is full, else the end
    std::uint16_t sorter_place;  // its place in masth.sor's order
    std::uint16_t reader_place;  // its place in a reader's order
    std::uint8_t key_letters;    // how many letters the key scan took, before any blanking
    Causes causes;               // the causes that hold for it
    char key_start;              // the first character of its key: a space for a blank key
    bool closed;                 // the heading ends at a closing mark

    static constexpr std::uint16_t heading_at = 1;  // just after the entry mark
    std::uint16_t tail_at() const { return static_cast<std::uint16_t>(heading_at + heading_size + (closed ? 1 : 0)); }
    std::string_view text() const { return std::string_view(record, record_size); }
    std::string_view heading() const { return std::string_view(record + heading_at, heading_size); }
    std::string_view tail() const {
        const std::size_t end = record_size - (record[record_size - 1] == '\n' ? 1 : 0);
        return std::string_view(record + tail_at(), end - tail_at());
    }
    bool is_blank_key() const { return key_start == ' '; }
    // The first part of the heading, as written and as read.
    std::string_view main_heading() const {
        return std::string_view(record + heading_at,
                                reading.first_part_break == NOWHERE ? heading_size : reading.first_part_break);
    }
    std::string_view main_reading() const { return reading.main_order(); }
};
static_assert(MAX_RECORDS <= 0xffff, "an entry's line fits in 16 bits");

// Where the letters of a key stand in its record.
struct KeyLetters {
    char key[KEY_WIDTH];
    std::uint16_t at[KEY_LETTERS];
    int count;  // before any blanking
};

// The key letters of `entry`, found again by the key rule.
inline KeyLetters key_letters_of(const CheckEntry& entry) {
    KeyLetters letters;
    letters.count = make_key_noting_letters(entry.text(), letters.key, letters.at);
    return letters;
}
