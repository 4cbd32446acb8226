#include "key_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

void sorted_order(const RecordTable& table, int (&order)[MAX_RECORDS]) {
    // Sorting one number per record is a fraction of the cost of sorting
    // the records by their keys, and no two numbers are equal, so the order
    // is the same whatever sort makes it.
    static std::uint64_t words[MAX_RECORDS];
    const int count = table.count;
    for (int i = 0; i < count; ++i) {
        words[i] = sort_word(table.entries[i], i);
    }
    std::sort(words, words + count);
    for (int i = 0; i < count; ++i) {
        order[i] = index_in(words[i]);
    }
}

void sort_records(RecordTable& table) {
    static int order[MAX_RECORDS];
    sorted_order(table, order);

    // Moves the entries into that order in place: position i takes the
    // entry at order[i], one cycle of the permutation at a time. A position
    // that has its entry is marked by its own index.
    const int count = table.count;
    for (int start = 0; start < count; ++start) {
        if (order[start] == start) {
            continue;
        }
        const IndexRecord first = table.entries[start];
        int to = start;
        for (int from = order[to]; from != start; from = order[to]) {
            table.entries[to] = table.entries[from];
            order[to] = to;
            to = from;
        }
        table.entries[to] = first;
        order[to] = to;
    }
}
