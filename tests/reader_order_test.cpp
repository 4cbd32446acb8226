#include "reader_order.hpp"

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace {

// Every reading of these tests is kept here, freed when they end.
std::pmr::monotonic_buffer_resource arena;

HeadingReading reading_of(std::string_view heading) { return read_heading(heading, arena); }

int sign(int value) { return (value > 0) - (value < 0); }

// Groups of headings in ascending order as a reader looks for them; the
// headings of one group read the same.
const std::vector<std::vector<std::string>> ASCENDING_GROUPS = {
    {"", "$-$", "{}", "\\&", "\xc3\x9f"},  // nothing a reader looks for: "ß" is no letter with an accent
    {"2D graphics", "2 D graphics"},
    {"9/11"},
    {"10 Downing Street", "010 Downing street"},
    {"1984 (Orwell)", "1984, Orwell"},
    {"Abel"},
    {"\\v{C}apek", "\\v Capek",
     "\xc4\x8c"
     "apek",
     "Capek", "{\\sc Capek}"},
    {"Chocolate", "\\textbf{Chocolate}", "{\\bf Chocolate}"},
    {"Chocolate*/*melting"},
    {"Chocolate*/*tempering"},
    {"Chocolate cake", "Chocolate-cake"},
    {"Chocolate mousse"},
    {"\xc3\x89"
     "cole",
     "\\'Ecole", "Ecole."},
    {"Erd\\H{o}s", "Erd\xc5\x91s", "Erdos"},
    {"Hilbert \\textbf{space}", "Hilbert space", "{\\bf Hilbert} space", "\\mbox{Hilbert space}"},
    {"$\\omega$", "omega"},
    {"$\\pi$", "pi", "\\pi{}"},
    {"{\\ss}", "ss"},
    {"Stra\xc3\x9f"
     "e"},  // "ß" counts as nothing: "strae"
    {"Strasse"},
    {"\\TeX{} macros", "TeXmacros"},
    {"World War I*/*origins"},
    {"World War II"},
    {"x-axis", "{\\bf x}-axis", "x axis", "$x$-axis", "\\'x-axis"},
};

TEST(ReadHeading, OrdersAsAReaderLooks) {
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (std::size_t group = 0; group < ASCENDING_GROUPS.size(); ++group) {
        for (const std::string& heading : ASCENDING_GROUPS[group]) {
            ranked.emplace_back(group, reading_of(heading).order);
        }
    }
    for (std::size_t a = 0; a < ranked.size(); ++a) {
        for (std::size_t b = 0; b < ranked.size(); ++b) {
            SCOPED_TRACE(std::to_string(a) + " vs " + std::to_string(b));
            const int expected = sign(static_cast<int>(ranked[a].first) - static_cast<int>(ranked[b].first));
            EXPECT_EQ(sign(ranked[a].second.compare(ranked[b].second)), expected);
        }
    }
}

TEST(ReadHeading, SaysWhereAReaderLooks) {
    struct Case {
        std::string heading;
        char initial;
        int parts;
    };
    const std::vector<Case> cases = {
        {"Smith", 'S', 1},
        {"1984 (Orwell)", '#', 1},
        {"\\v{C}apek", 'C', 1},
        {"$\\pi$-meson", 'P', 1},
        {"\xc3\x89"
         "cole",
         'E', 1},
        {"$-$", '\0', 1},
        {"Banach*/*complete", 'B', 2},
        {"*/*x*/*y", '\0', 3},
        {"*/*/*a", '\0', 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        const HeadingReading reading = reading_of(c.heading);
        EXPECT_EQ(reading.initial, c.initial);
        EXPECT_EQ(reading.parts, c.parts);
    }
}

// Two spellings differ only in case, markup and accents, spaces, or a
// final period; any other punctuation tells headings apart.
TEST(ReadHeading, SpellsHeadingsThatPrintAlikeAlike) {
    struct Case {
        std::string a;
        std::string b;
        bool alike;
    };
    const std::vector<Case> cases = {
        {"Ced\\'o, F", "Ced\\'o, F.", true},
        {"Matrix", "matrix", true},
        {"Erd\\H{o}s", "Erd\xc5\x91s", true},
        {"Hilbert space", "Hilbert  space ", true},
        {"{\\bf x}-axis", "x-axis", true},
        {"Banach*/*complete.", "Banach */* complete", true},
        {"C++", "C", false},
        {"B+ tree", "B-tree", false},
        {"x-axis", "xaxis", false},
        {"Chocolate*/*cake", "Chocolate cake", false},
        {"1984", "984", false},
        {"Stra\xc3\x9f"
         "e",
         "Strasse", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(reading_of(c.a).spelling == reading_of(c.b).spelling, c.alike);
    }
}

// Where the facts that move a key stand in the heading.
TEST(ReadHeading, FindsWhatAKeyDoesNotRead) {
    const HeadingReading reading = reading_of("{\\bf 1984} \\v{C}apek \xc3\xa9*/*\\pi");
    ASSERT_EQ(reading.control_words.count, 3u);
    const ControlWord* words = reading.control_words.first;
    EXPECT_EQ(words[0].at, 1u);
    EXPECT_EQ(words[0].length, 3u);
    EXPECT_EQ(words[0].kind, CommandKind::font_switch);
    EXPECT_EQ(words[1].kind, CommandKind::letter_accent);
    EXPECT_EQ(words[2].kind, CommandKind::symbol);
    EXPECT_EQ(reading.first_digit, 5u);
    EXPECT_EQ(reading.first_accented_letter, 21u);
    EXPECT_EQ(reading.first_part_break, 23u);
}

TEST(Utf8LetterAt, TakesLettersWithAccentsAndNothingElse) {
    struct Case {
        std::string bytes;
        char letter;
        std::size_t size;
    };
    const std::vector<Case> cases = {
        {"\xc3\xb6", 'o', 2},           // ö
        {"\xc4\x8c", 'C', 2},           // Č
        {"\xe1\xba\xbf", 'e', 3},       // ế
        {"\xc3\x9f", '\0', 2},          // ß
        {"\xc3\xa6", '\0', 2},          // æ
        {"\xce\xb1", '\0', 2},          // α
        {"\xf0\x9f\x98\x80", '\0', 4},  // an emoji
        {"\xc3", '\0', 1},              // cut short
        {"\xc3(", '\0', 1},             // no continuation
        {"\xc0\x80", '\0', 1},          // overlong
        {"\xed\xa0\x80", '\0', 1},      // a surrogate
        {"\xf5\x80\x80\x80", '\0', 1},  // past U+10FFFF
        {"\x80", '\0', 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Utf8Letter letter = utf8_letter_at(c.bytes);
        EXPECT_EQ(letter.letter, c.letter);
        EXPECT_EQ(letter.size, c.size);
    }
}

}  // namespace
