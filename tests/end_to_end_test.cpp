// Runs the built program in fresh temporary folders and compares the console,
// masth.sor and the exit status byte for byte.
//
// TAVELIX_INDEX_LAUNCHER, when set, is put before the program's path (a
// memory checker, or wine for the Windows build), TAVELIX_INDEX_PROGRAM
// replaces the path, and TAVELIX_INDEX_CONSOLE_CRLF=1 expects the console's
// line ends as CR LF, as a Windows console writes them.
// TAVELIX_INDEX_REFERENCE names another build of the program (the native
// one, when the program under test is the Windows build): both must write
// the same masth.sor with the same exit status on every sample index.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

const std::string BANNER =
    "\n Tavelix index massage and sort. \n"
    "     Input file is 'masth.ind'. \n"
    "     Output file is 'masth.sor'.\n";
const std::string MISSING = "\n Sorry ... I can't find the index file \n `masth.ind` \n";
const std::string UNCREATABLE = "\n Sorry ... I can't create the output file \n `masth.sor` \n";

std::string counted(int records) { return "\n " + std::to_string(records) + " index records were read and sorted. \n"; }

std::string file_contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string environment(const char* name, const std::string& otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : otherwise;
}

// A fresh folder, removed with everything in it at the end of the test.
struct TemporaryFolder {
    fs::path path;
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavelix-e2e-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { fs::remove_all(path); }
};

// `text` with its line ends as the program's console writes them.
std::string on_this_console(const std::string& text) {
    if (environment("TAVELIX_INDEX_CONSOLE_CRLF", "") != "1") {
        return text;
    }
    std::string converted;
    for (const char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

struct ProgramRun {
    int status;
    std::string console;
    std::string errors;
};

ProgramRun run_command(const fs::path& folder, const std::string& program) {
    const std::string command = "cd '" + folder.string() + "' && " + program + " >console.out 2>console.err </dev/null";
    const int wait_status = std::system(command.c_str());
    ProgramRun run{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, file_contents(folder / "console.out"),
                   file_contents(folder / "console.err")};
    fs::remove(folder / "console.out");
    fs::remove(folder / "console.err");
    return run;
}

ProgramRun run_program(const fs::path& folder, const std::string& arguments) {
    return run_command(folder, environment("TAVELIX_INDEX_LAUNCHER", "") + " '" +
                                   environment("TAVELIX_INDEX_PROGRAM", TAVELIX_INDEX_PATH) + "' " + arguments);
}

enum class Before { nothing, old_output, output_folder, output_full_device, index_folder };

struct Case {
    const char* name;
    std::optional<std::string> index;  // masth.ind; none: no such file
    Before before;
    std::string arguments;
    int status;
    std::string console;
    std::optional<std::string> output;  // masth.sor afterwards; none: not a file
};

const std::string OLD_OUTPUT = "\\2old entry\r\n";

const std::string SMALL_INDEX =
    "!vector space!12\r\n"
    "!norm!7\r\n"
    "!{\\bf x}-axis!9\r\n"
    "\\relax not an entry\r\n"
    "!Banach space*/*complete!41\r\n"
    "!index!5\r\n"
    "!normal!3\r\n"
    "!Matrix!1\r\n"
    "!matrix!2\r\n";
const std::string SMALL_SORTED =
    "\\2index5\r\n"
    "\\2Banach space\r\ncomplete41\r\n"
    "\\2{\\1bf x}-axis9\r\n"
    "\\2Matrix1\r\n"
    "\\2matrix2\r\n"
    "\\2norm7\r\n"
    "\\2normal3\r\n"
    "\\2vector space12\r\n";

std::string thousand_lines() {
    std::string lines;
    for (int i = 0; i < 1000; ++i) {
        lines += "!entry!" + std::to_string(i) + "\n";
    }
    return lines;
}

std::string first_900_written() {
    std::string written;
    for (int i = 0; i < 900; ++i) {
        written += "\\2entry" + std::to_string(i) + "\r\n";
    }
    return written;
}

const std::vector<Case> CASES = {
    {"small index sorted and recast", SMALL_INDEX, Before::nothing, "", 0, BANNER + counted(9), SMALL_SORTED},
    {"arguments are ignored", SMALL_INDEX, Before::nothing, "-h --help masth.x /?", 0, BANNER + counted(9),
     SMALL_SORTED},
    {"existing masth.sor is replaced", SMALL_INDEX, Before::old_output, "", 0, BANNER + counted(9), SMALL_SORTED},
    {"empty masth.ind", "", Before::old_output, "", 0, BANNER + counted(0), ""},
    {"no index entries", "plain\n12\n\n", Before::nothing, "", 0, BANNER + counted(3), ""},
    {"last line without newline, Ctrl-Z ends", "!b!2\n!a!1\x1a!c!3\n", Before::nothing, "", 0, BANNER + counted(2),
     "\\2a1\r\n\\2b2\r\n"},
    {"NUL and high bytes pass through", "!caf\xe9\0!1\n"s, Before::nothing, "", 0, BANNER + counted(1),
     "\\2caf\xe9\0"
     "1\r\n"s},
    {"1,000 lines: the first 900 count", thousand_lines(), Before::nothing, "", 0, BANNER + counted(900),
     first_900_written()},
    {"no masth.ind", std::nullopt, Before::nothing, "", 1, BANNER + MISSING, std::nullopt},
    {"no masth.ind leaves masth.sor alone", std::nullopt, Before::old_output, "", 1, BANNER + MISSING, OLD_OUTPUT},
    {"masth.ind is a folder", std::nullopt, Before::index_folder, "", 1, BANNER + MISSING, std::nullopt},
    {"masth.sor is a folder", SMALL_INDEX, Before::output_folder, "", 1, BANNER + UNCREATABLE, std::nullopt},
    {"masth.sor on a full device", SMALL_INDEX, Before::output_full_device, "", 1, BANNER + counted(9), std::nullopt},
};

TEST(EndToEnd, RunsAsSpecified) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        if (c.before == Before::output_full_device && !fs::exists("/dev/full")) {
            continue;
        }
        TemporaryFolder folder;
        const fs::path index = folder.path / "masth.ind";
        const fs::path output = folder.path / "masth.sor";
        if (c.index) {
            write_file(index, *c.index);
        }
        switch (c.before) {
            case Before::nothing:
                break;
            case Before::old_output:
                write_file(output, OLD_OUTPUT);
                break;
            case Before::output_folder:
                fs::create_directory(output);
                break;
            case Before::output_full_device:
                fs::create_symlink("/dev/full", output);
                break;
            case Before::index_folder:
                fs::create_directory(index);
                break;
        }

        const ProgramRun run = run_program(folder.path, c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.console, on_this_console(c.console));
        EXPECT_EQ(run.errors, "");
        if (c.output) {
            EXPECT_TRUE(fs::is_regular_file(output));
            EXPECT_EQ(file_contents(output), *c.output);
        } else if (c.before == Before::nothing || c.before == Before::index_folder) {
            EXPECT_FALSE(fs::exists(output));
        }
        if (c.index) {
            EXPECT_EQ(file_contents(index), *c.index);
        }
    }
}

}  // namespace

namespace {

TEST(EndToEnd, SortsTheSampleIndex) {
    const fs::path examples = fs::path(TAVELIX_SOURCE_DIR) / "examples";
    TemporaryFolder folder;
    fs::copy_file(examples / "masth.ind", folder.path / "masth.ind");
    const ProgramRun run = run_program(folder.path, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(file_contents(folder.path / "masth.sor"), file_contents(examples / "masth.sor"));
}

TEST(EndToEnd, WritesTheSameBytesAsTheReferenceBuild) {
    const std::string reference = environment("TAVELIX_INDEX_REFERENCE", "");
    if (reference.empty()) {
        GTEST_SKIP() << "TAVELIX_INDEX_REFERENCE names no build to compare with";
    }
    std::vector<fs::path> samples = {fs::path(TAVELIX_SOURCE_DIR) / "examples" / "masth.ind"};
    for (const auto& sample : fs::directory_iterator(fs::path(TAVELIX_SOURCE_DIR) / "fuzz" / "corpus")) {
        samples.push_back(sample.path());
    }
    for (const fs::path& sample : samples) {
        SCOPED_TRACE(sample.filename().string());
        TemporaryFolder tested;
        TemporaryFolder referred;
        fs::copy_file(sample, tested.path / "masth.ind");
        fs::copy_file(sample, referred.path / "masth.ind");
        const ProgramRun tested_run = run_program(tested.path, "");
        const ProgramRun reference_run = run_command(referred.path, "'" + reference + "'");
        EXPECT_EQ(tested_run.status, reference_run.status);
        EXPECT_EQ(file_contents(tested.path / "masth.sor"), file_contents(referred.path / "masth.sor"));
    }
}

}  // namespace
