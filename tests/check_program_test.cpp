// The built checker in fresh temporary folders: options, files, standard
// input, exit statuses, and --order beside the sorter's own output.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// The single quotes keep the path one word for the shell, even where a build folder's name holds a
// space. Callers append a space and the arguments unquoted, so those may hold several file names
// or a redirection.
std::string checker() { return "'" + std::string(TAVELIX_INDEX_CHECK_PATH) + "'"; }

// Two entries that give no finding although they stand out of alphabetical order: the order of the
// input lines is not itself reported.
const std::string CLEAN = "!vector space!1\r\n!normal subgroup!2\r\n";
// The entry abacus is needed here: a reader looks for it before Smith, so Smith printing first is
// a surprise. With no such entry, first could be the right place for it.
const std::string SMITH = "!Smith!41\r\n!abacus!2\r\n";
// Starts at the colon so that each case can put the name of its own file in front. The line number
// is fixed, so SMITH has to stand at the very start of a file for this text to match.
const std::string SMITH_FINDING = ":1: warning: \"Smith\" prints first of all, not under S [five-letters]\n";

// One run of the checker: the files as pairs of name and bytes, the arguments as shell text, and
// what must come of it. The console text is compared whole, so a change in the wording of a report
// has to be made here too.
struct RunCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string arguments;
    int status;
    std::string console;
    std::string error_part;  // a part of standard error; empty: none at all
};

// The statuses the rows pin down: 0 where no warning is left or only a listing was asked for, 1
// where a warning is reported, 2 where an option is refused or a file cannot be read. A 2
// outweighs a 1: the row with masth.ind and missing.ind reports a warning and still ends with 2.
TEST(CheckProgram, ReadsItsFilesAndSaysHowItWent) {
    // Counts are of findings, not of headings. With Smith, "Hall, P." and "Hall, P" all accepted
    // the summary says 4: one five-letters finding for each of the three, and one two-spellings
    // finding for the pair.
    const std::vector<RunCase> cases = {
        {"masth.ind by default", {{"masth.ind", CLEAN}}, "", 0, "masth.ind: 2 records, 0 warnings\n", ""},
        {"a warning",
         {{"ch1.ind", SMITH}},
         "ch1.ind",
         1,
         "ch1.ind" + SMITH_FINDING + "ch1.ind: 2 records, 1 warning (1 five-letters)\n",
         ""},
        {"each file in turn",
         {{"a.ind", SMITH}, {"b.ind", CLEAN}},
         "a.ind b.ind",
         1,
         "a.ind" + SMITH_FINDING + "a.ind: 2 records, 1 warning (1 five-letters)\nb.ind: 2 records, 0 warnings\n",
         ""},
        {"an unreadable file, the others still checked",
         {{"b.ind", CLEAN}},
         "missing.ind b.ind",
         2,
         "b.ind: 2 records, 0 warnings\n",
         "missing.ind"},
        {"no masth.ind", {}, "", 2, "", "masth.ind"},
        {"a folder cannot be read",
         {{"b.ind", CLEAN}},
         "b.ind .",
         2,
         "b.ind: 2 records, 0 warnings\n.: 0 records, 0 warnings\n",
         "cut . short"},
        {"standard input",
         {{"in.ind", SMITH}},
         "- < in.ind",
         1,
         "<stdin>" + SMITH_FINDING + "<stdin>: 2 records, 1 warning (1 five-letters)\n",
         ""},
        {"an unknown option", {{"masth.ind", CLEAN}}, "--orde", 2, "", "--orde"},
        {"-- ends the options",
         {{"--order", SMITH}},
         "-- --order",
         1,
         "--order" + SMITH_FINDING + "--order: 2 records, 1 warning (1 five-letters)\n",
         ""},
        {"--ignore with =",
         {{"masth.ind", SMITH}},
         "--ignore=duplicate,five-letters",
         0,
         "masth.ind: 2 records, 0 warnings, 1 ignored\n",
         ""},
        {"--ignore with its value after it",
         {{"masth.ind", SMITH}},
         "--ignore five-letters",
         0,
         "masth.ind: 2 records, 0 warnings, 1 ignored\n",
         ""},
        {"--ignore of an unknown tag",
         {{"masth.ind", SMITH}},
         "--ignore=five-letters,six-letters",
         2,
         "",
         "six-letters"},
        {"--ignore without a value", {{"masth.ind", SMITH}}, "--ignore", 2, "", "--ignore"},
        {"--accept with comments, CR LF and blanks at a line's end",
         {{"masth.ind", SMITH + "!Hall, P.!3\r\n!Hall, P!9\r\n"},
          {"accepted.txt", "# seen and kept\r\nSmith\r\nHall, P. \t\r\nHall, P\n"}},
         "--accept accepted.txt",
         0,
         "masth.ind: 4 records, 0 warnings, 4 accepted\n",
         ""},
        {"--accept of one tag of a heading",
         {{"masth.ind", SMITH}, {"seen.txt", "Smith [five-letters]\n"}},
         "--accept=seen.txt",
         0,
         "masth.ind: 2 records, 0 warnings, 1 accepted\n",
         ""},
        {"--accept of another tag of the heading accepts nothing, which a note says",
         {{"masth.ind", SMITH}, {"seen.txt", "# kept\nSmith [digits]\nabacus\n"}},
         "--accept=seen.txt",
         1,
         "masth.ind" + SMITH_FINDING +
             "masth.ind: 2 records, 1 warning (1 five-letters)\n"
             "seen.txt:2: note: accepts nothing\n"
             "seen.txt:3: note: accepts nothing\n",
         ""},
        {"a line accepts findings in any file checked",
         {{"a.ind", SMITH}, {"b.ind", CLEAN}, {"seen.txt", "Smith\n"}},
         "--accept=seen.txt a.ind b.ind",
         0,
         "a.ind: 2 records, 0 warnings, 1 accepted\nb.ind: 2 records, 0 warnings\n",
         ""},
        {"--accept of a list that cannot be read",
         {{"masth.ind", SMITH}},
         "--accept=missing.txt",
         2,
         "",
         "missing.txt"},
        {"--accept of a list of more than 1 MiB",
         {{"masth.ind", SMITH}},
         "--accept=/dev/zero",
         2,
         "",
         "/dev/zero: more than 1 MiB"},
        {"--ignore refuses the empty name", {{"masth.ind", SMITH}}, "--ignore=five-letters,", 2, "", "no tag ''"},
        {"--write-accept and --order together",
         {{"masth.ind", SMITH}},
         "--order --write-accept=seen.txt",
         2,
         "",
         "cannot be used together"},
        {"--write-accept refuses to write a file it checks",
         {{"masth.ind", SMITH}},
         "--write-accept=masth.ind",
         2,
         "",
         "masth.ind is a file to check"},
        {"--write-accept writes nothing when a file cannot be read",
         {{"masth.ind", SMITH}},
         "--write-accept=seen.txt masth.ind missing.ind",
         2,
         "masth.ind" + SMITH_FINDING + "masth.ind: 2 records, 1 warning (1 five-letters)\n",
         "seen.txt is not written"},
        {"--order shows the index as it will print, with status 0",
         {{"masth.ind", SMITH + CLEAN + "!Banach*/*complete!45\r\n"}},
         "--order",
         0,
         "masth.ind:1: note: Smith, 41 [five-letters]\n"
         "masth.ind:2: note: abacus, 2\n"
         "masth.ind:5: note: Banach\n"
         "masth.ind:5: note:   complete, 45\n"
         "masth.ind:4: note: normal subgroup, 2\n"
         "masth.ind:3: note: vector space, 1\n",
         ""},
        {"--order of a file that cannot be read", {}, "--order missing.ind", 2, "", "missing.ind"},
        {"--version", {}, "--version", 0, "tavelix-index-check " TAVELIX_VERSION "\n", ""},
    };
    for (const RunCase& c : cases) {
        // The checks below do not stop the loop, so a failure needs the name of its row beside it.
        SCOPED_TRACE(c.name);
        // Made anew for each row: a masth.ind left by an earlier row would be read by default, and
        // would upset the count of files at the end.
        TemporaryFolder folder;
        for (const auto& [name, bytes] : c.files) {
            write_file(folder.path / name, bytes);
        }
        // The parentheses make the command and its own redirection, such as the one from in.ind, a
        // single unit to whatever run_in puts around it.
        const ProgramRun run = run_in(folder.path, "(" + checker() + " " + c.arguments + ")");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.console, c.console);
        // An empty part has to be handled apart: find would report an empty string at position 0
        // of any text, and unexpected errors would pass unseen.
        if (c.error_part.empty()) {
            EXPECT_EQ(run.errors, "");
        } else {
            EXPECT_NE(run.errors.find(c.error_part), std::string::npos) << run.errors;
        }
        // It writes no file of its own.
        EXPECT_EQ(names_in(folder.path).size(), c.files.size());
    }
}

TEST(CheckProgram, HelpShowsTheOptionsAndEveryTag) {
    TemporaryFolder folder;
    const ProgramRun run = run_in(folder.path, checker() + " --help");
    EXPECT_EQ(run.status, 0);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // help begins with the usage line.
    EXPECT_EQ(run.console.rfind("Usage: tavelix-index-check [OPTION]... [FILE]...\n", 0), 0u);
    for (const char* option :
         {"--ignore=TAG", "--accept=LIST", "--write-accept=LIST", "--order", "--help", "--version", "-- "}) {
        // The line break and two blanks tie the option to the start of a help line; a mention
        // within a sentence is not enough. The blank in "-- " keeps the longer options from
        // matching in its place.
        EXPECT_NE(run.console.find(std::string("\n  ") + option), std::string::npos) << option;
    }
    // The tags are spelled out here, so one that is renamed or dropped from the help fails the
    // test. A tag newly added to the program goes unnoticed until it is added to this list.
    for (const char* tag : {"utf-16",           "byte-order-mark", "cr-line-ends", "split-line",   "not-an-entry",
                            "unclosed-heading", "empty-heading",   "extra-mark",   "five-letters", "digits",
                            "non-ascii",        "control-word",    "tail-letters", "sub-entry",    "shared-key",
                            "heading-order",    "two-spellings",   "duplicate",    "after-ctrl-z", "over-limit"}) {
        // The blank after the tag stops a longer name that merely begins with it from matching.
        EXPECT_NE(run.console.find(std::string("\n  ") + tag + " "), std::string::npos) << tag;
    }
}

// --write-accept writes an accept list that accepts every finding
// reported, keeping the comments and the lines that still accept one of
// an existing list; read back, it leaves no warning.
TEST(CheckProgram, WritesTheAcceptList) {
    TemporaryFolder folder;
    write_file(folder.path / "masth.ind",
               SMITH + "!Hall, P.!3\r\n!Hall, P!9\r\n!1984 (Orwell)!3\r\n!Zorn!1\r\n% a comment\r\n");
    // One line of each kind: a comment, a line that accepts one finding, and a line whose heading
    // is not in the index and so accepts nothing.
    write_file(folder.path / "seen.txt", "# kept as they are\nHall, P. [five-letters]\nDirichlet\n");
    const ProgramRun run = run_in(folder.path, checker() + " --write-accept=seen.txt");
    // The status is 0 although five warnings are shown, since this run puts the findings about
    // headings on the list.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.console,
              "masth.ind:1: warning: \"Smith\" prints first of all, not under S [five-letters]\n"
              "masth.ind:4: warning: \"Hall, P\" prints first of all, not under H [five-letters]\n"
              "masth.ind:4: warning: \"Hall, P\" and \"Hall, P.\" (line 3) print as two headings [two-spellings]\n"
              "masth.ind:5: warning: \"1984 (Orwell)\" prints under O, not among the numbers [digits]\n"
              "masth.ind:7: warning: this line does not begin with '!', so it is never printed [not-an-entry]\n"
              "masth.ind: 7 records, 5 warnings (1 not-an-entry, 2 five-letters, 1 digits, 1 two-spellings), "
              "1 accepted\n"
              "seen.txt:3: note: accepts nothing\n");
    // The lines kept come first and the new ones follow. Dirichlet is gone. "Hall, P" stands
    // without a tag and so covers both its five-letters and its two-spellings finding. The line
    // that is no entry has no heading to list.
    EXPECT_EQ(file_contents(folder.path / "seen.txt"),
              "# kept as they are\nHall, P. [five-letters]\nSmith\nHall, P\n1984 (Orwell)\n");
    // The five accepted are three five-letters, one digits and one two-spellings. The not-an-entry
    // finding is about no heading, so only --ignore can silence it.
    const ProgramRun again = run_in(folder.path, checker() + " --accept=seen.txt --ignore=not-an-entry");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.console, "masth.ind: 7 records, 0 warnings, 5 accepted, 1 ignored\n");
    // Nothing else may be left in the folder once the list has been written.
    EXPECT_EQ(names_in(folder.path), (std::vector<std::string>{"masth.ind", "seen.txt"}));

    // Where some findings of a heading are ignored, the others are listed
    // by their tags.
    write_file(folder.path / "seen.txt", "");
    EXPECT_EQ(run_in(folder.path, checker() + " --ignore=two-spellings --write-accept seen.txt").status, 0);
    // Both spellings of Hall carry a tag because the ignored finding names both; a bare heading
    // would accept that finding too. Smith and 1984 have nothing ignored and stay bare.
    EXPECT_EQ(file_contents(folder.path / "seen.txt"),
              "Smith\nHall, P. [five-letters]\nHall, P [five-letters]\n1984 (Orwell)\n");
}

// The manual page describes every tag that --help lists, each in an entry
// of its own.
TEST(CheckProgram, TheManualPageDescribesEveryTag) {
    TemporaryFolder folder;
    const ProgramRun run = run_in(folder.path, checker() + " --help");
    // Options are listed in the same indented form, so the text before the tags is cut off, or
    // they would be looked for as tags. If the title is missing, substr throws and the test fails.
    const std::string tags = run.console.substr(run.console.find("The tags:\n"));
    const std::string page = file_contents(fs::path(TAVELIX_SOURCE_DIR) / "man" / "tavelix-index-check.1");
    int described = 0;
    // Each search starts one past the last line break found; starting on it would find the same
    // line for ever.
    for (std::size_t line = tags.find("\n  "); line != std::string::npos; line = tags.find("\n  ", line + 1)) {
        // The name starts three past the line break, after the two blanks, and ends before the
        // next blank. With the break at 10 and that blank at 19, it is the 6 characters from 13.
        const std::string tag = tags.substr(line + 3, tags.find(' ', line + 3) - line - 3);
        // The line breaks at both ends demand the tag alone on its line right after a .TP, so a
        // mention in running text does not count.
        EXPECT_NE(page.find("\n.TP\n.B " + tag + "\n"), std::string::npos) << tag;
        ++described;
    }
    // Without this, a change in the layout of the help could leave the loop with no tag to
    // compare, and the test would pass.
    EXPECT_GT(described, 0);
}

// Input without end is read as far as the sorter reads it and a little
// further; the report says how many records it saw.
TEST(CheckProgram, EndsOnInputWithoutEnd) {
    TemporaryFolder folder;
    const ProgramRun run = run_in(folder.path, checker() + " /dev/zero");
    // Stopping at the limit is a finding and not a failed read, hence 1 and not 2.
    EXPECT_EQ(run.status, 1);
    // The zeros hold no line break, so all of them are one line: 2960 records of 509 characters
    // make 1506640, and the last 36 make record 2961. Only the first 900 are kept and counted.
    EXPECT_EQ(run.console,
              "/dev/zero:1: warning: this line has 1506676 characters, more than 509: it is cut into 2961 records "
              "[split-line]\n"
              "/dev/zero:1: warning: more than 2961 records: those past the 900th are left out [over-limit]\n"
              "/dev/zero: 900 records, 2 warnings (1 split-line, 1 over-limit)\n");
}

// --order lists the entries in the order masth.sor holds them: the sorter
// run on the same index writes them in that order.
TEST(CheckProgram, OrderIsTheSortersOrder) {
    const std::string index =
        "!Chocolate cake!4\r\n"
        "!Chocolate*/*melting!12\r\n"
        "% a comment\r\n"
        "!Smith!41\r\n"
        "!\\v{C}apek!8\r\n"
        "!Chocolate!3\r\n"
        "!Zorn's lemma!7\r\n"
        "!abacus!2\r\n"
        "!1984 (Orwell)!19\r\n";
    TemporaryFolder folder;
    write_file(folder.path / "masth.ind", index);
    // Nothing after this means anything without the sorter's output, so a failure here ends the
    // test.
    ASSERT_EQ(run_in(folder.path, program_command()).status, 0);
    // In "\\21984 (Orwell)19" the 2 belongs to the mark before the heading, which is 1984
    // (Orwell), and 19 is the tail. The backslash of \v gains a 1, and the sub-heading melting
    // starts a line of its own.
    EXPECT_EQ(file_contents(folder.path / "masth.sor"),
              "\\2Smith41\r\n"
              "\\2abacus2\r\n"
              "\\2Chocolate3\r\n"
              "\\2Chocolate cake4\r\n"
              "\\2Chocolate\r\nmelting12\r\n"
              "\\21984 (Orwell)19\r\n"
              "\\2\\1v{C}apek8\r\n"
              "\\2Zorn's lemma7\r\n");
    const ProgramRun run = run_in(folder.path, checker() + " --order");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console,
              "masth.ind:4: note: Smith, 41 [five-letters]\n"
              "masth.ind:8: note: abacus, 2\n"
              "masth.ind:6: note: Chocolate, 3\n"
              "masth.ind:1: note: Chocolate cake, 4 [sub-entry]\n"
              "masth.ind:2: note: Chocolate\n"
              "masth.ind:2: note:   melting, 12\n"
              "masth.ind:9: note: 1984 (Orwell), 19 [digits]\n"
              "masth.ind:5: note: \\v{C}apek, 8 [control-word]\n"
              "masth.ind:7: note: Zorn's lemma, 7\n");
}

}  // namespace
