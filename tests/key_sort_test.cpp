#include "key_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "index_reader.hpp"
#include "test_support.hpp"

namespace {

IndexRecord record_for(const std::string& text) {
    IndexRecord record{};
    make_key(text, record.key);
    return record;
}

int sign(int value) { return (value > 0) - (value < 0); }

// Groups of lines in ascending key order; the lines of one group have equal
// keys.
const std::vector<std::vector<std::string>> ASCENDING_GROUPS = {
    {"12\n", "!index!5\n", "\n", "!{}!\n", "!Index!7"},
    {"!a!1\n", "!A!2\n"},
    {"!abcdefghij!\n", "!ABCDEFGHIJ!\n"},
    {"!abcdefghijk!\n", "!abcdefghijkz!\n"},
    {"!abcdefghijl!\n"},
    {"!half-life!3\n", "!halflife!4\n", "!HALF LIFE!9\n"},
    {"!Matrix!1\n", "!matrix!2\n"},
    {"!norm!7\n", "!NORM!8\n"},
    {"!normal!3\n"},
    {"!normalizer!3\n"},
    {"!vectors!1\n"},
    {"!vector space!12\n", "!Vector spaces!3\n", "!VECTOR SPACEship!"},
    {"!Z!\n", "!z!\n"},
    {"!zz!\n"},
};

TEST(CompareKeys, IsATotalOrderIgnoringCase) {
    std::vector<std::pair<std::size_t, IndexRecord>> ranked;
    for (std::size_t group = 0; group < ASCENDING_GROUPS.size(); ++group) {
        for (const std::string& text : ASCENDING_GROUPS[group]) {
            ranked.emplace_back(group, record_for(text));
        }
    }
    for (const auto& [rank_a, a] : ranked) {
        for (const auto& [rank_b, b] : ranked) {
            SCOPED_TRACE(std::string(a.key) + " vs " + std::string(b.key));
            const int expected = (rank_a > rank_b) - (rank_a < rank_b);
            EXPECT_EQ(sign(compare_keys(a, b)), expected);
            EXPECT_EQ(sign(compare_keys(a, b)), -sign(compare_keys(b, a)));
        }
    }
}

TEST(SortRecords, OrdersByKeyAndKeepsEqualKeysInInputOrder) {
    const std::string input =
        "!vector space!12\n!norm!7\n!Matrix!1\nplain text\n!matrix!2\n!normal!3\n!index!5\n!MATRIX!9\n";
    RecordTable table;
    read_bytes(input, table);
    sort_records(table);
    const std::vector<std::string> expected = {
        "!index!5\n", "!Matrix!1\n", "!matrix!2\n",  "!MATRIX!9\n",
        "!norm!7\n",  "!normal!3\n", "plain text\n", "!vector space!12\n",
    };
    EXPECT_EQ(lines_of(table), expected);
    release_records(table);
}

TEST(SortRecords, LeavesTablesOfNoneOrOneEntryAlone) {
    for (const std::string input : {"", "!zeta!1\n"}) {
        RecordTable table;
        read_bytes(input, table);
        const std::vector<std::string> before = lines_of(table);
        sort_records(table);
        EXPECT_EQ(lines_of(table), before);
        release_records(table);
    }
}

// A full table of pseudo-random keys with many duplicates: sorted, and
// equal keys in input order (each line carries its input position). The
// order is compare_keys's, which the hand-written groups above pin.
TEST(SortRecords, FullTableIsSortedAndStable) {
    std::string input;
    unsigned state = 12345;
    for (int i = 0; i < 900; ++i) {
        state = state * 1103515245u + 12345u;
        std::string letters;
        for (unsigned n = (state >> 16) % 4; n > 0; --n) {
            letters += static_cast<char>("aBcD"[(state >> (8 + n)) % 4]);
        }
        input += "!" + letters + "!" + std::to_string(i) + "\n";
    }
    RecordTable table;
    read_bytes(input, table);
    sort_records(table);
    ASSERT_EQ(table.count, 900);
    for (int i = 1; i < table.count; ++i) {
        const IndexRecord& before = table.entries[i - 1];
        const IndexRecord& after = table.entries[i];
        const int order = compare_keys(before, after);
        ASSERT_LE(order, 0) << before.line << after.line;
        if (order == 0) {
            const auto position = [](const IndexRecord& r) { return std::stoi(std::strrchr(r.line, '!') + 1); };
            ASSERT_LT(position(before), position(after)) << before.line << after.line;
        }
    }
    release_records(table);
}

// Full tables of random keys against a plain stable sort by compare_keys:
// letters of all 26 in both cases, keys of every length from none to the
// full eleven letters and past them, ties that differ in case or only after
// the eleventh letter, and keys that agree up to any letter, the eleventh
// too. sort_records and sorted_order must give the plain sort's order. The
// expected order is computed with compare_keys, the code under test, since
// no hand-written order covers tables this large: it may, because the
// hand-written groups of IsATotalOrderIgnoringCase pin compare_keys first.
TEST(SortRecords, OrdersRandomKeysAsAPlainStableSortDoes) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::uint32_t state = 31337;
    const auto next = [&state](std::uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    const auto random_letters = [&](std::size_t count) {
        std::string word;
        for (std::size_t i = 0; i < count; ++i) {
            word += letters[next(52)];
        }
        return word;
    };
    for (int table_number = 0; table_number < 30; ++table_number) {
        std::vector<std::string> words;
        std::string input;
        for (int i = 0; i < 900; ++i) {
            std::string word;
            const std::uint32_t kind = words.empty() ? 0 : next(5);
            std::string earlier = words.empty() ? "" : words[next(static_cast<std::uint32_t>(words.size()))];
            if (kind == 0) {
                word = random_letters(next(15));
            } else if (kind == 1) {
                // The same letters in other cases, or with others after the
                // eleventh: a tie.
                word = earlier.size() > 11 ? earlier.substr(0, 11) + random_letters(next(3)) : earlier;
                for (char& c : word) {
                    if (next(2) == 0) {
                        c = static_cast<char>(c ^ 0x20);
                    }
                }
            } else if (kind == 2) {
                // One letter changed, at any place the key holds.
                word = earlier.empty() ? random_letters(1) : earlier;
                word[next(static_cast<std::uint32_t>(std::min<std::size_t>(word.size(), 11)))] = letters[next(52)];
            } else if (kind == 3) {
                // Cut short or made longer.
                word =
                    earlier.substr(0, next(static_cast<std::uint32_t>(earlier.size() + 1))) + random_letters(next(4));
            } else {
                // The first ten letters of another key, and an eleventh.
                word = (earlier + random_letters(10)).substr(0, 10) + random_letters(1 + next(3));
            }
            words.push_back(word);
            input += "!" + word + "!" + std::to_string(i) + "\n";
        }
        RecordTable table;
        read_bytes(input, table);
        ASSERT_EQ(table.count, 900);
        std::vector<int> expected(900);
        for (int i = 0; i < 900; ++i) {
            expected[static_cast<std::size_t>(i)] = i;
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [&table](int a, int b) { return compare_keys(table.entries[a], table.entries[b]) < 0; });
        static int order[MAX_RECORDS];
        sorted_order(table, order);
        EXPECT_EQ(std::vector<int>(order, order + 900), expected) << "table " << table_number;

        std::vector<std::string> expected_lines;
        for (const int i : expected) {
            expected_lines.emplace_back(table.entries[i].line);
        }
        sort_records(table);
        EXPECT_EQ(lines_of(table), expected_lines) << "table " << table_number;
        release_records(table);
    }
}

}  // namespace
