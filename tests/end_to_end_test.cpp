// Runs the built program in fresh temporary folders and compares the console,
// masth.sor and the exit status byte for byte.
//
// TAVELIX_INDEX_LAUNCHER, when set, is put before the program's path (a
// memory checker, or wine for the Windows build), TAVELIX_INDEX_PROGRAM
// replaces the path, and TAVELIX_INDEX_CONSOLE_CRLF=1 expects the console's
// line ends as CR LF, as a Windows console writes them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The words that run a command as a user without the right to override
// file permissions: the unprivileged "nobody" when the tests run as root.
std::string as_plain_user() { return is_root() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : ""; }

ProgramRun run_program(const fs::path& folder, const std::string& arguments, const std::string& before = "") {
    return run_in(folder, before + program_command() + " " + arguments);
}

enum class Before {
    nothing,
    old_output,
    output_folder,
    output_full_device,
    index_folder,
    index_and_output_folders,
    index_unreadable,  // masth.ind a link to a file whose first read fails
    output_link_to_index,
    output_hard_link_to_index,
    output_link_elsewhere,         // masth.sor a symbolic link to elsewhere.sor, which holds the old output
    read_only_output,              // the old masth.sor, which the user may not write
    read_only_folder,              // a folder the user may not add to, with no masth.sor
    read_only_folder_with_output,  // the same, with an old masth.sor the user may write
};

// How the program is started.
enum class Limit {
    none,
    small_stack,      // a 64 KiB stack
    small_file_size,  // files of at most 512 bytes
    plain_user,       // a user who cannot override file permissions
};

struct Case {
    const char* name;
    std::optional<std::string> index;  // masth.ind; none: no such file
    Before before;
    Limit limit;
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

const std::vector<Case> CASES = {
    {"small index sorted and recast", SMALL_INDEX, Before::nothing, Limit::none, "", 0, BANNER + counted(9),
     SMALL_SORTED},
    {"arguments are ignored", SMALL_INDEX, Before::nothing, Limit::none, "-h --help masth.x /?", 0, BANNER + counted(9),
     SMALL_SORTED},
    {"existing masth.sor is replaced", SMALL_INDEX, Before::old_output, Limit::none, "", 0, BANNER + counted(9),
     SMALL_SORTED},
    {"empty masth.ind", "", Before::old_output, Limit::none, "", 0, BANNER + counted(0), ""},
    {"no index entries", "plain\n12\n\n", Before::nothing, Limit::none, "", 0, BANNER + counted(3), ""},
    {"last line without newline, Ctrl-Z ends", "!b!2\n!a!1\x1a!c!3\n", Before::nothing, Limit::none, "", 0,
     BANNER + counted(2), "\\2a1\r\n\\2b2\r\n"},
    {"NUL and high bytes pass through", "!caf\xe9\0!1\n"s, Before::nothing, Limit::none, "", 0, BANNER + counted(1),
     "\\2caf\xe9\0"
     "1\r\n"s},
    {"1,000 lines: the first 900 count", numbered_lines(1000), Before::nothing, Limit::none, "", 0,
     BANNER + counted(900), numbered_written(900)},
    {"the largest entries", largest_entries(450), Before::nothing, Limit::none, "", 0, BANNER + counted(900),
     largest_written(450)},
    {"no masth.ind", std::nullopt, Before::nothing, Limit::none, "", 1, BANNER + MISSING, std::nullopt},
    {"no masth.ind leaves masth.sor alone", std::nullopt, Before::old_output, Limit::none, "", 1, BANNER + MISSING,
     OLD_OUTPUT},
    {"masth.ind is a folder", std::nullopt, Before::index_folder, Limit::none, "", 1, BANNER + MISSING, std::nullopt},
    {"masth.ind and masth.sor are folders", std::nullopt, Before::index_and_output_folders, Limit::none, "", 1,
     BANNER + MISSING, std::nullopt},
    {"masth.ind fails at its first read", std::nullopt, Before::index_unreadable, Limit::none, "", 1, BANNER + MISSING,
     std::nullopt},
    {"masth.sor is a folder", SMALL_INDEX, Before::output_folder, Limit::none, "", 1, BANNER + UNCREATABLE,
     std::nullopt},
    {"masth.sor a symbolic link to masth.ind", SMALL_INDEX, Before::output_link_to_index, Limit::none, "", 1,
     BANNER + UNCREATABLE, SMALL_INDEX},
    {"masth.sor a hard link to masth.ind", SMALL_INDEX, Before::output_hard_link_to_index, Limit::none, "", 1,
     BANNER + UNCREATABLE, SMALL_INDEX},
    {"masth.sor a symbolic link elsewhere", SMALL_INDEX, Before::output_link_elsewhere, Limit::none, "", 0,
     BANNER + counted(9), SMALL_SORTED},
    {"masth.sor on a full device, small output", SMALL_INDEX, Before::output_full_device, Limit::none, "", 1,
     BANNER + counted(9), std::nullopt},
    {"masth.sor on a full device, large output", largest_entries(450), Before::output_full_device, Limit::none, "", 1,
     BANNER + counted(900), std::nullopt},
    {"a 64 KiB stack", largest_entries(450), Before::old_output, Limit::small_stack, "", 0, BANNER + counted(900),
     largest_written(450)},
    {"a file-size limit keeps the old masth.sor", largest_entries(450), Before::old_output, Limit::small_file_size, "",
     1, BANNER + counted(900), OLD_OUTPUT},
    {"a read-only masth.sor is kept", SMALL_INDEX, Before::read_only_output, Limit::plain_user, "", 1,
     BANNER + UNCREATABLE, OLD_OUTPUT},
    {"a read-only folder takes no new masth.sor", SMALL_INDEX, Before::read_only_folder, Limit::plain_user, "", 1,
     BANNER + UNCREATABLE, std::nullopt},
    {"a read-only folder's masth.sor is written in place", SMALL_INDEX, Before::read_only_folder_with_output,
     Limit::plain_user, "", 0, BANNER + counted(9), SMALL_SORTED},
};

// Why a case cannot run here, or empty when it can.
std::string reason_to_skip(const Case& c) {
    if (c.before == Before::output_full_device && !fs::exists("/dev/full")) {
        return "no /dev/full";
    }
    if (c.before == Before::index_unreadable && (runs_under_wine() || !fs::exists("/proc/self/mem"))) {
        return "no file whose first read fails (/proc/self/mem)";
    }
    if (runs_under_wine() && c.before == Before::output_link_elsewhere) {
        return "wine shows a symbolic link as the file it points to";
    }
    if (runs_under_wine() && c.limit != Limit::none) {
        return "wine itself needs the stack, the file sizes and the user it was set up with";
    }
    if (c.limit == Limit::plain_user && is_root() && !fs::exists("/usr/bin/setpriv")) {
        return "running as root without setpriv";
    }
    return "";
}

void prepare(const Case& c, const fs::path& folder) {
    const fs::path index = folder / "masth.ind";
    const fs::path output = folder / "masth.sor";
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
        case Before::index_and_output_folders:
            fs::create_directory(index);
            fs::create_directory(output);
            break;
        case Before::index_unreadable:
            // Opens, but reading at its start fails: nothing is mapped there.
            fs::create_symlink("/proc/self/mem", index);
            break;
        case Before::output_link_to_index:
            fs::create_symlink("masth.ind", output);
            break;
        case Before::output_hard_link_to_index:
            fs::create_hard_link(index, output);
            break;
        case Before::output_link_elsewhere:
            write_file(folder / "elsewhere.sor", OLD_OUTPUT + OLD_OUTPUT + OLD_OUTPUT + OLD_OUTPUT + OLD_OUTPUT);
            fs::create_symlink("elsewhere.sor", output);
            break;
        case Before::read_only_output:
            write_file(output, OLD_OUTPUT);
            fs::permissions(output, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            break;
        case Before::read_only_folder:
            break;
        case Before::read_only_folder_with_output:
            write_file(output, OLD_OUTPUT);
            fs::permissions(output,
                            fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
            break;
    }
    if (c.limit == Limit::plain_user) {
        const bool read_only = c.before == Before::read_only_folder || c.before == Before::read_only_folder_with_output;
        fs::permissions(folder, read_only ? fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec
                                          : fs::perms::all);
    }
}

std::string launch_words(Limit limit) {
    switch (limit) {
        case Limit::none:
            return "";
        case Limit::small_stack:
            return "ulimit -s 64 && ";
        case Limit::small_file_size:
            return "ulimit -f 1 && ";  // in 512-byte blocks, as sh counts them
        case Limit::plain_user:
            return as_plain_user();
    }
    return "";
}

TEST(EndToEnd, RunsAsSpecified) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const std::string skip = reason_to_skip(c);
        if (!skip.empty()) {
            std::printf("  not run: %s (%s)\n", c.name, skip.c_str());
            continue;
        }
        TemporaryFolder folder;
        prepare(c, folder.path);
        const fs::path index = folder.path / "masth.ind";
        const fs::path output = folder.path / "masth.sor";

        const ProgramRun run = run_program(folder.path, c.arguments, launch_words(c.limit));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.console, on_this_console(c.console));
        EXPECT_EQ(run.errors, "");
        if (c.output) {
            EXPECT_TRUE(fs::is_regular_file(output));
            EXPECT_TRUE(file_contents(output) == *c.output);
        } else if (c.before == Before::nothing || c.before == Before::index_folder ||
                   c.before == Before::index_unreadable || c.before == Before::read_only_folder) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
        }
        if (c.before == Before::output_link_elsewhere) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(output)));
        }
        if (c.index) {
            EXPECT_TRUE(file_contents(index) == *c.index);
        }
        // No temporary file is left behind.
        for (const std::string& name : names_in(folder.path)) {
            EXPECT_TRUE(name == "masth.ind" || name == "masth.sor" || name == "elsewhere.sor") << name;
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

constexpr std::uintmax_t PAGE = 4096;

std::uintmax_t whole_pages(std::size_t bytes) { return (bytes + PAGE - 1) / PAGE * PAGE; }

// masth.sor on a disk that fills up: whether the writes, or only the final
// flush, meet the full disk, the old masth.sor stays as it was.
TEST(EndToEnd, FullDiskKeepsTheOldOutput) {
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
        if (!disk.mounted) {
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        }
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
    if (runs_under_wine()) {
        GTEST_SKIP() << "wine shows a named pipe to a Windows program as no file";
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
