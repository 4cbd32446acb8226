// Every example of entry order in the README and the manual pages holds:
// its masth.ind lines, run through the program, give exactly its masth.sor;
// and every example of the checker's report is what it reports.
//
// In the README an example is a ```ind block followed by a ```sor block; in
// a manual page a .nf block after the comment `.\" example: masth.ind`,
// followed by one after `.\" example: masth.sor`. A line break in a sor
// block is CR LF in the file. A report block after an ind block (```report
// in the README, after `.\" example: report` in a manual page) is instead
// what the checker prints on it, run with the options that follow the
// block's opening (```report --order); an accept block before it (```accept,
// `.\" example: seen.txt`) is the file seen.txt of that run, and a list
// block after it (```list, `.\" example: seen.txt after`) what seen.txt
// holds after the run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

struct Example {
    std::string index;     // the lines, each ended by CR LF
    std::string sorted;    // what masth.sor must hold
    std::string report;    // what the checker prints, lines ended by LF
    std::string options;   // the checker's options for the report
    std::string accepted;  // seen.txt before the run, lines ended by LF
    std::string list;      // seen.txt after it
    bool has_report = false;
    bool has_list = false;
};

std::vector<std::string> lines_of_file(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// How a document sets its examples apart: the line before an ind block and
// before a sor block, how many lines open a block after it, the line that
// ends a block, and how the block's text is written.
struct ExampleForm {
    std::string before_index;
    std::string before_sorted;
    std::size_t opening_lines;
    std::string end;
    std::string (*unescape)(const std::string&);
    std::string before_report = "";  // none when empty; options may follow it
    std::string before_accept = "";
    std::string before_list = "";
};

std::string as_written(const std::string& line) { return line; }

// The few roff escapes the manual's examples use, the accented letters in
// UTF-8.
std::string roff_unescaped(const std::string& line) {
    const std::vector<std::pair<std::string, std::string>> escapes = {
        {"\\e", "\\"},          {"\\-", "-"},          {"\\('E", "\xc3\x89"}, {"\\(:o", "\xc3\xb6"},
        {"\\[/L]", "\xc5\x81"}, {"\\('o", "\xc3\xb3"}, {"\\(aq", "'"},        {"\\&", ""}};
    std::string text;
    for (std::size_t i = 0; i < line.size();) {
        bool escaped = false;
        for (const auto& [escape, character] : escapes) {
            if (line.compare(i, escape.size(), escape) == 0) {
                text += character;
                i += escape.size();
                escaped = true;
                break;
            }
        }
        if (!escaped) {
            text += line[i++];
        }
    }
    return text;
}

// The block that begins after line i, each line ended by CR LF; leaves i at
// the block's end.
std::string block_after(const std::vector<std::string>& lines, std::size_t& i, const ExampleForm& form) {
    std::string block;
    for (i += 1 + form.opening_lines; i < lines.size() && lines[i] != form.end; ++i) {
        block += form.unescape(lines[i]) + "\r\n";
    }
    return block;
}

// The block as LF lines.
std::string with_lf(std::string block) {
    for (std::size_t end; (end = block.find("\r\n")) != std::string::npos;) {
        block.erase(end, 1);
    }
    return block;
}

bool starts_with(const std::string& line, const std::string& start) {
    return !start.empty() && line.compare(0, start.size(), start) == 0;
}

std::vector<Example> examples_in(const fs::path& document, const ExampleForm& form) {
    const std::vector<std::string> lines = lines_of_file(document);
    std::vector<Example> examples;
    std::string accepted;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool open = !examples.empty() && examples.back().sorted.empty() && !examples.back().has_report;
        if (lines[i] == form.before_index) {
            examples.push_back({block_after(lines, i, form), "", "", "", "", "", false, false});
        } else if (!form.before_accept.empty() && lines[i] == form.before_accept && open) {
            examples.back().accepted = with_lf(block_after(lines, i, form));
        } else if (starts_with(lines[i], form.before_report) && open &&
                   (lines[i].size() == form.before_report.size() || lines[i][form.before_report.size()] == ' ')) {
            examples.back().options = form.unescape(lines[i].substr(form.before_report.size()));
            examples.back().report = with_lf(block_after(lines, i, form));
            examples.back().has_report = true;
        } else if (!form.before_list.empty() && lines[i] == form.before_list && !examples.empty() &&
                   examples.back().has_report) {
            examples.back().list = with_lf(block_after(lines, i, form));
            examples.back().has_list = true;
        } else if (!form.before_sorted.empty() && lines[i] == form.before_sorted && open) {
            examples.back().sorted = block_after(lines, i, form);
        }
    }
    return examples;
}

void check(const std::vector<Example>& examples, std::size_t at_least) {
    ASSERT_GE(examples.size(), at_least);
    for (const Example& example : examples) {
        SCOPED_TRACE(example.index);
        TemporaryFolder folder;
        write_file(folder.path / "masth.ind", example.index);
        if (example.has_report) {
            if (!example.accepted.empty()) {
                write_file(folder.path / "seen.txt", example.accepted);
            }
            const ProgramRun check =
                run_in(folder.path, "'" + std::string(TAVELIX_INDEX_CHECK_PATH) + "'" + example.options);
            const bool lists = example.options.find("--write-accept") != std::string::npos ||
                               example.options.find("--order") != std::string::npos;
            EXPECT_EQ(check.status, lists || example.report.find(": warning: ") == std::string::npos ? 0 : 1);
            EXPECT_EQ(check.console, example.report);
            if (example.has_list) {
                EXPECT_EQ(file_contents(folder.path / "seen.txt"), example.list);
            }
            continue;
        }
        ASSERT_FALSE(example.sorted.empty()) << "an ind block without its sor block";
        const ProgramRun run = run_in(folder.path, program_command());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(file_contents(folder.path / "masth.sor"), example.sorted);
    }
}

TEST(DocumentedExamples, TheReadmesHold) {
    check(examples_in(fs::path(TAVELIX_SOURCE_DIR) / "README.md",
                      {"```ind", "```sor", 0, "```", as_written, "```report", "```accept", "```list"}),
          6);
}

TEST(DocumentedExamples, TheManualPagesHold) {
    check(examples_in(fs::path(TAVELIX_SOURCE_DIR) / "man" / "tavelix-index.1",
                      {".\\\" example: masth.ind", ".\\\" example: masth.sor", 1, ".fi", roff_unescaped}),
          6);
    check(examples_in(fs::path(TAVELIX_SOURCE_DIR) / "man" / "tavelix-index-check.1",
                      {".\\\" example: masth.ind", "", 1, ".fi", roff_unescaped, ".\\\" example: report",
                       ".\\\" example: seen.txt", ".\\\" example: seen.txt after"}),
          3);
}

}  // namespace
