#include "reader_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every reading of these tests is kept here.
char arena_bytes[1 << 20];
ReadingArena arena{arena_bytes, sizeof arena_bytes, 0};

HeadingReading reading_of(std::string_view heading) { return read_heading(heading, arena); }

int sign(int value) { return (value > 0) - (value < 0); }

// Groups of headings in ascending order as a reader looks for them; the
// headings of one group read the same.
const std::vector<std::vector<std::string>> ASCENDING_GROUPS = {
    // Nothing a reader looks for: markup, signs and punctuation.
    {"", "$-$", "{}", "\\&", "\\textbar", "\\S", "\\dag{}", "\\textbackslash"},
    {"2D graphics", "2 D graphics"},
    {"6 6 (twice)"},  // a space ends a number
    {"9/11"},
    {"10 Downing Street", "010 Downing street"},
    {"66 (sixty-six)"},
    {"1984 (Orwell)", "1984, Orwell"},
    {"Abel"},
    {"Al\xc3\xbeingi", "Althingi", "Al\\th ingi"},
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
    {"$\\hat{G}$", "G", "$\\widetilde{G}$"},
    {"Hilbert \\textbf{space}", "Hilbert space", "{\\bf Hilbert} space", "\\mbox{Hilbert space}"},
    {"\\L\\'od\\'z",
     "\xc5\x81\xc3\xb3"
     "d\xc5\xba",
     "Lodz"},
    {"$\\overline{M}_{g,n}$", "Mgn"},
    {"\xc5\x92ufs", "Oeufs", "\\oe ufs"},
    {"$\\omega$", "omega"},
    {"\xc3\x98rsted", "Orsted"},
    {"$\\pi$", "pi", "\\pi{}"},
    {"Pi\xc5\x82sudski", "Pilsudski"},
    {"$\\bar{\\mathbb{Q}}$", "Q"},
    {"\\string\\relax", "relax"},
    {"\\verb|\\section|", "\\verb+section+", "section", "\\texttt{\\textbackslash section}"},
    {"{\\ss}", "ss", "\xc3\x9f"},
    {"Stra\xc3\x9f"
     "burg",
     "Strassburg"},
    {"Tea"},
    {"Tea*/*", "Tea\\*/*"},  // a mark ends the heading's part, even after a backslash
    {"Tea*/*green"},
    {"\\TeX{} macros", "TeXmacros"},
    {"$\\operatorname{Tor}$ functor", "Tor functor"},
    {"World War I*/*origins"},
    {"World War II"},
    {"x-axis", "{\\bf x}-axis", "x axis", "$x$-axis", "\\'x-axis"},
};

TEST(ReadHeading, OrdersAsAReaderLooks) {
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (std::size_t group = 0; group < ASCENDING_GROUPS.size(); ++group) {
        for (const std::string& heading : ASCENDING_GROUPS[group]) {
            ranked.emplace_back(group, reading_of(heading).order());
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
        {"Tea\\*/*green", 'T', 2},
        {"Tea*/*", 'T', 2},
        {"\\verb|a*/*b|", 'A', 2},
        {"\\verb*/*classes", '\0', 2},  // the star of a mark is no \verb*
        {"\xc5\x81\xc3\xb3"
         "d\xc5\xba",
         'L', 1},
        {"\xc3\x86sop", 'A', 1},
        {"\\textbar x", 'X', 1},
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
        {"Banach.*/*complete.", "Banach*/*complete", true},  // the final period of every part
        {"C\\#", "C", false},                                // an escaped sign is spelled
        {"50\\%", "50", false},
        {"\\L\\'od\\'z",
         "\xc5\x81\xc3\xb3"
         "d\xc5\xba",
         true},
        {"C++", "C", false},
        {"B+ tree", "B-tree", false},
        {"x-axis", "xaxis", false},
        {"Chocolate*/*cake", "Chocolate cake", false},
        {"1984", "984", false},
        {"Stra\xc3\x9f"
         "e",
         "Strasse", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(reading_of(c.a).spelling() == reading_of(c.b).spelling(), c.alike);
    }
}

// Where the facts that move a key stand in the heading.
TEST(ReadHeading, FindsWhatAKeyDoesNotRead) {
    const HeadingReading reading = reading_of("{\\bf 1984} \\v{C}apek \xc3\xa9*/*\\pi");
    ASSERT_EQ(reading.control_word_count, 3u);
    const ControlWord* words = reading.begin();
    EXPECT_EQ(words[0].at, 1u);
    EXPECT_EQ(words[0].length, 3u);
    EXPECT_EQ(words[0].kind, CommandKind::font_switch);
    EXPECT_EQ(words[1].kind, CommandKind::letter_accent);
    EXPECT_EQ(words[2].kind, CommandKind::named_symbol);
    EXPECT_EQ(reading.first_digit, 5u);
    EXPECT_EQ(reading.first_non_ascii, 21u);
    EXPECT_EQ(reading.first_part_break, 23u);
}

TEST(Utf8LetterAt, TakesLatinLettersAndNothingElse) {
    struct Case {
        std::string bytes;
        std::string letters;
        std::size_t size;
    };
    const std::vector<Case> cases = {
        {"\xc3\xb6", "o", 2},      // ö
        {"\xc4\x8c", "C", 2},      // Č
        {"\xe1\xba\xbf", "e", 3},  // ế
        // The letters of their own, which Unicode decomposes to nothing.
        {"\xc5\x81", "L", 2},         // Ł
        {"\xc5\x82", "l", 2},         // ł
        {"\xc3\x98", "O", 2},         // Ø
        {"\xc3\xb8", "o", 2},         // ø
        {"\xc5\x92", "OE", 2},        // Œ
        {"\xc5\x93", "oe", 2},        // œ
        {"\xc3\x86", "AE", 2},        // Æ
        {"\xc3\xa6", "ae", 2},        // æ
        {"\xc3\x9f", "ss", 2},        // ß
        {"\xe1\xba\x9e", "SS", 3},    // ẞ
        {"\xc3\x9e", "TH", 2},        // Þ
        {"\xc3\xbe", "th", 2},        // þ
        {"\xc3\x90", "D", 2},         // Ð
        {"\xc3\xb0", "d", 2},         // ð
        {"\xc4\x90", "D", 2},         // Đ
        {"\xc4\x91", "d", 2},         // đ
        {"\xc4\xa6", "H", 2},         // Ħ
        {"\xc4\xa7", "h", 2},         // ħ
        {"\xc5\xa6", "T", 2},         // Ŧ
        {"\xc5\xa7", "t", 2},         // ŧ
        {"\xc4\xb1", "i", 2},         // ı
        {"\xce\xb1", "", 2},          // α
        {"\xf0\x9f\x98\x80", "", 4},  // an emoji
        {"\xc3", "", 1},              // cut short
        {"\xc3(", "", 1},             // no continuation
        {"\xc0\x80", "", 1},          // overlong
        {"\xed\xa0\x80", "", 1},      // a surrogate
        {"\xf5\x80\x80\x80", "", 1},  // past U+10FFFF
        {"\x80", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Utf8Letter letter = utf8_letter_at(c.bytes);
        EXPECT_EQ(letter.letters, c.letters);
        EXPECT_EQ(letter.size, c.size);
    }
}

}  // namespace
