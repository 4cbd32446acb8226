#include "index_check.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "check_properties.hpp"
#include "test_models.hpp"
#include "test_support.hpp"

using namespace std::string_literals;

namespace {

IndexCheck check_bytes(const std::string& bytes) {
    std::FILE* stream = stream_holding(bytes);
    IndexCheck check = check_index(stream, true);
    std::fclose(stream);
    return check;
}

// Each finding as "LINE tag".
std::vector<std::string> findings_of(const IndexCheck& check) {
    std::vector<std::string> found;
    for (const CheckFinding& finding : check.findings) {
        found.push_back(std::to_string(finding.line) + " " + row_of(finding.tag).name);
    }
    return found;
}

// `count` entries whose keys all differ.
std::string numbered_entries(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::string name = {static_cast<char>('a' + i / 676), static_cast<char>('a' + i / 26 % 26),
                                  static_cast<char>('a' + i % 26)};
        text += "!" + name + " entry!" + std::to_string(i) + "\r\n";
    }
    return text;
}

const std::string X509(509, 'x');

struct CheckCase {
    std::string name;
    std::string input;
    std::vector<std::string> findings;
};

// A row per tag and per cause, and rows that must stay silent.
const std::vector<CheckCase> CHECK_CASES = {
    // Entries that print away from where a reader looks, each with its cause.
    {"five-letters", "!vector space!1\n!Smith!41\n!abacus!2\n", {"2 five-letters"}},
    {"shared-key: the later of two moves",
     "!Strassmann series!4\n!Strassmann's theorem!7\n!Strassmann series!9\n",
     {"3 shared-key"}},
    {"sub-entry: a heading among another's sub-entries",
     "!Chocolate!3\n!Chocolate*/*melting!12\n!Chocolate*/*melting!14\n!Chocolate cake!4\n",
     {"4 sub-entry"}},
    {"sub-entry: a sub-entry apart from its heading",
     "!Chocolate!3\n!Chocolate*/*tempering!5\n!Chocolate cake!4\n!Chocolate mousse!6\n",
     {"2 sub-entry"}},
    {"control-word", "!Cauchy!3\n!\\v{C}apek!8\n!Darboux!1\n!vector!2\n", {"2 control-word"}},
    {"control-word at the key's end", "!Hilbert \\textbf{space}!3\n!Hilbert tensor!5\n", {"1 control-word"}},
    {"digits", "!1984 (Orwell)!3\n!Abel!2\n!Zorn!5\n", {"1 digits"}},
    {"non-ascii",
     "!\xc3\x89"
     "cole normale!3\n!Dirichlet!1\n!Euclid!4\n",
     {"1 non-ascii"}},
    {"tail-letters", "!vector!see space\n!vector field!4\n", {"1 tail-letters"}},
    {"a heading is named once, at its first entry that moves",
     "!Smith!41\n!Smith!43\n!abacus!2\n!Browne!3\n!Cauchy!4\n!Darboux!5\n!vector space!1\n",
     {"1 five-letters"}},
    // Entries in place say nothing, whatever their keys look like.
    {"many pages of a heading in place",
     "!Hilbert space!3\n!Hilbert space!14\n!Hilbert space!55\n!inner product!54\n",
     {}},
    {"a roman page of a heading with one entry", "!Preface!vii\n!Abel!2\n!Zorn!3\n", {}},
    {"symbols where a reader looks", "!Euler!3\n!$\\omega$-limit!5\n!$\\pi$-system!9\n!Zorn!4\n", {}},
    {"sub-entries in order", "!Banach*/*complete!45\n!Banach*/*reflexive!47\n!Banach space!40\n", {}},
    {"an accent that moves nothing", "!Erd\\H{o}s!3\n!Euclid!5\n", {}},
    {"a full key leaves the page out", "!vector space!xii\n!vector space!3\n!vector spaces!4\n", {}},
    {"bytes beyond ASCII in the page",
     "!Gauss sum!12\xe2\x80\x93"
     "14\n!Gauss sum!15\n!Abel!1\n",
     {}},
    {"five letters where a reader looks anyway", "!Zorn!1\n!Abbot!3\n!Cauchy!2\n", {}},
    // The entry's own shape.
    {"extra-mark", "!factorial $n!$!12\n!Yahoo Answers!!12\n", {"1 extra-mark", "2 extra-mark"}},
    {"empty-heading", "!!5\n", {"1 empty-heading"}},
    {"unclosed-heading", "!vector space 12\n", {"1 unclosed-heading"}},
    {"not-an-entry: comment", "% written by the macros\n!vector space!1\n", {"1 not-an-entry"}},
    {"not-an-entry: blank before", "!vector space!1\n \t!normal subgroup!2\n", {"2 not-an-entry"}},
    {"empty lines are not reported", "\n!vector space!1\n\r\n", {}},
    {"duplicate", "!norm!7\n!normal!3\n!norm!7\n!norm!7", {"3 duplicate", "4 duplicate"}},
    {"two-spellings: a final period", "!Ced\\'o, F!3\n!Ced\\'o, F.!7\n", {"2 two-spellings"}},
    {"two-spellings: case", "!Matrix!1\n!matrix!2\n!Matrix!3\n", {"2 two-spellings"}},
    {"two-spellings: markup and accents", "!Erd\\H{o}s!1\n!Erd\xc5\x91s!2\n", {"2 two-spellings"}},
    {"other punctuation is another heading", "!C++!1\n!C!2\n!B+ tree!3\n!B-tree!4\n", {}},
    // The file as a whole.
    {"byte-order-mark", "\xef\xbb\xbf!vector space!1\n!normal subgroup!2\n", {"1 byte-order-mark"}},
    {"utf-16 with a mark",
     "\xff\xfe!\0G\0r\0o\0u\0p\0!\0"
     "1\0\r\0\n\0"s,
     {"1 utf-16"}},
    {"utf-16 without a mark",
     "\0!\0G\0r\0o\0u\0p\0!\0"
     "1\0\r\0\n"s,
     {"1 utf-16"}},
    {"cr-line-ends", "!Group!1\r!x*/*y!2\r" + X509 + "\r", {"1 cr-line-ends"}},
    {"split-line", "!vector space!1\n!long " + X509 + "!3\n!normal subgroup!2\n", {"2 split-line"}},
    {"509 characters and a newline are not split", "!vector space!" + std::string(495, '1') + "\n", {}},
    {"pieces of a cut line get split-line alone", "!Group " + X509 + "Ideal\n!abacus!1\n", {"1 split-line"}},
    {"after-ctrl-z", "!vector space!1\n!norm\x1a!2\n", {"2 unclosed-heading", "2 after-ctrl-z"}},
    {"a line's own findings stand before a Ctrl-Z",
     "!Apple pie!1\r\n!Peach!13\x1aXYZ",
     {"2 five-letters", "2 after-ctrl-z"}},
    {"line ends after a Ctrl-Z are not text", "!vector space!1\r\n\x1a\r\n\x1a\x1a", {}},
    {"over-limit", numbered_entries(903), {"901 over-limit"}},
    {"900 records are not over the limit", numbered_entries(900), {}},
    {"utf-16 records get nothing more",
     "\xfe\xff\0!\0G\0r\0o\0u\0p\0!\0"
     "1\0\r\0\n\0\x1a\0q"s,
     {"1 utf-16"}},
};

TEST(CheckIndex, EachCauseGivesOneFinding) {
    for (const CheckCase& c : CHECK_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findings_of(check_bytes(c.input)), c.findings);
    }
}

// Each message names the heading and where it prints, in one line that an
// author reads at a glance.
TEST(CheckIndex, SaysWhereEachHeadingPrints) {
    struct MessageCase {
        std::string input;
        std::string report;
    };
    const std::string long_heading = "A heading far longer than any author would write";
    const std::vector<MessageCase> cases = {
        {"!vector space!1\n!Smith!41\n!abacus!2\n",
         "f:2: warning: \"Smith\" prints first of all, not under S [five-letters]\n"},
        {"!Chocolate!3\n!Chocolate*/*melting!12\n!Chocolate*/*melting!14\n!Chocolate cake!4\n",
         "f:4: warning: \"Chocolate cake\" prints among the sub-entries of \"Chocolate\" [sub-entry]\n"},
        {"!Chocolate!3\n!Chocolate*/*tempering!5\n!Chocolate cake!4\n!Chocolate mousse!6\n",
         "f:2: warning: \"Chocolate*/*tempering\" prints apart from its heading \"Chocolate\" [sub-entry]\n"},
        {"!Strassmann series!4\n!Strassmann's theorem!7\n!Strassmann series!9\n",
         "f:3: warning: \"Strassmann series\" prints after \"Strassmann's theorem\" [shared-key]\n"},
        {"!Euler!1\n!Strassmann's theorem!7\n!Strassmann series!4\n!Strassmann's theorem!9\n",
         "f:3: warning: \"Strassmann series\" prints among the entries of \"Strassmann's theorem\" [shared-key]\n"},
        {"!Cauchy!3\n!\\v{C}apek!8\n!Darboux!1\n!vector!2\n",
         "f:2: warning: \"\\v{C}apek\" prints under V, not under C; the letters of \\v count [control-word]\n"},
        {"!{\\bf \\v{C}apek}!8\n!Bzura river!3\n!Cauchy!3\n!Darboux!1\n!vector!2\n",
         "f:1: warning: \"{\\bf \\v{C}apek}\" prints under B, not under C; the letters of \\bf and \\v count "
         "[control-word]\n"},
        {"!{\\bf Z}{\\bf eta}!3\n!Cauchy!4\n",
         "f:1: warning: \"{\\bf Z}{\\bf eta}\" prints under B, not under Z; the letters of \\bf count "
         "[control-word]\n"},
        {"!1984 (Orwell)!3\n!Abel!2\n!Zorn!5\n",
         "f:1: warning: \"1984 (Orwell)\" prints under O, not among the numbers [digits]\n"},
        {"!vector!see space\n!vector field!4\n",
         "f:1: warning: \"vector\" prints after \"vector field\"; the page's letters \"seesp\" count "
         "[tail-letters]\n"},
        {"!" + long_heading + "!1\n!" + long_heading + ".!2\n",
         "f:2: warning: \"A heading far longer than any author ...\" and \"A heading far lon...\" (line 1) print "
         "as two headings [two-spellings]\n"},
        {"!Ced\\'o, F!3\n!Ced\\'o, F.!7\n",
         "f:2: warning: \"Ced\\'o, F.\" and \"Ced\\'o, F\" (line 1) print as two headings [two-spellings]\n"},
        {"!factorial $n!$!12\n",
         "f:1: warning: \"factorial $n\" ends at a '!', and \"$!12\" prints as its page "
         "[extra-mark]\n"},
        {"!norm!7\n!norm!7\n", "f:2: warning: \"norm!7\" prints twice: line 1 has the same entry [duplicate]\n"},
        {numbered_entries(902), "f:901: warning: 2 records past the 900th are left out [over-limit]\n"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 80));
        const IndexCheck check = check_bytes(c.input);
        EXPECT_EQ(findings_report("f", check, {}), c.report);
        for (const CheckFinding& finding : check.findings) {
            EXPECT_LE(finding.message.size(), 100u) << finding.message;
        }
    }
}

// Input that goes on past what the checker reads is counted as far as read.
TEST(CheckIndex, CountsTheRecordsPastTheLimit) {
    const IndexCheck long_line = check_bytes(X509 + "tail\n" + numbered_entries(905));
    EXPECT_EQ(findings_of(long_line), (std::vector<std::string>{"1 split-line", "900 over-limit"}));
    EXPECT_EQ(long_line.findings[1].message, "7 records past the 900th are left out");
    EXPECT_EQ(long_line.records, 900);
    EXPECT_EQ(long_line.order.size(), 898u);

    const IndexCheck endless = check_bytes(numbered_entries(900) + repeated("!more!1\n", 200000));
    ASSERT_EQ(endless.findings.size(), 1u);
    EXPECT_EQ(endless.findings[0].message, "more than 131972 records: those past the 900th are left out");
}

TEST(CheckIndex, SaysWhenAReadErrorCutTheTextShort) {
    for (const std::string& bytes : {"!vector space!1\n!norm"s, "!vector space!1\n\x1a"s}) {
        SCOPED_TRACE(bytes);
        std::FILE* stream = stream_failing_after(bytes);
        const IndexCheck check = check_index(stream);
        std::fclose(stream);
        EXPECT_TRUE(check.read_error);
    }
}

// Ignoring and accepting drop findings from the report, after the entries
// that must move were found on all of them. A finding is dropped with the
// heading its cause comes from, and a heading whose cause is ignored is not
// reported under another.
TEST(ReportFilter, DropsWhatTheAuthorHasSeen) {
    const IndexCheck check = check_bytes(
        "!abacus!2\n!Hall, P.!5\n!Hall, P!6\n!norm!7\n!norm!7\n!1984 (Orwell)!3\n!Smith!41\n!Zorn!1\n"
        "!vector space!1\n");
    EXPECT_EQ(findings_of(check), (std::vector<std::string>{"1 five-letters", "3 two-spellings", "5 duplicate",
                                                            "6 digits", "7 five-letters"}));
    struct FilterCase {
        const char* name;
        ReportFilter filter;
        std::vector<long> reported_lines;
        std::string summary;
    };
    const std::vector<FilterCase> cases = {
        {"nothing dropped",
         {},
         {1, 3, 5, 6, 7},
         "f: 9 records, 5 warnings (2 five-letters, 1 digits, 1 two-spellings, 1 duplicate)\n"},
        {"one tag ignored",
         {{Tag::five_letters}, {}},
         {3, 5, 6},
         "f: 9 records, 3 warnings (1 digits, 1 two-spellings, 1 duplicate), 2 ignored\n"},
        {"a heading accepted, with what its cause or spelling puts elsewhere",
         {{}, {"Hall, P"}},
         {5, 6, 7},
         "f: 9 records, 3 warnings (1 five-letters, 1 digits, 1 duplicate), 2 accepted\n"},
        {"both",
         {{Tag::duplicate}, {"Smith"}},
         {1, 3, 6},
         "f: 9 records, 3 warnings (1 five-letters, 1 digits, 1 two-spellings), 1 accepted, 1 ignored\n"},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<long> lines;
        for (const CheckFinding& finding : check.findings) {
            if (is_reported(finding, c.filter)) {
                lines.push_back(finding.line);
            }
        }
        EXPECT_EQ(lines, c.reported_lines);
        EXPECT_EQ(summary_line("f", check, c.filter), c.summary);
    }
}

TEST(SummaryLine, CountsInTheSingularForOne) {
    EXPECT_EQ(summary_line("masth.ind", check_bytes("!vector space!1\n!Smith!41\n!abacus!2\n"), {}),
              "masth.ind: 3 records, 1 warning (1 five-letters)\n");
    EXPECT_EQ(summary_line("masth.ind", check_bytes("!vector space!1\n"), {}), "masth.ind: 1 record, 0 warnings\n");
    EXPECT_EQ(summary_line("masth.ind", check_bytes("!Smith!41\n!abacus!2\n!vector!3\n"), {{}, {"Smith"}}),
              "masth.ind: 3 records, 0 warnings, 1 accepted\n");
}

// The order as the index will print it: a sub-heading indented under its
// heading, the page after a comma, the tags of the warnings on the line.
TEST(OrderListing, PreviewsThePrintedIndex) {
    const IndexCheck check = check_bytes(
        "!Chocolate!3\n!Chocolate*/*melting!12\n!Chocolate cake!4\n!Chocolate*/*melting!14\n!!5\n"
        "!Smith!41\n!Tea*/*green*/*sencha!8\n");
    EXPECT_EQ(order_listing("f", check, {}),
              "f:5: note: 5 [empty-heading]\n"
              "f:6: note: Smith, 41 [five-letters]\n"
              "f:1: note: Chocolate, 3\n"
              "f:3: note: Chocolate cake, 4 [sub-entry]\n"
              "f:2: note:   melting, 12\n"
              "f:4: note:   melting, 14\n"
              "f:7: note:     sencha, 8\n");
}

// An index drawn at random from pieces that move keys, many times over: the
// checker's report keeps to its rules on each.
TEST(CheckIndex, KeepsItsRulesOnRandomIndexes) {
    const std::vector<std::string> pieces = {
        "Smith", "abacus",   "Chocolate", "cake", "*/*",      "\\bf ",  "\\v{C}", "{\\it x}", "\\textbf{space}",
        "1984",  "9",        "\xc3\x89",  "ss",   "\xc3\x9f", "$\\pi$", "World",  "War",      "I",
        "II",    "Hall, P.", "Hall, P",   "-",    "vector",   "Matrix", "matrix", "Group",    " ",
    };
    const std::vector<std::string> pages = {"1", "12", "vii", "see space", "3--5", "", "x"};
    std::mt19937 random(2026);
    for (int round = 0; round < 300; ++round) {
        std::string index;
        const int entries = 2 + static_cast<int>(random() % 60);
        for (int entry = 0; entry < entries; ++entry) {
            index += "!";
            for (int piece = 1 + static_cast<int>(random() % 4); piece > 0; --piece) {
                index += pieces[random() % pieces.size()];
            }
            index += "!" + pages[random() % pages.size()] + (random() % 5 == 0 ? "\r\n" : "\n");
        }
        SCOPED_TRACE(index);
        ASSERT_EQ(broken_check_property(index), "");
    }
}

}  // namespace
