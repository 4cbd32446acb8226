#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check_tags.hpp"
#include "index_format.hpp"
#include "index_record.hpp"
#include "reader_order.hpp"

// One entry of the index as the checker's analysis sees it, shared by the
// analysis (index_check.cpp) and the wording of its findings
// (placement_wording.cpp).
// Plain data, so that static tables of entries need no constructor.
struct CheckEntry {
    long line;
    const char* record;  // its record, newline kept
    std::uint16_t record_size;
    std::uint16_t heading_at;  // where its heading and tail stand in the record, as entry_parts finds them
    std::uint16_t heading_size;
    std::uint16_t tail_at;
    std::uint16_t tail_size;
    bool closed;  // the heading ends at a closing mark
    HeadingReading reading;
    const char* key;                       // its sort key, KEY_WIDTH characters
    std::uint16_t letter_at[KEY_LETTERS];  // where the key's letters stand in the record
    int key_letters;                       // how many the key scan took, before any blanking
    Causes causes;                         // the causes that hold for it
    int group;                             // its group, or NO_GROUP
    int sorter_place;                      // its place in masth.sor's order
    int reader_place;                      // its place in a reader's order

    std::string_view text() const { return std::string_view(record, record_size); }
    std::string_view heading() const { return std::string_view(record + heading_at, heading_size); }
    std::string_view tail() const { return std::string_view(record + tail_at, tail_size); }
    bool is_blank_key() const { return key[0] == ' '; }
    // The first part of the heading, as written and as read.
    std::string_view main_heading() const {
        return std::string_view(record + heading_at,
                                reading.first_part_break == NOWHERE ? heading_size : reading.first_part_break);
    }
    std::string_view main_reading() const { return reading.main_order(); }
    // Where the key scan stopped: after its last letter when it is full, at
    // the end of the text when it is not. Only what stands before this
    // can move the key.
    std::size_t scanned() const {
        return key_letters == KEY_LETTERS ? std::size_t{letter_at[KEY_LETTERS - 1]} + 1 : record_size;
    }
};
