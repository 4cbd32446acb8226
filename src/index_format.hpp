#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The rules of the index file's own format, which the sorter and the checker
// both read by: what a letter is and how case is ignored, what makes a record
// an entry, and where an entry's heading and page stand. The fixed limits are
// in index_record.hpp.

// The index file that the macros write and the programs read.
constexpr const char* INDEX_FILE_NAME = "masth.ind";

// A record that begins with this is an index entry; the next one in it
// closes the entry's heading.
constexpr char ENTRY_MARK = '!';

// The mark that begins a sub-heading: in a heading it becomes a line break.
// A heading is read from left to right, so in "*/*/*" only the first three
// characters are a mark.
constexpr std::string_view SUB_HEADING_MARK = "*/*";

// Whether `c` is an ASCII letter, A to Z or a to z: only these enter a key.
// Setting bit 5 makes a capital small and leaves a small letter as it is;
// no other byte becomes a small letter that way.
inline bool is_ascii_letter(unsigned char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// How many of the eight bytes at `bytes`, from the first, are ASCII letters
// by is_ascii_letter, one after the other: the same test, eight bytes at a
// time where the processor keeps its first byte lowest, for runs of words.
inline unsigned leading_ascii_letters(const char* bytes) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    const std::uint64_t high = 0x8080808080808080ull;
    // Bit 5 set, a letter is 0x61 to 0x7a; bytes from 0x80 on are none.
    const std::uint64_t small = (word | 0x2020202020202020ull) & ~high;
    const std::uint64_t from_a = small + 0x1f1f1f1f1f1f1f1full;  // bit 7: at least 0x61
    const std::uint64_t past_z = small + 0x0505050505050505ull;  // bit 7: at least 0x7b
    const std::uint64_t letters = from_a & ~past_z & ~word & high;
    const std::uint64_t others = ~letters & high;
    return others == 0 ? 8u : static_cast<unsigned>(__builtin_ctzll(others)) / 8;
#else
    unsigned count = 0;
    while (count < 8 && is_ascii_letter(static_cast<unsigned char>(bytes[count]))) {
        ++count;
    }
    return count;
#endif
}

// The capital of a small ASCII letter; any other byte as it is. Keys are
// compared through it, so that case is ignored.
inline unsigned char ascii_upper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// The small letter of an ASCII capital; any other byte as it is.
inline unsigned char ascii_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Whether the record `text` is an index entry, which masth.sor holds.
inline bool is_index_entry(std::string_view text) { return !text.empty() && text[0] == ENTRY_MARK; }

// The parts of an index entry `line`, a record that begins with the entry
// mark: the heading, after it up to the next mark, the closing one; and the
// tail, from there to the newline or the end of the text. Without a closing
// mark the heading runs to the newline or the end, and the tail is empty.
struct EntryParts {
    std::string_view heading;
    std::string_view tail;
    bool closed;  // the heading ends at a closing mark
};

inline EntryParts entry_parts(std::string_view line) {
    // A record holds at most one newline, at its end; the entry's text stops
    // there. (Views are made by hand: substr would bring in the C++
    // library's exceptions.)
    const char* const begin = line.data();
    const char* const end = begin + line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
    const char* const heading = begin < end ? begin + 1 : end;  // just after the opening mark
    const void* mark =
        heading < end ? std::memchr(heading, ENTRY_MARK, static_cast<std::size_t>(end - heading)) : nullptr;
    if (mark == nullptr) {
        // The empty tail still stands where the text ends.
        const std::string_view no_tail(end, 0);  // NOLINT(bugprone-string-constructor)
        return EntryParts{std::string_view(heading, static_cast<std::size_t>(end - heading)), no_tail, false};
    }
    const char* const close = static_cast<const char*>(mark);
    return EntryParts{std::string_view(heading, static_cast<std::size_t>(close - heading)),
                      std::string_view(close + 1, static_cast<std::size_t>(end - close - 1)), true};
}
