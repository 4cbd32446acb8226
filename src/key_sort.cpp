#include "key_sort.hpp"

#include <algorithm>
#include <cstring>

namespace {

unsigned char to_upper_ascii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 0x20) : c;
}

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
            const int difference = to_upper_ascii(x) - to_upper_ascii(y);
            if (difference != 0) {
                return difference;
            }
        }
    }
}

void sort_records(RecordTable& table) {
    std::stable_sort(table.entries, table.entries + table.count,
                     [](const IndexRecord& a, const IndexRecord& b) { return compare_keys(a, b) < 0; });
}
