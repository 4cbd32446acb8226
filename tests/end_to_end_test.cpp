// Runs the built program in fresh temporary folders and compares the console,
// masth.sor and the exit status byte for byte.
//
// TAVELIX_INDEX_LAUNCHER, when set, is put before the program's path (a
// memory checker, or wine for the Windows build), TAVELIX_INDEX_PROGRAM
// replaces the path, and TAVELIX_INDEX_CONSOLE_CRLF=1 expects the console's
// line ends as CR LF, as a Windows console writes them. A case that needs
// what this machine lacks (root, a mount, another user, /dev/full) says why
// and is not run; TAVELIX_NO_SKIPS=1 makes that a failure instead.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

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

bool is_root() { return geteuid() == 0; }

// Whether a row or test that cannot run here fails instead of skipping, as
// in a CI run where every case must run.
bool skips_are_failures() { return environment("TAVELIX_NO_SKIPS", "") == "1"; }

// `reason` as given, a failure of the current test as well when skips are
// failures and `reason` is not empty.
std::string reason_not_to_run(const std::string& what, const std::string& reason) {
    if (!reason.empty() && skips_are_failures()) {
        ADD_FAILURE() << "cannot run: " << what << " (" << reason << ")";
    }
    return reason;
}

// The words that run a command as a user without the right to override
// file permissions: the unprivileged "nobody" when the tests run as root.
std::string as_plain_user() { return is_root() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : ""; }

ProgramRun run_program(const fs::path& folder, const std::string& arguments, const std::string& before = "") {
    return run_in(folder, before + program_command() + " " + arguments);
}

// What a case needs of the machine: a probe that returns why it cannot run
// here, or empty when it can.
using Probe = std::string (*)();

std::string runs_anywhere() { return ""; }

std::string has_dev_full() { return fs::exists("/dev/full") ? "" : "no /dev/full"; }

std::string has_a_file_whose_first_read_fails() {
    return runs_under_wine() || !fs::exists("/proc/self/mem") ? "no file whose first read fails (/proc/self/mem)" : "";
}

std::string shows_symbolic_links() {
    return runs_under_wine() ? "wine shows a symbolic link as the file it points to" : "";
}

std::string has_named_pipes() {
    return runs_under_wine() ? "wine shows a named pipe to a Windows program as no file" : "";
}

std::string takes_process_limits() {
    return runs_under_wine() ? "wine itself needs the stack, the file sizes and the user it was set up with" : "";
}

// Runs the program once as the plain user, the way the plain-user rows do,
// in a folder with no masth.ind: it must start, whatever it then says. A
// user namespace without that user makes setpriv fail (127), and a build
// tree the user cannot reach makes the program fail to start (126).
std::string why_the_plain_user_cannot_run_it() {
    TemporaryFolder folder;
    fs::permissions(folder.path, fs::perms::all);
    const ProgramRun run = run_program(folder.path, "", as_plain_user());
    if (run.status == 126 || run.status == 127 || run.errors.rfind("setpriv:", 0) == 0) {
        std::string said = run.errors.substr(0, run.errors.find('\n'));
        return "the program does not start as a plain user: status " + std::to_string(run.status) +
               (said.empty() ? "" : ", " + said);
    }
    return "";
}

std::string can_run_as_a_plain_user() {
    if (const std::string reason = takes_process_limits(); !reason.empty()) {
        return reason;
    }
    static const std::string reason = why_the_plain_user_cannot_run_it();
    return reason;
}

// What masth.sor must be after a run.
struct Output {
    enum class Is { absent, unchecked, exactly } is;
    std::string bytes;
};

const Output NO_OUTPUT{Output::Is::absent, ""};
const Output OUTPUT_UNCHECKED{Output::Is::unchecked, ""};

Output exactly(const std::string& bytes) { return Output{Output::Is::exactly, bytes}; }

// One run of the program: the folder it finds, how it is started, and all
// it must leave behind.
struct Case {
    const char* name;
    std::optional<std::string> index;         // masth.ind, written first; none: no such file
    void (*prepare)(const fs::path& folder);  // the rest of what the folder holds
    int status;
    std::string console;
    Output output;
    std::string launch = "";  // shell words before the program's
    Probe needs = runs_anywhere;
    std::string arguments = "";
    std::vector<std::string> also_leaves = {};  // names besides masth.ind and masth.sor
    void (*also_check)(const fs::path& folder) = nullptr;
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

std::string numbered_lines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "!entry!" + std::to_string(i) + "\n";
    }
    return lines;
}

std::string numbered_written(int count) {
    std::string written;
    for (int i = 0; i < count; ++i) {
        written += "\\2entry" + std::to_string(i) + "\r\n";
    }
    return written;
}

// The largest entries there are: "!" and 508 backslashes make a record of
// 509 characters, which recasts to 1,020 bytes; its newline is a record of
// its own.
std::string largest_entries(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "!" + std::string(508, '\\') + "\n";
    }
    return lines;
}

std::string largest_written(int count) {
    std::string one = "\\2";
    for (int i = 0; i < 508; ++i) {
        one += "\\1";
    }
    one += "\r\n";
    std::string written;
    for (int i = 0; i < count; ++i) {
        written += one;
    }
    return written;
}

void nothing_more(const fs::path&) {}

void old_output(const fs::path& folder) { write_file(folder / "masth.sor", OLD_OUTPUT); }

// The plain user may add to the folder, or only read it.
void open_to_all(const fs::path& folder) { fs::permissions(folder, fs::perms::all); }

void read_only_for_all(const fs::path& folder) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

const std::string SMALL_STACK = "ulimit -s 64 && ";
const std::string SMALL_FILE_SIZE = "ulimit -f 1 && ";  // in 512-byte blocks, as sh counts them
const std::string PLAIN_USER = as_plain_user();

// Each case is one row; the probes and preparations it points at are above.
const std::vector<Case> CASES = {
    {"small index sorted and recast", SMALL_INDEX, nothing_more, 0, BANNER + counted(9), exactly(SMALL_SORTED)},
    {"arguments are ignored", SMALL_INDEX, nothing_more, 0, BANNER + counted(9), exactly(SMALL_SORTED), "",
     runs_anywhere, "-h --help masth.x /?"},
    {"existing masth.sor is replaced", SMALL_INDEX, old_output, 0, BANNER + counted(9), exactly(SMALL_SORTED)},
    {"empty masth.ind", "", old_output, 0, BANNER + counted(0), exactly("")},
    {"no index entries", "plain\n12\n\n", nothing_more, 0, BANNER + counted(3), exactly("")},
    {"last line without newline, Ctrl-Z ends", "!b!2\n!a!1\x1a!c!3\n", nothing_more, 0, BANNER + counted(2),
     exactly("\\2a1\r\n\\2b2\r\n")},
    {"NUL and high bytes pass through", "!caf\xe9\0!1\n"s, nothing_more, 0, BANNER + counted(1),
     exactly("\\2caf\xe9\0"
             "1\r\n"s)},
    {"1,000 lines: the first 900 count", numbered_lines(1000), nothing_more, 0, BANNER + counted(900),
     exactly(numbered_written(900))},
    {"the largest entries", largest_entries(450), nothing_more, 0, BANNER + counted(900),
     exactly(largest_written(450))},
    {"no masth.ind", std::nullopt, nothing_more, 1, BANNER + MISSING, NO_OUTPUT},
    {"no masth.ind leaves masth.sor alone", std::nullopt, old_output, 1, BANNER + MISSING, exactly(OLD_OUTPUT)},
    {"masth.ind is a folder", std::nullopt, [](const fs::path& folder) { fs::create_directory(folder / "masth.ind"); },
     1, BANNER + MISSING, NO_OUTPUT},
    {"masth.ind and masth.sor are folders", std::nullopt,
     [](const fs::path& folder) {
         fs::create_directory(folder / "masth.ind");
         fs::create_directory(folder / "masth.sor");
     },
     1, BANNER + MISSING, OUTPUT_UNCHECKED},
    // Opens, but reading at its start fails: nothing is mapped there.
    {"masth.ind fails at its first read", std::nullopt,
     [](const fs::path& folder) { fs::create_symlink("/proc/self/mem", folder / "masth.ind"); }, 1, BANNER + MISSING,
     NO_OUTPUT, "", has_a_file_whose_first_read_fails},
    {"masth.sor is a folder", SMALL_INDEX, [](const fs::path& folder) { fs::create_directory(folder / "masth.sor"); },
     1, BANNER + UNCREATABLE, OUTPUT_UNCHECKED},
    {"masth.sor a symbolic link to masth.ind", SMALL_INDEX,
     [](const fs::path& folder) { fs::create_symlink("masth.ind", folder / "masth.sor"); }, 1, BANNER + UNCREATABLE,
     exactly(SMALL_INDEX)},
    {"masth.sor a hard link to masth.ind", SMALL_INDEX,
     [](const fs::path& folder) { fs::create_hard_link(folder / "masth.ind", folder / "masth.sor"); }, 1,
     BANNER + UNCREATABLE, exactly(SMALL_INDEX)},
    {"masth.sor a symbolic link elsewhere",
     SMALL_INDEX,
     [](const fs::path& folder) {
         write_file(folder / "elsewhere.sor", OLD_OUTPUT + OLD_OUTPUT + OLD_OUTPUT + OLD_OUTPUT + OLD_OUTPUT);
         fs::create_symlink("elsewhere.sor", folder / "masth.sor");
     },
     0,
     BANNER + counted(9),
     exactly(SMALL_SORTED),
     "",
     shows_symbolic_links,
     "",
     {"elsewhere.sor"},
     [](const fs::path& folder) { EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "masth.sor"))); }},
    {"masth.sor on a full device, small output", SMALL_INDEX,
     [](const fs::path& folder) { fs::create_symlink("/dev/full", folder / "masth.sor"); }, 1, BANNER + counted(9),
     OUTPUT_UNCHECKED, "", has_dev_full},
    {"masth.sor on a full device, large output", largest_entries(450),
     [](const fs::path& folder) { fs::create_symlink("/dev/full", folder / "masth.sor"); }, 1, BANNER + counted(900),
     OUTPUT_UNCHECKED, "", has_dev_full},
    {"a 64 KiB stack", largest_entries(450), old_output, 0, BANNER + counted(900), exactly(largest_written(450)),
     SMALL_STACK, takes_process_limits},
    {"a file-size limit keeps the old masth.sor", largest_entries(450), old_output, 1, BANNER + counted(900),
     exactly(OLD_OUTPUT), SMALL_FILE_SIZE, takes_process_limits},
    {"a read-only masth.sor is kept", SMALL_INDEX,
     [](const fs::path& folder) {
         write_file(folder / "masth.sor", OLD_OUTPUT);
         fs::permissions(folder / "masth.sor", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         open_to_all(folder);
     },
     1, BANNER + UNCREATABLE, exactly(OLD_OUTPUT), PLAIN_USER, can_run_as_a_plain_user},
    {"a read-only folder takes no new masth.sor", SMALL_INDEX, read_only_for_all, 1, BANNER + UNCREATABLE, NO_OUTPUT,
     PLAIN_USER, can_run_as_a_plain_user},
    {"a read-only folder's masth.sor is written in place", SMALL_INDEX,
     [](const fs::path& folder) {
         write_file(folder / "masth.sor", OLD_OUTPUT);
         fs::permissions(folder / "masth.sor",
                         fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
         read_only_for_all(folder);
     },
     0, BANNER + counted(9), exactly(SMALL_SORTED), PLAIN_USER, can_run_as_a_plain_user},
};

TEST(EndToEnd, RunsAsSpecified) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const std::string skip = reason_not_to_run(c.name, c.needs());
        if (!skip.empty()) {
            std::printf("  not run: %s (%s)\n", c.name, skip.c_str());
            continue;
        }
        TemporaryFolder folder;
        const fs::path index = folder.path / "masth.ind";
        const fs::path output = folder.path / "masth.sor";
        if (c.index) {
            write_file(index, *c.index);
        }
        c.prepare(folder.path);

        const ProgramRun run = run_program(folder.path, c.arguments, c.launch);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.console, on_this_console(c.console));
        EXPECT_EQ(run.errors, "");
        switch (c.output.is) {
            case Output::Is::absent:
                EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
                break;
            case Output::Is::unchecked:
                break;
            case Output::Is::exactly:
                EXPECT_TRUE(fs::is_regular_file(output));
                EXPECT_TRUE(file_contents(output) == c.output.bytes);
                break;
        }
        if (c.index) {
            EXPECT_TRUE(file_contents(index) == *c.index);
        }
        if (c.also_check != nullptr) {
            c.also_check(folder.path);
        }
        // No temporary file is left behind.
        for (const std::string& name : names_in(folder.path)) {
            EXPECT_TRUE(name == "masth.ind" || name == "masth.sor" ||
                        std::find(c.also_leaves.begin(), c.also_leaves.end(), name) != c.also_leaves.end())
                << name;
        }
    }
}

TEST(EndToEnd, SortsTheSampleIndex) {
    const fs::path examples = fs::path(TAVELIX_SOURCE_DIR) / "examples";
    TemporaryFolder folder;
    fs::copy_file(examples / "masth.ind", folder.path / "masth.ind");
    const ProgramRun run = run_program(folder.path, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(file_contents(folder.path / "masth.sor"), file_contents(examples / "masth.sor"));
}

// A small file system of its own, mounted for the test and gone after it.
struct SmallDisk {
    TemporaryFolder mount_point;
    bool mounted = false;

    SmallDisk() {
        const std::string command =
            "mount -t tmpfs -o size=1m,mode=0755 tavelix-test '" + mount_point.path.string() + "' 2>/dev/null";
        mounted = std::system(command.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) {
            const std::string command = "umount '" + mount_point.path.string() + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Fills the disk until `free_bytes` (whole pages) are left.
    void leave_free(std::uintmax_t free_bytes) const {
        struct statvfs disk {};
        ASSERT_EQ(statvfs(mount_point.path.c_str(), &disk), 0);
        const std::uintmax_t available = std::uintmax_t{disk.f_bavail} * disk.f_frsize;
        ASSERT_GE(available, free_bytes);
        write_file(mount_point.path / "filler", std::string(available - free_bytes, 'f'));
    }
};

std::string can_mount() {
    const SmallDisk disk;
    return disk.mounted ? "" : is_root() ? "mounting a small tmpfs failed" : "mounting a small tmpfs needs root";
}

constexpr std::uintmax_t PAGE = 4096;

std::uintmax_t whole_pages(std::size_t bytes) { return (bytes + PAGE - 1) / PAGE * PAGE; }

// masth.sor on a disk that fills up: whether the writes, or only the final
// flush, meet the full disk, the old masth.sor stays as it was.
TEST(EndToEnd, FullDiskKeepsTheOldOutput) {
    if (const std::string skip = reason_not_to_run("a disk that fills up", can_mount()); !skip.empty()) {
        GTEST_SKIP() << skip;
    }
    const std::string large_index = largest_entries(200);
    const std::string large_output = largest_written(200);
    struct DiskCase {
        const char* name;
        const std::string& index;
        int records;
        const std::string& output;
        std::uintmax_t free_bytes;
        bool fits;
    };
    const std::vector<DiskCase> cases = {
        {"no room at all", large_index, 400, large_output, 0, false},
        {"room for one page", large_index, 400, large_output, PAGE, false},
        {"room for all but the last page", large_index, 400, large_output, whole_pages(large_output.size()) - PAGE,
         false},
        {"small output, only the final flush fails", SMALL_INDEX, 9, SMALL_SORTED, 0, false},
        {"just enough room", large_index, 400, large_output, whole_pages(large_output.size()), true},
        {"just enough room, small output", SMALL_INDEX, 9, SMALL_SORTED, PAGE, true},
    };
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk;
        ASSERT_TRUE(disk.mounted);
        const fs::path folder = disk.mount_point.path;
        write_file(folder / "masth.ind", c.index);
        write_file(folder / "masth.sor", OLD_OUTPUT);
        disk.leave_free(c.free_bytes);

        const ProgramRun run = run_program(folder, "");
        EXPECT_EQ(run.status, c.fits ? 0 : 1);
        EXPECT_EQ(run.console, on_this_console(BANNER + counted(c.records)));
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(file_contents(folder / "masth.sor") == (c.fits ? c.output : OLD_OUTPUT));
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"filler", "masth.ind", "masth.sor"}));
    }
}

// Starts the shell command `command` and returns its process id.
pid_t start(const std::string& command) {
    const char* const arguments[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(arguments), environ), 0);
    return child;
}

int wait_for(pid_t child) {
    int wait_status = 0;
    EXPECT_EQ(waitpid(child, &wait_status, 0), child);
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Runs started together in one folder, again and again, while a reader
// keeps reading masth.sor: the reader only ever finds the whole file.
TEST(EndToEnd, RunsAtOnceNeverShowATornFile) {
    TemporaryFolder folder;
    const std::string output = largest_written(450);
    write_file(folder.path / "masth.ind", largest_entries(450));
    write_file(folder.path / "masth.sor", output);

    std::atomic<bool> runs_done{false};
    int reads = 0;
    int torn_reads = 0;
    std::thread reader([&] {
        while (!runs_done) {
            ++reads;
            torn_reads += file_contents(folder.path / "masth.sor") == output ? 0 : 1;
        }
    });
    const std::string command = "cd '" + folder.path.string() + "' && exec " + program_command() + " >/dev/null";
    for (int round = 0; round < 10; ++round) {
        std::vector<pid_t> runs;
        for (int run = 0; run < 3; ++run) {
            runs.push_back(start(command));
        }
        for (const pid_t run : runs) {
            EXPECT_EQ(wait_for(run), 0);
        }
    }
    runs_done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads";
    EXPECT_EQ(names_in(folder.path), (std::vector<std::string>{"masth.ind", "masth.sor"}));
}

// A run that waits for its index (a pipe nobody writes yet) has already
// shown its banner, so that a log tells where it waits.
TEST(EndToEnd, ShowsTheBannerBeforeWaitingForTheIndex) {
    if (const std::string skip = reason_not_to_run("an index that is a named pipe", has_named_pipes()); !skip.empty()) {
        GTEST_SKIP() << skip;
    }
    TemporaryFolder folder;
    const fs::path index = folder.path / "masth.ind";
    ASSERT_EQ(mkfifo(index.c_str(), 0600), 0);
    const fs::path console = folder.path / "console.out";
    const pid_t run = start("cd '" + folder.path.string() + "' && exec " + program_command() + " >'" +
                            console.string() + "' 2>/dev/null");
    std::string shown;
    for (int wait = 0; wait < 500 && shown != on_this_console(BANNER); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        shown = file_contents(console);
    }
    EXPECT_EQ(shown, on_this_console(BANNER));
    // An empty index lets the run end.
    const int writer = open(index.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    close(writer);
    EXPECT_EQ(wait_for(run), 0);
    EXPECT_EQ(file_contents(console), on_this_console(BANNER + counted(0)));
}

}  // namespace
