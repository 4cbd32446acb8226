#include "key_sort.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "index_format.hpp"

namespace {

// A table index fits in the low bits of a sort word.
constexpr int INDEX_BITS = 10;
static_assert(MAX_RECORDS <= (1 << INDEX_BITS), "every table index fits in a sort word");

// One record's place in the order as a single number: its key's first
// KEY_LETTERS positions as digits of base 27, first position most
// significant, then its table index. The low five bits of a space are 0 and
// those of A or a to Z or z are 1 to 26, so the digits order as compare_keys
// orders letters and spaces; the other positions are always spaces, and 27
// to the 11th needs 53 bits. Equal keys are then in input order.
std::uint64_t sort_word(const IndexRecord& record, int index) {
    std::uint64_t word = 0;
    for (int i = 0; i < KEY_LETTERS; ++i) {
        word = word * 27 + (static_cast<unsigned char>(record.key[i]) & 0x1fu);
    }
    return word << INDEX_BITS | static_cast<unsigned>(index);
}

int index_in(std::uint64_t word) { return static_cast<int>(word & ((1u << INDEX_BITS) - 1)); }

}  // namespace

int compare_keys(const IndexRecord& a, const IndexRecord& b) {
    // Entries of one heading have identical keys; one block compare settles
    // them without the walk.
    if (std::memcmp(a.key, b.key, KEY_WIDTH) == 0) {
        return 0;
    }
    for (int i = 0;; ++i) {
        const unsigned char x = static_cast<unsigned char>(a.key[i]);
        const unsigned char y = static_cast<unsigned char>(b.key[i]);
        if (x == '\0') {
            return x - y;
        }
        if (x != y) {
            const int difference = ascii_upper(x) - ascii_upper(y);
            if (difference != 0) {
                return difference;
            }
        }
    }
}

namespace {

// The sort words' digits, eight bits each, above the index bits: 27 to the
// 11th needs 53 bits.
constexpr int DIGITS = 7;
static_assert(INDEX_BITS + 8 * DIGITS >= 64, "the digits cover every bit of a sort word above the index");

// Sorts `words[0, count)` stably by their bits above the index bits, digit
// by digit from the lowest, into `words` or `spare`; returns which holds
// them. The words come in index order, so they end in the order of whole
// words; a digit that every word shares moves nothing.
std::uint64_t* radix_sort(std::uint64_t* words, std::uint64_t* spare, int count) {
    // At most MAX_RECORDS of each digit, so 16 bits count them.
    static_assert(MAX_RECORDS < 1 << 16, "a digit's count fits in 16 bits");
    static std::uint16_t counts[DIGITS][256];
    std::memset(counts, 0, sizeof counts);
    for (int i = 0; i < count; ++i) {
        for (int d = 0; d < DIGITS; ++d) {
            ++counts[d][words[i] >> (INDEX_BITS + 8 * d) & 0xffu];
        }
    }
    std::uint64_t* from = words;
    std::uint64_t* to = spare;
    for (int d = 0; d < DIGITS && count > 0; ++d) {
        const int shift = INDEX_BITS + 8 * d;
        std::uint16_t(&places)[256] = counts[d];
        if (places[from[0] >> shift & 0xffu] == count) {
            continue;
        }
        std::uint16_t place = 0;
        for (std::uint16_t& here : places) {
            const std::uint16_t how_many = here;
            here = place;
            place = static_cast<std::uint16_t>(place + how_many);
        }
        for (int i = 0; i < count; ++i) {
            to[places[from[i] >> shift & 0xffu]++] = from[i];
        }
        std::swap(from, to);
    }
    return from;
}

// The sort words of entries 0 to count - 1 in sorted order, in static
// storage that the next call overwrites. Sorting one number per record is a
// fraction of the cost of sorting the records by their keys, and no two
// numbers are equal, so the order is the same whatever sort makes it. A
// radix sort takes 900 numbers in a few passes where a comparison sort
// mispredicts a branch on each of its ten thousand comparisons.
std::uint64_t* sorted_words(const RecordTable& table) {
    static std::uint64_t words[MAX_RECORDS];
    static std::uint64_t spare[MAX_RECORDS];
    const int count = table.count;
    for (int i = 0; i < count; ++i) {
        words[i] = sort_word(table.entries[i], i);
    }
    return radix_sort(words, spare, count);
}

}  // namespace

void sorted_order(const RecordTable& table, int (&order)[MAX_RECORDS]) {
    const std::uint64_t* const sorted = sorted_words(table);
    for (int i = 0; i < table.count; ++i) {
        order[i] = index_in(sorted[i]);
    }
}

void sort_records(RecordTable& table) {
    // Moves the entries into the sorted order in place: position i takes
    // the entry whose index is in the i-th word, one cycle of the
    // permutation at a time. A position that has its entry is marked by a
    // word holding its own index.
    std::uint64_t* const order = sorted_words(table);
    const int count = table.count;
    for (int start = 0; start < count; ++start) {
        if (index_in(order[start]) == start) {
            continue;
        }
        const IndexRecord first = table.entries[start];
        int to = start;
        for (int from = index_in(order[to]); from != start; from = index_in(order[to])) {
            table.entries[to] = table.entries[from];
            order[to] = static_cast<std::uint64_t>(to);
            to = from;
        }
        table.entries[to] = first;
        order[to] = static_cast<std::uint64_t>(to);
    }
}
