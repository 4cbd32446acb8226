/*
 * Runs the index checker on indexes held mostly as string literals and compares what it finds and
 * prints with exact expected text. An input goes through checked, or through check_index when the
 * test needs a stream of its own, and comes back as an IndexCheck; findings_of then reads the
 * findings from it directly, while written and report_of capture the text that the report
 * functions make of it. An accept list must be given before the check, since it changes which
 * entries count as moved; a ReportFilter is given afterwards, when the result is written. The
 * tests share only constant data, so none depends on another having run.
 */
#include "index_check.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "check_properties.hpp"
#include "check_report.hpp"
#include "test_models.hpp"
#include "test_support.hpp"

using namespace std::string_literals;

namespace {

// Each finding as "LINE tag".
std::vector<std::string> findings_of(const IndexCheck& check) {
    // Takes the findings in the order the checker stored them, unsorted, so an expected list fixes
    // their order as well as their content: a line with two findings must give them in the order
    // listed, as in "2 unclosed-heading" before "2 after-ctrl-z". Only the first finding_count
    // elements are read.
    std::vector<std::string> found;
    for (int i = 0; i < check.finding_count; ++i) {
        found.push_back(std::to_string(check.findings[i].line) + " " + row_of(check.findings[i].tag).name);
    }
    return found;
}

// `count` entries whose keys all differ.
std::string numbered_entries(int count) {
    // The names rise in alphabetical order, so the entries already stand where they print and none
    // draws a warning for its place; what is left to report is the number of records. Each line
    // ends in "\r\n", which gives the tests of the limit Windows line ends as well.
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Writes i as three base-26 digits with 'a' for zero: 28 gives 28 / 676 = 0, 28 / 26 % 26
        // = 1 and 28 % 26 = 2, so "abc". The names stay within a to z and differ for i below 26 *
        // 26 * 26 = 17576; the tests ask for at most 905. The casts are needed because braces
        // refuse to narrow an int to a char.
        const std::string name = {static_cast<char>('a' + i / 676), static_cast<char>('a' + i / 26 % 26),
                                  static_cast<char>('a' + i % 26)};
        text += "!" + name + " entry!" + std::to_string(i) + "\r\n";
    }
    return text;
}

// Filler for lines at or past the longest that is read in one piece. The rows below put that at
// 509 characters and a newline: "!vector space!" is 14 characters, and 14 + 495 = 509 is not
// split, while "!long " + X509 + "!3" has 517 and is.
const std::string X509(509, 'x');

// One row of the table below: an index and the full list of findings it must give. An empty list
// is a claim too, that the checker stays silent on this input.
struct CheckCase {
    // Shown by SCOPED_TRACE when the row fails. It is the only thing that tells the rows apart in
    // the output, so it should say which rule the row is about.
    std::string name;
    // The bytes of the index as they would stand in the file. Inputs with NUL bytes need the s
    // suffix, since a string made from a plain literal ends at the first NUL. Some literals are
    // broken in two after an escape because the next character would be read as part of it:
    // "\xc3\x89" followed by "cole" would take the c as a hex digit, and "\0" followed by "1"
    // would become the octal escape \01.
    std::string input;
    // Written as findings_of writes them, "LINE tag", with lines counted from 1 and in the
    // checker's own order.
    std::vector<std::string> findings;
};

// A row per tag and per cause, the rows of the rules that name headings,
// and rows that must stay silent.
const std::vector<CheckCase> CHECK_CASES = {
    // Entries that print away from where a reader looks, each with its cause.
    {"five-letters", "!vector space!1\n!Smith!41\n!abacus!2\n", {"2 five-letters"}},
    {"page letters that bring a key to five letters are five-letters, not tail-letters",
     "!norm!v\n!abacus!1\n!vector!2\n",
     {"1 five-letters"}},
    {"every blank key a reader does not expect is named, even where naming its neighbours would do",
     "!Aardvark!1\n!Apple!2\n!Berry!3\n!Grape!4\n!Cherry!5\n",
     {"2 five-letters", "3 five-letters", "4 five-letters"}},
    {"a heading that splits another's entries is named: shared-key",
     "!Strassmann series!4\n!Strassmann's theorem!7\n!Strassmann series!9\n",
     {"2 shared-key"}},
    {"keys equal but for case are a shared key",
     "!Strassmann series!4\n!strassmann's theorem!7\n!Strassmann series!9\n",
     {"2 shared-key"}},
    {"keys equal but for case make one group",
     "!Absolute value*/*of a number!3\n!absolute value*/*and norms!5\n",
     {"1 shared-key"}},
    {"a group's sub-entries in page order are one warning",
     "!absolute value*/*of a complex number!12\n!absolute value*/*and norms!30\n!absolute value!5\n"
     "!absolute value*/*p-adic!40\n!absolute value*/*archimedean!41\n",
     {"1 shared-key"}},
    {"sub-entry: a heading among another's sub-entries",
     "!Chocolate!3\n!Chocolate*/*melting!12\n!Chocolate*/*melting!14\n!Chocolate cake!4\n",
     {"4 sub-entry"}},
    {"sub-entry: the heading that splits a group is named rather than the sub-entry",
     "!Chocolate!3\n!Chocolate*/*tempering!15\n!Chocolate cake!4\n",
     {"3 sub-entry"}},
    {"sub-entry: a sub-entry apart from its heading, where fewer move so",
     "!Chocolate!3\n!Chocolate*/*tempering!5\n!Chocolate cake!4\n!Chocolate mousse!6\n",
     {"2 sub-entry"}},
    {"sub-entry: the cause holds where the sub-heading adds no key letters",
     "!Tea!1\n!Tea 2!2\n!Tea 2!3\n!Tea*/*---!4\n",
     {"4 sub-entry"}},
    {"control-word", "!Cauchy!3\n!\\v{C}apek!8\n!Darboux!1\n!vector!2\n", {"2 control-word"}},
    {"control-word at the key's end", "!Hilbert \\textbf{space}!3\n!Hilbert tensor!5\n", {"1 control-word"}},
    {"control-word: \\operatorname",
     "!Noether!1\n!$\\operatorname{Tor}$ functor!4\n!Poisson!2\n!Torelli!3\n",
     {"2 control-word"}},
    {"control-word: \\bar", "!Abel!1\n!$\\bar{\\mathbb{Q}}$!2\n!Cauchy!3\n!Quillen!4\n", {"2 control-word"}},
    {"control-word: \\hat", "!Fermat!1\n!$\\hat{G}$!2\n!Galois!3\n!Hilbert!4\n", {"2 control-word"}},
    {"control-word: \\overline", "!moduli space!1\n!$\\overline{M}_{g,n}$!2\n!Noether!3\n!Oka!4\n", {"2 control-word"}},
    {"control-word: a sign prints no letters",
     "!\\texttt{\\textbackslash section}!4\n!Sard!1\n!Tate!2\n!unitary!3\n",
     {"1 control-word"}},
    {"control-word: \\string", "!\\string\\relax!3\n!Rado!1\n!Sard!2\n", {"1 control-word"}},
    {"control-word: \\verb's text counts as typed",
     "!\\verb|\\section|!4\n!Rado!1\n!Sard!2\n!Tate!3\n",
     {"1 control-word"}},
    {"a '!' inside \\verb's text still ends the heading", "!\\verb|a!b|!3\n", {"1 extra-mark"}},
    {"control-word, not sub-entry: the first cause that holds",
     "!cohomology*/*de Rham!3\n!cohomology*/*\\v{C}ech!5\n",
     {"2 control-word"}},
    {"\\pi is no control-word cause",
     "!$\\pi$-systemic series!4\n!$\\pi$-systemic's theorem!7\n!$\\pi$-systemic series!9\n",
     {"2 shared-key"}},
    {"digits", "!1984 (Orwell)!3\n!Abel!2\n!Zorn!5\n", {"1 digits"}},
    {"digits, not shared-key: the first cause that holds",
     "!Abel!1\n!Bach!2\n!2D graphics!5\n!3D graphics!6\n",
     {"3 digits", "4 digits"}},
    {"a blank key is never a shared key", "!1984!1\n!1066!2\n!abacus!3\n", {"2 digits"}},
    {"non-ascii",
     "!\xc3\x89"
     "cole normale!3\n!Dirichlet!1\n!Euclid!4\n",
     {"1 non-ascii"}},
    {"non-ascii: \xc5\x81 has no decomposition",
     "!Lehmer, D. H.!5\n!\xc5\x81ukasiewicz, Jan!118\n!Markov, A.!3\n!Ulam, Stan!7\n",
     {"2 non-ascii"}},
    {"non-ascii: \xc3\x98", "!Ohm, G.!1\n!\xc3\x98rsted, H. C.!3\n!Pascal!2\n!Rameau!4\n!Stokes!5\n", {"2 non-ascii"}},
    {"non-ascii: \xc5\x92",
     "!Oeufs brouill\xc3\xa9s!3\n!\xc5\x92ufs en cocotte!5\n!Omelette!2\n!Urchin!4\n",
     {"2 non-ascii"}},
    {"non-ascii, not sub-entry: the first cause that holds",
     "!Dresden!1\n!Dublin!2\n!Durham!3\n!\xc5\x81\xc3\xb3"
     "d\xc5\xba*/*ghetto!5\n!Lyon!6\n",
     {"4 non-ascii"}},
    {"non-ascii, not shared-key: the first cause that holds",
     "!B\xc3\xbcrgerliches Recht!3\n!B\xc3\xbcrgerliches Gesetzbuch!5\n",
     {"2 non-ascii"}},
    {"TeX letters of their own file where a reader looks", "!Lodge, O.!3\n!\\L\\'od\\'z!5\n!Mann!2\n", {}},
    {"tail-letters", "!vector!see space\n!vector field!4\n", {"1 tail-letters"}},
    {"a heading is named once, at its first entry that moves",
     "!Smith!41\n!Smith!43\n!abacus!2\n!Browne!3\n!Cauchy!4\n!Darboux!5\n!vector space!1\n",
     {"1 five-letters"}},
    {"an entry without a cause is kept before any number standing earlier",
     "!{\\bf Gauss}!1\n!{\\bf Hardy}!2\n!{\\bf Jacobi}!3\n!Dirichlet!4\n!{\\it Euler}!5\n!{\\it Fermat}!6\n",
     {"1 control-word", "2 control-word", "3 control-word"}},
    // A matter of style: a heading before or after its sub-entries.
    {"heading-order: sub-entries before a longer heading",
     "!Jacobi, G.!3\n!Jacobi*/*identity!7\n",
     {"2 heading-order"}},
    {"heading-order: see also after the sub-entries",
     "!Chocolate*/*cake!4\n!Chocolate*/*melting!12\n!Chocolate!see also cocoa\n",
     {"3 heading-order"}},
    // Entries in place say nothing, whatever their keys look like.
    {"many pages of a heading in place",
     "!Hilbert space!3\n!Hilbert space!14\n!Hilbert space!55\n!inner product!54\n",
     {}},
    {"a roman page of a heading with one entry", "!Preface!vii\n!Abel!2\n!Zorn!3\n", {}},
    {"symbols where a reader looks", "!Euler!3\n!$\\omega$-limit!5\n!$\\pi$-system!9\n!Zorn!4\n", {}},
    {"sub-entries in order", "!Banach*/*complete!45\n!Banach*/*reflexive!47\n!Banach space!40\n", {}},
    {"an accent that moves nothing", "!Erd\\H{o}s!3\n!Euclid!5\n", {}},
    {"a full key leaves the page out", "!vector space!xii\n!vector space!3\n!vector spaces!4\n", {}},
    {"bytes beyond ASCII in the page are no cause",
     "!Gauss sum!12\xe2\x80\x93"
     "14\n!Gauss sum!15\n!Abel!1\n",
     {}},
    {"five letters where a reader looks anyway", "!Zorn!1\n!Abbot!3\n!Cauchy!2\n", {}},
    {"shared-key is judged by the reading", "!Hilbert space!3\n!Hilbert-space!5\n!Hilbert space!7\n", {}},
    // The entry's own shape.
    {"extra-mark", "!factorial $n!$!12\n!Yahoo Answers!!12\n", {"1 extra-mark", "2 extra-mark"}},
    {"empty-heading", "!!5\n", {"1 empty-heading"}},
    {"unclosed-heading", "!vector space 12\n", {"1 unclosed-heading"}},
    {"not-an-entry: comment", "% written by the macros\n!vector space!1\n", {"1 not-an-entry"}},
    {"not-an-entry: blank before", "!vector space!1\n \t!normal subgroup!2\n", {"2 not-an-entry"}},
    {"empty lines are not reported", "\n!vector space!1\n\r\n", {}},
    {"duplicate", "!norm!7\n!normal!3\n!norm!7\n!norm!7", {"3 duplicate", "4 duplicate"}},
    {"a duplicate gets no other finding",
     "!fact $n!$!12\n!fact $n!$!12\n!vector space 12\n!vector space 12\n",
     {"1 extra-mark", "2 duplicate", "3 unclosed-heading", "4 duplicate"}},
    {"two-spellings: a final period", "!Ced\\'o, F!3\n!Ced\\'o, F.!7\n", {"2 two-spellings"}},
    {"two-spellings: case, the second spelling named once",
     "!Matrix!1\n!matrix!2\n!Matrix!3\n!matrix!4\n",
     {"2 two-spellings"}},
    {"two-spellings: markup and accents", "!Erd\\H{o}s!1\n!Erd\xc5\x91s!2\n", {"2 two-spellings"}},
    {"an accent written as a control symbol is only a spelling",
     "!\\'Ecole!3\n!Ecole!5\n!Zeta!1\n",
     {"2 two-spellings"}},
    {"other punctuation is another heading", "!C++!1\n!C!2\n!B+ tree!3\n!B-tree!4\n", {}},
    {"an escaped sign is part of the spelling", "!C\\#!1\n!C!2\n", {}},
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
    {"text after a Ctrl-Z and a chunk of line ends",
     "!vector space!1\n\x1a" + std::string(70000, '\n') + "XYZ",
     {"2 after-ctrl-z"}},
    {"over-limit", numbered_entries(903), {"901 over-limit"}},
    {"900 records are not over the limit", numbered_entries(900), {}},
    {"utf-16 records get nothing more",
     "\xfe\xff\0!\0G\0r\0o\0u\0p\0!\0"
     "1\0\r\0\n\0\x1a\0q"s,
     {"1 utf-16"}},
};

// Compares the whole list for each row, so a finding too many fails the test just as a missing one
// does. That is what makes the rows about the first cause that holds work: a second tag on the
// same entry would show up. EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a
// failure.
TEST(CheckIndex, EachCauseGivesOneFinding) {
    for (const CheckCase& c : CHECK_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findings_of(*checked(c.input)), c.findings);
    }
}

// Each message names the heading and where it prints, in one line that an
// author reads at a glance.
TEST(CheckIndex, SaysWhereEachHeadingPrints) {
    // Here the exact wording is compared, as write_findings prints it: one line per finding with
    // file name, line number, message and tag, and no summary line at the end.
    struct MessageCase {
        std::string input;
        std::string report;
    };
    // At 48 characters it is too long to be quoted whole. The two-spellings row below shows the
    // cuts: the entry's own heading keeps 37 characters and "..." (40 in all), and the earlier
    // spelling keeps 17 and "..." (20 in all).
    const std::string long_heading = "A heading far longer than any author would write";
    // A heading whose 37th byte is the second of a UTF-8 character.
    const std::string cut_in_a_letter = std::string(36, 'a') + "\xc3\xa9 and a long tail after it";
    const std::vector<MessageCase> cases = {
        {"!vector space!1\n!Smith!41\n!abacus!2\n",
         "f:2: warning: \"Smith\" prints first of all, not under S [five-letters]\n"},
        {"!Krak\xc3\xb3w!3\n!Abel!1\n!Lyon!2\n",
         "f:1: warning: \"Krak\xc3\xb3w\" prints first of all, not under K; the \xc3\xb3 does not count "
         "[five-letters]\n"},
        {"!norm!v\n!abacus!1\n!vector!2\n",
         "f:1: warning: \"norm\" prints first of all, not under N; the page's letters \"v\" count [five-letters]\n"},
        {"!\xc5\x81\xc3\xb3\xc5\xba\xc4\x85\xc4\x99\xc5\x9b\xc4\x87\xc5\x84\xc5\xbc abcde!1\n!Abel!2\n",
         "f:1: warning: \"\xc5\x81\xc3\xb3\xc5\xba\xc4\x85...\" prints first of all, not under L; the \xc5\x81 does "
         "not count [five-letters]\n"},
        {"!Chocolate!3\n!Chocolate*/*melting!12\n!Chocolate*/*melting!14\n!Chocolate cake!4\n",
         "f:4: warning: \"Chocolate cake\" prints among the sub-entries of \"Chocolate\" [sub-entry]\n"},
        {"!Chocolate!3\n!Chocolate*/*tempering!15\n!Chocolate cake!4\n",
         "f:3: warning: \"Chocolate cake\" prints among the sub-entries of \"Chocolate\" [sub-entry]\n"},
        {"!Chocolate!3\n!Chocolate*/*tempering!5\n!Chocolate cake!4\n!Chocolate mousse!6\n",
         "f:2: warning: \"Chocolate*/*tempering\" prints apart from its heading \"Chocolate\" [sub-entry]\n"},
        {"!Strassmann series!4\n!Strassmann's theorem!7\n!Strassmann series!9\n",
         "f:2: warning: \"Strassmann's theorem\" prints among the entries of \"Strassmann series\" [shared-key]\n"},
        {"!absolute value*/*of a complex number!12\n!absolute value*/*and norms!30\n!absolute value!5\n",
         "f:1: warning: \"absolute value\": its sub-entries print in page order; the key ends after 11 letters "
         "[shared-key]\n"},
        {"!Cauchy!3\n!\\v{C}apek!8\n!Darboux!1\n!vector!2\n",
         "f:2: warning: \"\\v{C}apek\" prints under V, not under C; the letters of \\v count [control-word]\n"},
        {"!{\\bf \\v{C}apek}!8\n!Bzura river!3\n!Cauchy!3\n!Darboux!1\n!vector!2\n",
         "f:1: warning: \"{\\bf \\v{C}apek}\" prints under B, not under C; the letters of \\bf and \\v count "
         "[control-word]\n"},
        {"!{\\bf Z}{\\bf eta}!3\n!Cauchy!4\n",
         "f:1: warning: \"{\\bf Z}{\\bf eta}\" prints under B, not under Z; the letters of \\bf count "
         "[control-word]\n"},
        {"!\\texttt{\\textbackslash section}!4\n!Sard!1\n!Tate!2\n!unitary!3\n",
         "f:1: warning: \"\\texttt{\\textback...\" prints under T, not under S; the letters of \\texttt and "
         "\\textbackslash count [control-word]\n"},
        {"!1984 (Orwell)!3\n!Abel!2\n!Zorn!5\n",
         "f:1: warning: \"1984 (Orwell)\" prints under O, not among the numbers [digits]\n"},
        {"!Dirichlet!1\n!\xc5\x81\xc3\xb3"
         "d\xc5\xba!5\n!Lodge, O.!3\n!Mann!2\n",
         "f:2: warning: \"\xc5\x81\xc3\xb3"
         "d\xc5\xba\" prints under D, not under L; the \xc5\x81, \xc3\xb3 and \xc5\xba do not count [non-ascii]\n"},
        {"!Lehmer, D. H.!5\n!\xc5\x81ukasiewicz, Jan!118\n!Markov, A.!3\n!Ulam, Stan!7\n",
         "f:2: warning: \"\xc5\x81ukasiewicz, Jan\" prints under U, not under L; the \xc5\x81 does not count "
         "[non-ascii]\n"},
        {"!vector!see space\n!vector field!4\n",
         "f:1: warning: \"vector\" prints after \"vector field\"; the page's letters \"seesp\" count "
         "[tail-letters]\n"},
        {"!Jacobi, G.!3\n!Jacobi*/*identity!7\n",
         "f:2: warning: \"Jacobi*/*identity\" prints after \"Jacobi, G.\" [heading-order]\n"},
        {"!Chocolate*/*cake!4\n!Chocolate*/*melting!12\n!Chocolate!see also cocoa\n",
         "f:3: warning: \"Chocolate\" prints after its own sub-entries [heading-order]\n"},
        {"!" + long_heading + "!1\n!" + long_heading + ".!2\n",
         "f:2: warning: \"A heading far longer than any author ...\" and \"A heading far lon...\" (line 1) print "
         "as two headings [two-spellings]\n"},
        {"!" + cut_in_a_letter + "!1\n!" + cut_in_a_letter + ".!2\n",
         "f:2: warning: \"" + std::string(36, 'a') +
             "...\" and \"aaaaaaaaaaaaaaaaa...\" (line 1) print "
             "as two headings [two-spellings]\n"},
        {"!Ced\\'o, F!3\n!Ced\\'o, F.!7\n",
         "f:2: warning: \"Ced\\'o, F.\" and \"Ced\\'o, F\" (line 1) print as two headings [two-spellings]\n"},
        {"!factorial $n!$!12\n",
         "f:1: warning: \"factorial $n\" ends at a '!', and \"$!12\" prints as its page "
         "[extra-mark]\n"},
        {"!vector space!1\n\t!normal subgroup!2\n",
         "f:2: warning: a blank before its '!' makes this line no entry: it is never printed [not-an-entry]\n"},
        {"!norm!7\n!norm!7\n", "f:2: warning: \"norm!7\" prints twice: line 1 has the same entry [duplicate]\n"},
        {numbered_entries(902), "f:901: warning: 2 records past the 900th are left out [over-limit]\n"},
    };
    for (const MessageCase& c : cases) {
        // Only the start of the input goes into the trace, since the row with 902 records would
        // otherwise bury the failure under its own text.
        SCOPED_TRACE(c.input.substr(0, 80));
        const auto check = checked(c.input);
        EXPECT_EQ(written([&](std::FILE* out) { write_findings(out, "f", *check, ReportFilter{}); }), c.report);
        for (int i = 0; i < check->finding_count; ++i) {
            EXPECT_LE(check->message_of(check->findings[i]).size(), 100u);
        }
    }
}

// Input that goes on past what the checker reads is counted as far as read.
TEST(CheckIndex, CountsTheRecordsPastTheLimit) {
    const auto long_line = checked(X509 + "tail\n" + numbered_entries(905));
    EXPECT_EQ(findings_of(*long_line), (std::vector<std::string>{"1 split-line", "900 over-limit"}));
    EXPECT_EQ(long_line->message_of(long_line->findings[1]), "7 records past the 900th are left out");
    EXPECT_EQ(long_line->records, 900);
    // The two pieces of the cut line use up two of the 900 records but are no entries, which
    // leaves 898.
    EXPECT_EQ(long_line->entry_count, 898);

    // The input holds 200900 records, yet the message says only "more than 131860": the checker
    // stops counting before the end and says so instead of giving a wrong total. The number
    // follows from how far it reads and from the length of these lines, so a change to either
    // changes it here.
    const auto endless = checked(numbered_entries(900) + repeated("!more!1\n", 200000));
    // Stops the test before findings[0] is read when there is no finding. That there is just one
    // also shows that records past the limit are counted but not checked, as the repeated
    // "!more!1" lines would otherwise be reported as duplicates.
    ASSERT_EQ(endless->finding_count, 1);
    EXPECT_EQ(endless->message_of(endless->findings[0]), "more than 131860 records: those past the 900th are left out");
}

// The three inputs put the failure at different points of the reading: in the middle of an entry,
// right after a Ctrl-Z, and after a Ctrl-Z with 70000 line ends behind it. The checker reads on
// past a Ctrl-Z to see whether text follows, so an error met there has to be reported as well;
// taking it for the end of the file would pass off a partly read index as a whole one.
TEST(CheckIndex, SaysWhenAReadErrorCutTheTextShort) {
    for (const std::string& bytes :
         {"!vector space!1\n!norm"s, "!vector space!1\n\x1a"s, "!vector space!1\n\x1a" + std::string(70000, '\n')}) {
        // The first 20 characters tell the ordinary case from the two with a Ctrl-Z without
        // printing 70000 newlines.
        SCOPED_TRACE(bytes.substr(0, 20));
        std::FILE* stream = stream_failing_after(bytes);
        auto check = std::make_unique<IndexCheck>();
        // Called directly, not through checked, because the test has to supply the stream that
        // fails. The empty AcceptList accepts nothing.
        check_index(stream, AcceptList{}, *check);
        std::fclose(stream);
        EXPECT_TRUE(check->read_error);
    }
}

// Builds a filter that drops the given tags and leaves the others reported. The braces start it
// with no flag set, and the numeric value of a tag is its index in the ignored array, so that
// array needs a slot for each tag.
ReportFilter ignoring(std::initializer_list<Tag> tags) {
    ReportFilter filter{};
    for (const Tag tag : tags) {
        filter.ignored[static_cast<int>(tag)] = true;
    }
    return filter;
}

// What an accept line accepts: a bare heading every finding of that
// heading, and its group's; a line ending in [TAG] that tag's alone; never
// the headings of its sub-entries. Ignoring drops a tag altogether, and a
// heading whose cause is ignored is not reported under another.
TEST(ReportFilter, DropsWhatTheAuthorHasSeen) {
    const std::string index =
        "!abacus!2\n!Hall, P.!5\n!Hall, P!6\n!norm!7\n!norm!7\n!1984 (Orwell)!3\n!Smith!41\n!Zorn!1\n"
        "!vector space!1\n!Chocolate!3\n!Chocolate*/*tempering!5\n!Chocolate cake!4\n!Chocolate mousse!6\n"
        "!absolute value*/*of a number!8\n!absolute value*/*and norms!9\n";
    // Fixes the eight findings with nothing accepted or ignored. The summaries below are counted
    // from these, so when this line fails, look here first: the rows after it will mostly fail for
    // the same reason.
    EXPECT_EQ(findings_of(*checked(index)),
              (std::vector<std::string>{"2 five-letters", "3 five-letters", "3 two-spellings", "5 duplicate",
                                        "6 digits", "7 five-letters", "11 sub-entry", "14 shared-key"}));
    struct FilterCase {
        const char* name;
        // Lines of an accept file, given to the checker before it weighs the entries. This is why
        // accepting "Chocolate" can turn one finding into another, sub-entry into heading-order,
        // and not merely remove one.
        std::string accept_list;
        // Applied only when the summary is written; the check itself does not see it.
        ReportFilter filter;
        std::string summary;
    };
    const std::vector<FilterCase> cases = {
        {"nothing dropped",
         "",
         {},
         "f: 15 records, 8 warnings (3 five-letters, 1 digits, 1 sub-entry, 1 shared-key, 1 two-spellings, "
         "1 duplicate)\n"},
        {"one tag ignored", "", ignoring({Tag::five_letters}),
         "f: 15 records, 5 warnings (1 digits, 1 sub-entry, 1 shared-key, 1 two-spellings, 1 duplicate), "
         "3 ignored\n"},
        {"a heading accepted: all its findings",
         "Hall, P\nnorm  \n",
         {},
         "f: 15 records, 5 warnings (2 five-letters, 1 digits, 1 sub-entry, 1 shared-key), 3 accepted\n"},
        {"a tag of a heading accepted alone",
         "abacus [digits]\nSmith [five-letters]\n",
         {},
         "f: 15 records, 7 warnings (2 five-letters, 1 digits, 1 sub-entry, 1 shared-key, 1 two-spellings, "
         "1 duplicate), 1 accepted\n"},
        // Accepted, the heading counts as moved, and its sub-entry is now
        // apart from nothing of its own.
        {"a heading does not accept its sub-entries",
         "Chocolate\n",
         {},
         "f: 15 records, 8 warnings (3 five-letters, 1 digits, 1 shared-key, 1 heading-order, 1 two-spellings, "
         "1 duplicate)\n"},
        {"a heading accepts its group",
         "absolute value\n",
         {},
         "f: 15 records, 7 warnings (3 five-letters, 1 digits, 1 sub-entry, 1 two-spellings, 1 duplicate), "
         "1 accepted\n"},
        {"brackets that name no tag are part of the heading",
         "Smith [five letters]\n",
         {},
         "f: 15 records, 8 warnings (3 five-letters, 1 digits, 1 sub-entry, 1 shared-key, 1 two-spellings, "
         "1 duplicate)\n"},
        {"both", "Smith\n", ignoring({Tag::duplicate}),
         "f: 15 records, 6 warnings (2 five-letters, 1 digits, 1 sub-entry, 1 shared-key, 1 two-spellings), "
         "1 accepted, 1 ignored\n"},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A named object, so that the list it hands to checked stays alive until the summary has
        // been written.
        const OwnedAcceptList accepted(c.accept_list);
        const auto check = checked(index, accepted.list);
        EXPECT_EQ(written([&](std::FILE* out) { write_summary(out, "f", *check, c.filter); }), c.summary);
    }
}

// An accepted heading counts as moved when the others are weighed, so
// that accepting is stable: with every finding accepted, deleting an entry
// brings no warning back.
TEST(ReportFilter, AcceptingIsStable) {
    // Thirteen entries in which five headings are reported for different causes: two for five
    // letters, one each for sub-entry, shared-key and control-word. Accepting one kind must not
    // bring out a finding of another.
    const std::string index =
        "!Aardvark!1\n!Apple!2\n!Berry!3\n!Chocolate!3\n!Chocolate*/*tempering!15\n!Chocolate cake!4\n"
        "!Strassmann series!4\n!Strassmann's theorem!7\n!Strassmann series!9\n!Cauchy!3\n!\\v{C}apek!8\n"
        "!Darboux!1\n!vector!2\n";
    const auto check = checked(index);
    // The list is made from the check's own findings, in their order, and then fed back with the
    // same index: the five warnings must come back as five accepted and none left.
    const std::string list = accept_list_after(*check);
    EXPECT_EQ(list, "Apple\nBerry\nChocolate cake\nStrassmann's theorem\n\\v{C}apek\n");
    const OwnedAcceptList accepted(list);
    EXPECT_EQ(report_of(*checked(index, accepted.list)), "f: 13 records, 0 warnings, 5 accepted\n");
    // broken_check_property returns a text, and the test wants it empty; when it is not, the
    // failure prints it and so says what went wrong. 13 is the number of entries in this index.
    EXPECT_EQ(broken_check_property(index, 13), "");
}

// Deleting the first of two copies leaves the second an entry of its own:
// where it prints is a new fact, which the list written before, accepting
// it as a copy, does not hide (found by the fuzzer).
TEST(ReportFilter, ReportsACopyLeftAloneWhereItPrints) {
    // Both headings share one key: "formatstrings" and "formatstrino" agree in their first 11
    // letters, "formatstrin", where the key ends. That is why the two get in each other's way at
    // all.
    const std::string copy = "!format strings*/*\\verb|%d|!12\n";
    const std::string index = copy + "!formatstrino*/*\n" + copy;
    const std::string list = accept_list_after(*checked(index));
    EXPECT_EQ(list, "formatstrino*/*\nformat strings*/*\\verb|%d|\n");
    const OwnedAcceptList accepted(list);
    EXPECT_EQ(report_of(*checked("!formatstrino*/*\n" + copy, accepted.list)),
              "f:2: warning: \"format strings\" prints after \"formatstrino*/*\" [shared-key]\n"
              "f: 2 records, 1 warning (1 shared-key), 1 accepted\n");
    EXPECT_EQ(broken_check_property(index, 3), "");
}

// Besides "1 warning" and "1 record" against "0 warnings" and "3 records", the three reports show
// that the list of tags in brackets and the count of accepted findings are left out when there is
// nothing to put in them.
TEST(SummaryLine, CountsInTheSingularForOne) {
    EXPECT_EQ(report_of(*checked("!vector space!1\n!Smith!41\n!abacus!2\n"), {}, "masth.ind"),
              "masth.ind:2: warning: \"Smith\" prints first of all, not under S [five-letters]\n"
              "masth.ind: 3 records, 1 warning (1 five-letters)\n");
    EXPECT_EQ(report_of(*checked("!vector space!1\n"), {}, "masth.ind"), "masth.ind: 1 record, 0 warnings\n");
    const OwnedAcceptList smith("Smith\n");
    EXPECT_EQ(report_of(*checked("!Smith!41\n!abacus!2\n!vector!3\n", smith.list), {}, "masth.ind"),
              "masth.ind: 3 records, 0 warnings, 1 accepted\n");
}

// The order as the index will print it: the parts of a heading that differ
// from the entry above each on a line of their own, indented, then the
// entry's last part and page, and the tags of the warnings on its line.
TEST(OrderListing, PreviewsThePrintedIndex) {
    // The entries are out of printing order on purpose, and some headings return after others, so
    // that the listing has to sort them and to decide anew at each entry which parts of the
    // heading to repeat.
    const auto check = checked(
        "!Chocolate!3\n!Chocolate*/*melting!12\n!Chocolate cake!4\n!Chocolate*/*melting!14\n!!5\n"
        "!Smith!41\n!Tea*/*green*/*sencha!8\n!Tea*/*green*/*gyokuro!9\n!Chocolate cake!99\n!Chocolate*/*melting!96\n");
    EXPECT_EQ(written([&](std::FILE* out) { write_order(out, "f", *check, ReportFilter{}); }),
              "f:5: note: 5 [empty-heading]\n"
              "f:6: note: Smith, 41 [five-letters]\n"
              "f:1: note: Chocolate, 3\n"
              "f:3: note: Chocolate cake, 4 [sub-entry]\n"
              "f:9: note: Chocolate cake, 99\n"
              "f:2: note: Chocolate\n"
              "f:2: note:   melting, 12\n"
              "f:4: note:   melting, 14\n"
              "f:10: note:   melting, 96\n"
              "f:8: note: Tea\n"
              "f:8: note:   green\n"
              "f:8: note:     gyokuro, 9\n"
              "f:7: note:     sencha, 8\n");
}

// Two books of kinds the other rows lack, each warning of which an author
// has judged: a programming book with \verb, \texttt and signs, and a
// history with European names in UTF-8. The report is what was judged; a
// change to it is judged anew.
TEST(CheckIndex, ReportsTheJudgedBooks) {
    for (const std::string book : {"programming", "history"}) {
        SCOPED_TRACE(book);
        const std::filesystem::path folder = std::filesystem::path(TAVELIX_SOURCE_DIR) / "tests" / "books";
        const std::string index = file_contents(folder / (book + ".ind"));
        // An empty index would make the comparison below meaningless, so the test ends here
        // instead; the second book is then not tried either.
        ASSERT_FALSE(index.empty());
        // The report is made under the bare file name, not the full path, so the stored text does
        // not depend on where the source folder lies.
        EXPECT_EQ(report_of(*checked(index), {}, (book + ".ind").c_str()), file_contents(folder / (book + ".report")));
        EXPECT_EQ(broken_check_property(index, 30), "");
    }
}

// A group's warning names every spelling of its heading, a byte that is no
// letter making the first one, though only the second spelling's entries
// print against a reader's order (found by the fuzzer).
TEST(CheckIndex, NamesEverySpellingOfAGroupItWarnsAbout) {
    // The literal is broken after \xd3 because the e that follows is a hex digit and would join
    // the escape. Without that byte the first heading has the letters "Banachspace", the same 11
    // as the other two, so all three records fall under one key.
    const std::string index =
        "!Banachspac\xd3"
        "e!1\n!Banachspace*/*norm!2\n!Banachspace!3\n";
    EXPECT_EQ(report_of(*checked(index), {}, "f"),
              "f:2: warning: \"Banachspace\": its sub-entries print in page order; the key ends after 11 letters "
              "[shared-key]\n"
              "f: 3 records, 1 warning (1 shared-key)\n");
    EXPECT_EQ(broken_check_property(index, 3), "");
}

// An index drawn at random from pieces that move keys, many times over: the
// checker's report keeps to its rules on each.
TEST(CheckIndex, KeepsItsRulesOnRandomIndexes) {
    const std::vector<std::string> pieces = {
        "Smith",    "abacus",          "Chocolate", "cake",       "*/*",      "\\bf ",    "\\v{C}",
        "{\\it x}", "\\textbf{space}", "1984",      "9",          "\xc3\x89", "ss",       "\xc3\x9f",
        "$\\pi$",   "World",           "War",       "I",          "II",       "Hall, P.", "Hall, P",
        "-",        "vector",          "Matrix",    "matrix",     "Group",    " ",        "absolute value",
        "see also", "\xc5\x81",        "\\verb|x|", "\\textbar ", "Jacobi",
    };
    // Pages that add letters to a key, such as "vii" and "see space", beside ones that add none,
    // and an empty page.
    const std::vector<std::string> pages = {"1", "12", "vii", "see space", "3--5", "", "x", "see also cake"};
    // A fixed seed, so a round that fails comes up again when the same program is run again.
    std::mt19937 random(2026);
    for (int round = 0; round < 300; ++round) {
        std::string index;
        // Between 2 and 61 entries. Few pieces and few pages make repeated entries and shared keys
        // common.
        const int entries = 2 + static_cast<int>(random() % 60);
        for (int entry = 0; entry < entries; ++entry) {
            index += "!";
            // Joins one to four pieces; the count is drawn once, in the loop's start, and then
            // runs down to zero.
            for (int piece = 1 + static_cast<int>(random() % 4); piece > 0; --piece) {
                index += pieces[random() % pieces.size()];
            }
            // About one line in five ends in "\r\n", so both kinds of line end are mixed within
            // one index.
            index += "!" + pages[random() % pages.size()] + (random() % 5 == 0 ? "\r\n" : "\n");
        }
        // The whole index goes into the trace here, since it exists nowhere else and is needed to
        // turn a failure into a test of its own.
        SCOPED_TRACE(index);
        // Every tenth round, 30 of the 300, passes the number of entries and the others pass 3.
        // ASSERT_EQ ends the test at the first round that breaks a rule.
        ASSERT_EQ(broken_check_property(index, round % 10 == 0 ? entries : 3), "");
    }
}

}  // namespace
