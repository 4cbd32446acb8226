// The built checker in fresh temporary folders: options, files, standard
// input, exit statuses, and --order against the sorter's own output.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sorted_writer.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

std::string checker() { return "'" + std::string(TAVELIX_INDEX_CHECK_PATH) + "'"; }

const std::string CLEAN = "!vector space!1\r\n!normal subgroup!2\r\n";
const std::string FIVE = "!Group!7\r\n";
const std::string FIVE_FINDING =
    ":1: warning: the key \"Group\" has exactly five letters, so it is blanked and this entry sorts before every "
    "other; give the heading a longer form, or accept its place at the top [five-letters]\n";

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
        {"masth.ind by default", {{"masth.ind", CLEAN}}, "", 0, "masth.ind: 2 records, 2 entries, 0 warnings\n", ""},
        {"a warning",
         {{"ch1.ind", FIVE}},
         "ch1.ind",
         1,
         "ch1.ind" + FIVE_FINDING + "ch1.ind: 1 records, 1 entries, 1 warnings\n",
         ""},
        {"each file in turn",
         {{"a.ind", FIVE}, {"b.ind", CLEAN}},
         "a.ind b.ind",
         1,
         "a.ind" + FIVE_FINDING + "a.ind: 1 records, 1 entries, 1 warnings\nb.ind: 2 records, 2 entries, 0 warnings\n",
         ""},
        {"an unreadable file, the others still checked",
         {{"b.ind", CLEAN}},
         "missing.ind b.ind",
         2,
         "b.ind: 2 records, 2 entries, 0 warnings\n",
         "missing.ind"},
        {"no masth.ind", {}, "", 2, "", "masth.ind"},
        {"a folder cannot be read",
         {{"b.ind", CLEAN}},
         "b.ind .",
         2,
         "b.ind: 2 records, 2 entries, 0 warnings\n.: 0 records, 0 entries, 0 warnings\n",
         "cut . short"},
        {"standard input",
         {{"in.ind", FIVE}},
         "- < in.ind",
         1,
         "<stdin>" + FIVE_FINDING + "<stdin>: 1 records, 1 entries, 1 warnings\n",
         ""},
        {"an unknown option", {{"masth.ind", CLEAN}}, "--orde", 2, "", "--orde"},
        {"-- ends the options",
         {{"--order", FIVE}},
         "-- --order",
         1,
         "--order" + FIVE_FINDING + "--order: 1 records, 1 entries, 1 warnings\n",
         ""},
        {"--order lists instead, with status 0",
         {{"masth.ind", FIVE + CLEAN}},
         "--order",
         0,
         "masth.ind:1: (blank) | Group\nmasth.ind:3: normalsubgr | normal subgroup\n"
         "masth.ind:2: vectorspace | vector space\n",
         ""},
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

TEST(CheckProgram, HelpShowsTheUsage) {
    TemporaryFolder folder;
    const ProgramRun run = run_in(folder.path, checker() + " --help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console.rfind("Usage: tavelix-index-check [OPTION]... [FILE]...\n", 0), 0u);
    for (const char* option : {"--order", "--help", "--version", "--"}) {
        EXPECT_NE(run.console.find(option), std::string::npos) << option;
    }
}

// The lines of `text`, each with its newline when it has one.
std::vector<std::string> records_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// --order lists the entries as masth.sor holds them: each listed line,
// written as the sorter writes an entry, gives the sorter's file.
TEST(CheckProgram, OrderIsTheSortersOrder) {
    std::string index = file_contents(fs::path(TAVELIX_SOURCE_DIR) / "examples" / "masth.ind");
    index +=
        "!Group!9\n!norm!v\n!Strassmann's theorem!4\n!Strassmann series!3\n!12!1\n!Matrix!8\n!Ideal!2\n"
        "!unclosed heading\n!vector space!1\n";
    ASSERT_GT(index.size(), 400u);
    std::vector<std::string> lines;
    for (const std::string& line : records_of(index)) {
        std::string text = line;
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        lines.push_back(text);
    }

    TemporaryFolder folder;
    write_file(folder.path / "masth.ind", index);
    ASSERT_EQ(run_in(folder.path, program_command()).status, 0);
    const ProgramRun run = run_in(folder.path, checker() + " --order");
    ASSERT_EQ(run.status, 0);

    std::FILE* expected = std::tmpfile();
    int listed = 0;
    for (const std::string& entry : records_of(run.console)) {
        const std::size_t after_name = entry.find(':');
        ASSERT_EQ(entry.substr(0, after_name), "masth.ind");
        const long line = std::stol(entry.substr(after_name + 1));
        write_record(lines.at(static_cast<std::size_t>(line - 1)), expected);
        ++listed;
    }
    EXPECT_EQ(listed, 28);
    EXPECT_EQ(contents_of(expected), file_contents(folder.path / "masth.sor"));
    std::fclose(expected);
}

}  // namespace
