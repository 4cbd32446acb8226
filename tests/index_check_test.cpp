#include "index_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        found.push_back(std::to_string(finding.line) + " " + finding.tag);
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

// A row per tag, then rows for one finding per cause.
const std::vector<CheckCase> CHECK_CASES = {
    {"five-letters", "!vector space!1\n!Group!2\n!fields!3\n", {"2 five-letters"}},
    {"five letters with a tail's help", "!vector space!1\n!norm!v\n", {"2 five-letters", "2 tail-letters"}},
    {"tail-letters: roman page", "!Gauss sum!xii\n", {"1 tail-letters"}},
    {"tail-letters: see", "!vector!see space\n", {"1 tail-letters"}},
    {"a full heading leaves the tail out", "!Homomorphism!xii\n", {}},
    {"shared-key: 11 letters",
     "!Strassmann series!4\n!Strassmann's theorem!7\n!Strassmann series!9\n",
     {"2 shared-key"}},
    {"shared-key: case", "!Matrix!3\n!matrix!4\n!Matrix!5\n", {"2 shared-key"}},
    {"shared-key at a heading's first line", "!Matrix!3\n!matrix!9\n!matrix!10\n", {"2 shared-key"}},
    {"a duplicate names the first of its kind",
     "!norm!12\n!norm!7\n!norm!7\n!norm!7\n",
     {"3 duplicate", "4 duplicate"}},
    {"one heading's pages share a key", "!Hilbert space!3\n!Hilbert space!4\n", {}},
    {"blanked keys are not compared", "!Group!3\n!Ideal!4\n!12!5\n!$-$!6\n", {"1 five-letters", "2 five-letters"}},
    {"control-word", "!{\\bf x}-axis!9\n!$\\mathbb{R}$ reals!2\n", {"1 control-word", "2 control-word"}},
    {"control symbols and late control words", "!H\\\"older space!9\n!Banach spaces \\bf!2\n", {}},
    {"non-ascii",
     "!\xc3\x89"
     "cole normale!3\n",
     {"1 non-ascii"}},
    {"non-ascii after a full key", "!Homomorphisms \xc3\xa9t\xc3\xa9!3\n", {}},
    {"not-an-entry: comment", "% written by the macros\n!vector space!1\n", {"1 not-an-entry"}},
    {"not-an-entry: blank before", "!vector space!1\n \t!normal subgroup!2\n", {"2 not-an-entry"}},
    {"empty lines are not reported", "\n!vector space!1\n\r\n", {}},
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
    {"pieces of a cut line get split-line alone", "!Group " + X509 + "Ideal\n", {"1 split-line"}},
    {"unclosed-heading", "!vector space 12\n", {"1 unclosed-heading"}},
    {"duplicate", "!vector space!1\n!normal subgroup!2\n!vector space!1", {"3 duplicate"}},
    {"a duplicate gets nothing more", "!Group!2\n!Group!2\n", {"1 five-letters", "2 duplicate"}},
    {"after-ctrl-z", "!vector space!1\n!norm\x1a!2\n", {"2 after-ctrl-z"}},
    {"a Ctrl-Z alone in mid-line", "!vector space!1\n!norm\x1a\r\n", {"2 unclosed-heading"}},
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

// Nothing is reported for a clean index: headings of every length and
// shape an author writes, sub-headings, ranges, CR LF and LF line ends.
TEST(CheckIndex, ACleanIndexGivesNoWarning) {
    const std::string clean =
        "!Abel group!3\r\n"
        "!Abel group*/*free!4\r\n"
        "!Banach space!40--42\r\n"
        "!Banach space!47\r\n"
        "!Cauchy sequence!12, 15\r\n"
        "!$L^2$ space!8\r\n"
        "!eigenvalue!101\r\n"
        "!eigenvector!102\r\n"
        "!Hilbert space!55\r\n"
        "!inner product!54\r\n"
        "!Lebesgue measure!60\r\n"
        "!norm!7\r\n"
        "!normal subgroup!23\r\n"
        "!vector space!1\r\n"
        "!coordinate axis!9\n"
        "!Zorn's lemma!3\n"
        "\r\n";
    const IndexCheck check = check_bytes(clean);
    EXPECT_EQ(findings_of(check), std::vector<std::string>{});
    EXPECT_EQ(check.records, 17);
    EXPECT_EQ(check.entries, 16);
    EXPECT_FALSE(check.read_error);
}

TEST(CheckIndex, ReportsInTheFormEditorsRead) {
    const IndexCheck check = check_bytes("% note\n!Group!2\n!matrix!1\n!Matrix!4\n\n");
    EXPECT_EQ(findings_report("ch1.ind", check),
              "ch1.ind:1: warning: this line does not begin with '!', so it is counted but never written to "
              "masth.sor; remove it, or begin it with '!' if it is an entry [not-an-entry]\n"
              "ch1.ind:2: warning: the key \"Group\" has exactly five letters, so it is blanked and this entry "
              "sorts before every other; give the heading a longer form, or accept its place at the top "
              "[five-letters]\n"
              "ch1.ind:4: warning: the heading \"Matrix\" has the same key as \"matrix\" on line 3, so the entries "
              "of the two interleave in input order; make their first 11 letters differ [shared-key]\n");
    EXPECT_EQ(summary_line("ch1.ind", check), "ch1.ind: 5 records, 3 entries, 3 warnings\n");
    EXPECT_EQ(order_listing("ch1.ind", check),
              "ch1.ind:2: (blank) | Group\n"
              "ch1.ind:3: matrix | matrix\n"
              "ch1.ind:4: Matrix | Matrix\n");
}

// Over the limit: counted once, at the 901st record's line, which a cut
// line makes differ from the record's number.
TEST(CheckIndex, CountsTheRecordsPastTheLimit) {
    const IndexCheck check = check_bytes(X509 + "tail\n" + numbered_entries(905));
    ASSERT_EQ(check.findings.size(), 2u);
    EXPECT_EQ(check.findings[0].line, 1);
    EXPECT_EQ(check.findings[1].line, 900);
    EXPECT_NE(check.findings[1].message.find("7 records lie past the 900th"), std::string::npos);
    EXPECT_EQ(check.records, 900);
    EXPECT_EQ(check.order.size(), 898u);
}

TEST(CheckIndex, SaysWhenAReadErrorCutTheTextShort) {
    std::FILE* stream = stream_failing_after("!vector space!1\n!norm");
    const IndexCheck check = check_index(stream);
    std::fclose(stream);
    EXPECT_TRUE(check.read_error);
    EXPECT_EQ(check.records, 2);
}

}  // namespace
