// Every example of entry order in the README and the manual page holds: its
// masth.ind lines, run through the program, give exactly its masth.sor.
//
// In the README an example is a ```ind block followed by a ```sor block; in
// the manual page a .nf block after the comment `.\" example: masth.ind`,
// followed by one after `.\" example: masth.sor`. A line break in a sor
// block is CR LF in the file. In the README a ```report block after an ind
// block is instead what the checker reports on it.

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
    std::string index;   // the lines, each ended by CR LF
    std::string sorted;  // what masth.sor must hold
    std::string report;  // what the checker prints, lines ended by LF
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
    std::string before_report = "";  // none when empty
};

std::string as_written(const std::string& line) { return line; }

// The few roff escapes the manual's examples use, the accented letters in
// UTF-8.
std::string roff_unescaped(const std::string& line) {
    const std::vector<std::pair<std::string, std::string>> escapes = {
        {"\\e", "\\"}, {"\\-", "-"}, {"\\('E", "\xc3\x89"}, {"\\(:o", "\xc3\xb6"}};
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

std::vector<Example> examples_in(const fs::path& document, const ExampleForm& form) {
    const std::vector<std::string> lines = lines_of_file(document);
    std::vector<Example> examples;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == form.before_index) {
            examples.push_back({block_after(lines, i, form), "", ""});
        } else if (!form.before_report.empty() && lines[i] == form.before_report && !examples.empty() &&
                   examples.back().sorted.empty() && examples.back().report.empty()) {
            std::string report = block_after(lines, i, form);
            for (std::size_t end; (end = report.find("\r\n")) != std::string::npos;) {
                report.erase(end, 1);
            }
            examples.back().report = report;
        } else if (lines[i] == form.before_sorted && !examples.empty() && examples.back().sorted.empty() &&
                   examples.back().report.empty()) {
            examples.back().sorted = block_after(lines, i, form);
        }
    }
    return examples;
}

void check(const std::vector<Example>& examples) {
    ASSERT_GE(examples.size(), 6u);
    for (const Example& example : examples) {
        SCOPED_TRACE(example.index);
        TemporaryFolder folder;
        write_file(folder.path / "masth.ind", example.index);
        if (!example.report.empty()) {
            const ProgramRun check = run_in(folder.path, "'" + std::string(TAVELIX_INDEX_CHECK_PATH) + "'");
            EXPECT_EQ(check.status, example.report.find(": warning: ") == std::string::npos ? 0 : 1);
            EXPECT_EQ(check.console, example.report);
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
                      {"```ind", "```sor", 0, "```", as_written, "```report"}));
}

TEST(DocumentedExamples, TheManualPagesHold) {
    check(examples_in(fs::path(TAVELIX_SOURCE_DIR) / "man" / "tavelix-index.1",
                      {".\\\" example: masth.ind", ".\\\" example: masth.sor", 1, ".fi", roff_unescaped}));
}

}  // namespace
