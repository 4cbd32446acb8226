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

std::string checker() { return "'" + std::string(TAVELIX_INDEX_CHECK_PATH) + "'"; }

const std::string CLEAN = "!vector space!1\r\n!normal subgroup!2\r\n";
const std::string SMITH = "!Smith!41\r\n!abacus!2\r\n";
const std::string SMITH_FINDING = ":1: warning: \"Smith\" prints first of all, not under S [five-letters]\n";

struct RunCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string arguments;
    int status;
    std::string console;
    std::string error_part;  // a part of standard error; empty: none at all
};

TEST(CheckProgram, ReadsItsFilesAndSaysHowItWent) {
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
        {"--accept with comments and CR LF",
         {{"masth.ind", SMITH + "!Hall, P.!3\r\n!Hall, P!9\r\n"},
          {"accepted.txt", "# seen and kept\r\nSmith\r\nHall, P\n"}},
         "--accept accepted.txt",
         0,
         "masth.ind: 4 records, 0 warnings, 3 accepted\n",
         ""},
        {"--accept of a list that cannot be read",
         {{"masth.ind", SMITH}},
         "--accept=missing.txt",
         2,
         "",
         "missing.txt"},
        {"--order shows the index as it will print, with status 0",
         {{"masth.ind", SMITH + CLEAN + "!Banach*/*complete!45\r\n"}},
         "--order",
         0,
         "masth.ind:1: note: Smith, 41 [five-letters]\n"
         "masth.ind:2: note: abacus, 2\n"
         "masth.ind:5: note:   complete, 45\n"
         "masth.ind:4: note: normal subgroup, 2\n"
         "masth.ind:3: note: vector space, 1\n",
         ""},
        {"--order of a file that cannot be read", {}, "--order missing.ind", 2, "", "missing.ind"},
        {"--version", {}, "--version", 0, "tavelix-index-check " TAVELIX_VERSION "\n", ""},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        for (const auto& [name, bytes] : c.files) {
            write_file(folder.path / name, bytes);
        }
        const ProgramRun run = run_in(folder.path, "(" + checker() + " " + c.arguments + ")");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.console, c.console);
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
    EXPECT_EQ(run.console.rfind("Usage: tavelix-index-check [OPTION]... [FILE]...\n", 0), 0u);
    for (const char* option : {"--ignore=TAG", "--accept=LIST", "--order", "--help", "--version", "-- "}) {
        EXPECT_NE(run.console.find(std::string("\n  ") + option), std::string::npos) << option;
    }
    for (const char* tag :
         {"utf-16", "byte-order-mark", "cr-line-ends", "split-line", "not-an-entry", "unclosed-heading",
          "empty-heading", "extra-mark", "five-letters", "shared-key", "sub-entry", "control-word", "digits",
          "non-ascii", "tail-letters", "two-spellings", "duplicate", "after-ctrl-z", "over-limit"}) {
        EXPECT_NE(run.console.find(std::string("\n  ") + tag + " "), std::string::npos) << tag;
    }
}

// The manual page describes every tag that --help lists, each in an entry
// of its own.
TEST(CheckProgram, TheManualPageDescribesEveryTag) {
    TemporaryFolder folder;
    const ProgramRun run = run_in(folder.path, checker() + " --help");
    const std::string tags = run.console.substr(run.console.find("The tags:\n"));
    const std::string page = file_contents(fs::path(TAVELIX_SOURCE_DIR) / "man" / "tavelix-index-check.1");
    int described = 0;
    for (std::size_t line = tags.find("\n  "); line != std::string::npos; line = tags.find("\n  ", line + 1)) {
        const std::string tag = tags.substr(line + 3, tags.find(' ', line + 3) - line - 3);
        EXPECT_NE(page.find("\n.TP\n.B " + tag + "\n"), std::string::npos) << tag;
        ++described;
    }
    EXPECT_GT(described, 0);
}

// Input without end is read as far as the sorter reads it and a little
// further; the report says how many records it saw.
TEST(CheckProgram, EndsOnInputWithoutEnd) {
    TemporaryFolder folder;
    const ProgramRun run = run_in(folder.path, checker() + " /dev/zero");
    EXPECT_EQ(run.status, 1);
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
    ASSERT_EQ(run_in(folder.path, program_command()).status, 0);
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
              "masth.ind:1: note: Chocolate cake, 4\n"
              "masth.ind:2: note:   melting, 12 [sub-entry]\n"
              "masth.ind:9: note: 1984 (Orwell), 19 [digits]\n"
              "masth.ind:5: note: \\v{C}apek, 8 [control-word]\n"
              "masth.ind:7: note: Zorn's lemma, 7\n");
}

}  // namespace
