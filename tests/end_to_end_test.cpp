// Runs the built program in fresh temporary folders and compares the console,
// masth.sor and the exit status byte for byte.
//
// TAVELIX_INDEX_LAUNCHER, when set, is put before the program's path (a
// memory checker, or wine for the Windows build), TAVELIX_INDEX_PROGRAM
// replaces the path, and TAVELIX_INDEX_CONSOLE_CRLF=1 expects the console's
// line ends as CR LF, as a Windows console writes them. A case that needs
// what this machine lacks (root, a mount, another user, /dev/full) says why
// and is not run; TAVELIX_NO_SKIPS=1 makes that a failure instead.
//
// end_to_end_test --write-indexes=DIR writes the masth.ind of every row that
// holds an index entry into the folder DIR, which must exist, and exits:
// each distinct index once, as NAME.ind after the first row that has it. The
// benchmark's limit program is checked against the program on them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_models.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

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

// The words that run a command as the user and group `id`, with no other
// group and no right to override file permissions.
std::string as_user(int id) {
    const std::string number = std::to_string(id);
    return "setpriv --reuid=" + number + " --regid=" + number + " --clear-groups ";
}

// The unprivileged "nobody" when the tests run as root, else the user the
// tests run as.
std::string as_plain_user() { return is_root() ? as_user(65534) : ""; }

// A second plain user, who owns nothing that "nobody" owns.
std::string as_second_plain_user() { return as_user(65533); }

// Run as root, the plain-user rows run the program as "nobody". A launcher
// that opens the program itself (valgrind) needs that user to be able to
// read it, which a build tree in a folder that only root may enter (a clone
// in a 0700 home) does not allow: every row then runs a copy of the program
// in a folder that everyone may read. This comes before the table, whose
// rows take the program's path when they are made.
[[maybe_unused]] const bool program_copied_for_the_plain_user = [] {
    const std::string program = environment("TAVELIX_INDEX_PROGRAM", TAVELIX_INDEX_PATH);
    if (!is_root() || environment("TAVELIX_INDEX_LAUNCHER", "").empty() ||
        run_in(fs::temp_directory_path(), as_plain_user() + "test -r '" + program + "'").status == 0) {
        return false;
    }
    static TemporaryFolder readable;
    fs::permissions(readable.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const fs::path copy = readable.path / fs::path(program).filename();
    fs::copy_file(program, copy);
    setenv("TAVELIX_INDEX_PROGRAM", copy.c_str(), 1);
    return true;
}();

ProgramRun run_program(const fs::path& folder, const std::string& arguments, const std::string& before = "") {
    return run_in(folder, before + program_command() + " " + arguments);
}

// What a case needs of the machine: a probe that returns why it cannot run
// here, or empty when it can.
using Probe = std::string (*)();

std::string runs_anywhere() { return ""; }

std::string has_dev_full() {
    if (runs_under_wine()) {
        return "wine shows a link to /dev/full as a device, which the Windows build replaces, never writes";
    }
    return fs::exists("/dev/full") ? "" : "no /dev/full";
}

std::string has_a_file_whose_first_read_fails() {
    return runs_under_wine() || !fs::exists("/proc/self/mem") ? "no file whose first read fails (/proc/self/mem)" : "";
}

std::string shows_symbolic_links() {
    return runs_under_wine() ? "wine shows a symbolic link as the file it points to" : "";
}

// The rows of a named pipe with POSIX signals or a reader: a Windows
// program reads a named pipe masth.ind but is sent no such signals, and
// never writes a named pipe masth.sor; rows of its own show both.
std::string has_named_pipes() {
    return runs_under_wine() ? "a Windows program has no POSIX signals and writes no named pipe masth.sor" : "";
}

std::string takes_process_limits() {
    return runs_under_wine() ? "wine itself needs the stack, the file sizes and the user it was set up with" : "";
}

// Runs the program once as a plain user, the way the plain-user rows do,
// in a folder with no masth.ind: it must start, whatever it then says. A
// user namespace without that user makes setpriv fail (127), and a build
// tree the user cannot reach makes the program fail to start (126).
std::string why_this_user_cannot_run_it(const std::string& as_user_words) {
    TemporaryFolder folder;
    fs::permissions(folder.path, fs::perms::all);
    const ProgramRun run = run_program(folder.path, "", as_user_words);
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
    static const std::string reason = why_this_user_cannot_run_it(as_plain_user());
    return reason;
}

// Whether `command` succeeds in a fresh folder holding an empty file `f`.
bool works_here(const std::string& command) {
    TemporaryFolder folder;
    write_file(folder.path / "f", "");
    return run_in(folder.path, command).status == 0;
}

// Root that can give files to the plain user: in a user namespace that maps
// root alone (`unshare -r`), no file can belong to anyone else.
std::string runs_as_root() {
    if (const std::string reason = takes_process_limits(); !reason.empty()) {
        return reason;
    }
    if (!is_root()) {
        return "not root";
    }
    static const std::string reason =
        works_here("chown 65534:65534 f") ? "" : "root cannot give a file to another user here";
    return reason;
}

std::string can_run_as_two_plain_users() {
    if (const std::string reason = runs_as_root(); !reason.empty()) {
        return reason + " (two plain users need root to switch to them)";
    }
    if (const std::string reason = can_run_as_a_plain_user(); !reason.empty()) {
        return reason;
    }
    static const std::string reason = why_this_user_cannot_run_it(as_second_plain_user());
    return reason;
}

// Root gives masth.sor to a group the plain user is not in, and the plain
// user runs the program.
std::string can_give_a_file_to_a_group_a_plain_user_is_not_in() {
    if (const std::string reason = runs_as_root(); !reason.empty()) {
        return reason + " (only root gives a file to a group it is not in)";
    }
    return can_run_as_a_plain_user();
}

std::string has_access_lists() {
    if (runs_under_wine()) {
        return "wine shows no access lists";
    }
    static const std::string reason = works_here("setfacl -m u:65534:r f && getfacl -cpnE f")
                                          ? ""
                                          : "no setfacl (package acl), or no access lists where the tests run";
    return reason;
}

std::string has_extended_attributes() {
    if (runs_under_wine()) {
        return "wine shows no extended attributes";
    }
    static const std::string reason = works_here("setfattr -n user.probe -v 1 f && getfattr -n user.probe f")
                                          ? ""
                                          : "no setfattr (package attr), or no extended attributes where the tests run";
    return reason;
}

std::string can_bind_mount() {
    if (const std::string reason = runs_as_root(); !reason.empty()) {
        return reason + " (a bind mount needs root)";
    }
    static const std::string reason =
        works_here("touch g && mount --bind f g && umount g") ? "" : "mount --bind of a file failed";
    return reason;
}

std::string can_drop_the_right_to_give_files_away() {
    if (const std::string reason = runs_as_root(); !reason.empty()) {
        return reason;
    }
    static const std::string reason =
        works_here("setpriv --inh-caps=-chown --bounding-set=-chown true") ? "" : "setpriv cannot drop CAP_CHOWN";
    return reason;
}

std::string has_strace() {
    if (runs_under_wine()) {
        return "strace would see wine's reads, not the program's";
    }
    static const std::string reason =
        works_here("strace -qq -o /dev/null true") ? "" : "no strace (package strace), or tracing is not allowed here";
    return reason;
}

// Root that can give files to the plain user, and the plain user, who can
// run the program.
std::string can_give_files_to_a_plain_user() {
    if (const std::string reason = runs_as_root(); !reason.empty()) {
        return reason + " (only root gives files to another user)";
    }
    return can_run_as_a_plain_user();
}

// strace holding the program's calls up for a while, by a timer: a faked
// clock (libfaketime, which reprotest's time variation puts under a build)
// never lets that timer run out.
std::string holds_calls_up() {
    if (const std::string reason = has_strace(); !reason.empty()) {
        return reason;
    }
    return environment("FAKETIME", "").empty() ? "" : "a faked clock (FAKETIME) never ends strace's held-up calls";
}

// strace holding up a run of root's, beside which the plain user changes
// the folder.
std::string can_trace_root_beside_a_plain_user() {
    if (const std::string reason = holds_calls_up(); !reason.empty()) {
        return reason;
    }
    return can_give_files_to_a_plain_user();
}

// Root, which may set a security label, where the file system keeps one.
std::string can_set_security_labels() {
    if (const std::string reason = runs_as_root(); !reason.empty()) {
        return reason + " (a security label needs root)";
    }
    if (const std::string reason = has_extended_attributes(); !reason.empty()) {
        return reason;
    }
    static const std::string reason =
        works_here("setfattr -n security.tavelix -v 1 f && getfattr -n security.tavelix f")
            ? ""
            : "no security.* attribute can be set where the tests run";
    return reason;
}

// Standard streams closed before the program starts reach it closed only
// where nothing launches it: a launcher (valgrind, wine) keeps descriptors
// of its own there.
std::string sees_its_standard_streams_closed() {
    return environment("TAVELIX_INDEX_LAUNCHER", "").empty()
               ? ""
               : "a launcher (valgrind, wine) takes the closed standard descriptors for its own";
}

std::string has_folder_permissions() {
    return runs_under_wine() ? "a Windows program sees no folder permission bits: access lists decide there" : "";
}

// A folder whose names may only be added to (chattr +a), which needs root.
std::string can_make_append_only_folders() {
    if (const std::string reason = runs_as_root(); !reason.empty()) {
        return reason + " (an append-only folder needs root)";
    }
    static const std::string reason =
        works_here("mkdir d && chattr +a d && chattr -a d")
            ? ""
            : "chattr +a on a folder failed (package e2fsprogs, or a file system without it)";
    return reason;
}

// A build that carries extended attributes and access lists over, or one
// of plain POSIX calls, which keeps the mode, the owner and the group only.
std::string keeps_extended_attributes() {
    return TAVELIX_KEEPS_EXTENDED_ATTRIBUTES ? ""
                                             : "built without extended attribute calls, it keeps the mode, the owner "
                                               "and the group only";
}

// The Windows build under wine, with the helper that holds masth.sor open
// as another program would (hold_open.exe, TAVELIX_HOLD_OPEN_PROGRAM).
std::string runs_windows_programs_beside_it() {
    if (!runs_under_wine()) {
        return "a file held open by another program stands in the way of a rename only on Windows";
    }
    return environment("TAVELIX_HOLD_OPEN_PROGRAM", "").empty() ? "TAVELIX_HOLD_OPEN_PROGRAM names no hold_open.exe"
                                                                : "";
}

// What masth.sor must be after a run.
struct Output {
    enum class Is { absent, unchecked, exactly } is;
    std::string bytes;
};

const Output NO_OUTPUT{Output::Is::absent, ""};
const Output OUTPUT_UNCHECKED{Output::Is::unchecked, ""};

Output exactly(const std::string& bytes) { return Output{Output::Is::exactly, bytes}; }

void nothing_more(const fs::path&) {}

// One run of the program: the folder it finds, how it is started, and all
// it must leave behind. The constructor takes what every row says; a row
// names each of the other parts with its setter.
struct Case {
    std::string name;
    std::optional<std::string> index;  // masth.ind, written first; none: no such file
    int status;
    std::string console;
    Output output;
    void (*prepare)(const fs::path& folder) = nothing_more;  // the rest of what the folder holds
    std::string launch;                                      // shell words before the program's
    Probe probe = runs_anywhere;
    std::string arguments;
    std::vector<std::string> other_names;  // names it may leave besides masth.ind and masth.sor
    void (*last_check)(const fs::path& folder) = nullptr;
    std::string errors;           // standard error, exactly
    std::string errors_pattern;   // or, when set, a pattern standard error must match whole
    Probe scope = runs_anywhere;  // why this build or system does not have the case at all

    Case(std::string case_name, std::optional<std::string> index_text, int exit_status, std::string console_text,
         Output output_file)
        : name(std::move(case_name)),
          index(std::move(index_text)),
          status(exit_status),
          console(std::move(console_text)),
          output(std::move(output_file)) {}

    Case& folder(void (*preparation)(const fs::path&)) {
        prepare = preparation;
        return *this;
    }
    Case& launched_by(std::string words) {
        launch = std::move(words);
        return *this;
    }
    Case& needs(Probe what_it_needs) {
        probe = what_it_needs;
        return *this;
    }
    Case& given(std::string words) {
        arguments = std::move(words);
        return *this;
    }
    Case& leaves(std::vector<std::string> names) {
        other_names = std::move(names);
        return *this;
    }
    Case& then(void (*check)(const fs::path&)) {
        last_check = check;
        return *this;
    }
    Case& says(std::string standard_error) {
        errors = std::move(standard_error);
        return *this;
    }
    Case& says_like(std::string pattern) {
        errors_pattern = std::move(pattern);
        return *this;
    }
    Case& only_for(Probe what_it_is_for) {
        scope = what_it_is_for;
        return *this;
    }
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

void old_output(const fs::path& folder) { write_file(folder / "masth.sor", OLD_OUTPUT); }

// The plain user may add to the folder, or only read it.
void open_to_all(const fs::path& folder) { fs::permissions(folder, fs::perms::all); }

void read_only_for_all(const fs::path& folder) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

// What `command` prints, run in `folder`.
std::string shell_output(const fs::path& folder, const std::string& command) { return run_in(folder, command).console; }

void run_here(const fs::path& folder, const std::string& command) {
    EXPECT_EQ(run_in(folder, command).status, 0) << command;
}

// The old masth.sor with the mode `mode` and what `command` sets on it.
void old_output_with(const fs::path& folder, const char* mode, const std::string& command) {
    old_output(folder);
    run_here(folder, std::string("chmod ") + mode + " masth.sor && " + command);
}

// Notes masth.sor's file number in "inode", to tell afterwards whether the
// run replaced the file or wrote it in place.
void note_the_file_number(const fs::path& folder) {
    write_file(folder / "inode", shell_output(folder, "stat -c %i masth.sor"));
}

// The mode, owner and group of masth.sor, as stat shows them.
std::string owner_and_mode(const fs::path& folder) { return shell_output(folder, "stat -c '%a %u %g' masth.sor"); }

// Launch words that run a writer beside the program: it opens the named
// pipe masth.ind, writes one entry, waits until the run's temporary file is
// there (the run now waits for more), then does `then`. The program is
// exec'd, so the shell's $$ is its process id.
std::string beside_a_writer(const std::string& then) {
    return "{ ( exec 7>masth.ind && printf '!b!2\\n' >&7 && i=0 && "
           "while [ $i -lt 500 ] && ! ls | grep -q '[.]tmp$'; do sleep 0.01; i=$((i+1)); done && " +
           then + " ) >/dev/null 2>&1 & } && exec ";
}

std::string killed_by(const char* signal) { return beside_a_writer(std::string("kill -") + signal + " $$"); }

void fifo_index_and_old_output(const fs::path& folder) {
    ASSERT_EQ(mkfifo((folder / "masth.ind").c_str(), 0600), 0);
    old_output(folder);
}

// A reader that comes to the named pipe masth.sor only after the run has
// started, and keeps what it read in `got`.
const std::string LATE_READER =
    "{ ( sleep 0.3 && timeout 5 cat masth.sor >got.part && mv got.part got ) >/dev/null 2>&1 & } && ";

// strace before the program. LeakSanitizer, in a sanitized build, cannot
// run under a tracer.
const std::string TRACED = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -qq ";

// The same, saying nothing of its own at all: not even how it found a path
// that -P names relative to the folder, as openat names it too.
const std::string TRACED_QUIETLY = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -e quiet=all ";

// The read after the first at masth.ind fails: a small index comes whole
// with the first read, and the read that would find its end fails instead.
const std::string SECOND_READ_FAILS =
    TRACED + "-o /dev/null -P \"$PWD/masth.ind\" -e trace=read -e inject=read:error=EIO:when=2 ";

// The lines on standard error that explain a failure.
const std::string READ_ERROR = "tavelix-index: masth.ind: read error: Input/output error\n";
const std::string NO_SPACE = "tavelix-index: masth.sor: No space left on device\n";
const std::string TOO_LARGE = "tavelix-index: masth.sor: File too large\n";
const std::string IN_USE = "tavelix-index: masth.sor is in use by another program\n";
const std::string FOREIGN_LINK =
    "tavelix-index: masth.sor is another user's symbolic link, which this sticky folder does not let the run "
    "replace\n";
const std::string FOREIGN_FILE =
    "tavelix-index: masth.sor is another user's file, which this sticky folder does not let the run replace\n";
const std::string FOREIGN_PIPE =
    "tavelix-index: masth.sor is another user's named pipe, which this sticky folder does not let the run replace\n";
const std::string IS_A_FOLDER = "tavelix-index: masth.sor: Is a directory\n";
const std::string ONE_FILE = "tavelix-index: masth.sor and masth.ind are one file, which a run only reads\n";
const std::string PERMISSION_DENIED = "tavelix-index: masth.sor: Permission denied\n";
const std::string PLANTED_INDEX =
    "tavelix-index: masth.ind is a symbolic link that another user may have planted: it is not read\n";
const std::string PLANTED_FOLDER_ON_THE_WAY =
    "tavelix-index: masth.ind leads through a folder that another user may have planted: it is not read\n";
const std::string PLANTED_HARD_LINK_INDEX =
    "tavelix-index: masth.ind is a file with other names that another user may have planted: it is not read\n";
const std::string INDEX_IS_A_FOLDER = "tavelix-index: masth.ind: Is a directory\n";
const std::string INDEX_DENIED = "tavelix-index: masth.ind: Permission denied\n";
const std::string KEPT_CHANGING = "tavelix-index: masth.sor kept changing while the run looked at it\n";

// Launch words that inject `injection` (as strace's inject= takes it) into
// the program's openat calls that make the temporary file, the first and
// the `count` - 1 after it, and write its openat and rename calls to
// "calls". Which openat makes the temporary file is counted on a run in a
// copy of the folder: every run makes the same calls in the same order up
// to there.
std::string where_the_temporary_file_is_made(const std::string& injection, int count) {
    const std::string traced = TRACED + "-e trace=openat,rename,renameat,renameat2 ";
    return "d=$(mktemp -d) && cp -P masth.* \"$d\" && (cd \"$d\" && " + traced + "-o calls " + program_command() +
           " >/dev/null 2>&1); n=$(grep '^openat' \"$d\"/calls | grep -n -m1 '[.]tmp\"' | cut -d: -f1); "
           "rm -rf \"$d\"; exec env " +
           traced + "-o calls -e inject=openat:" + injection + ":when=$n..$((n+" + std::to_string(count - 1) + ")) ";
}

// Launch words that refuse the first `refusals` creations of the temporary
// file with EINVAL, as a file system of short (8.3) names refuses a long
// name.
std::string with_temporary_names_refused(int refusals) {
    return where_the_temporary_file_is_made("error=EINVAL", refusals);
}

// Launch words that hold up each of the program's opens of `name` for
// 0.8 s, and run `command` beside it 0.3 s into the run: the folder changes
// between the run's look at `name` and its open.
std::string changed_while_opening(const std::string& name, const std::string& command) {
    return "{ ( sleep 0.3 && " + command + " ) >/dev/null 2>&1 & } && " + TRACED_QUIETLY + "-o /dev/null -P '" + name +
           "' -e trace=openat -e inject=openat:delay_enter=800000 ";
}

// Puts one new file after another in the place of masth.sor, from a thread
// of the test until stop_changing, each kept under a name of its own so
// that no two share a number; the launch words hold up each of the
// program's opens of masth.sor for 50 ms, so that every look at it is out
// of date by the open. A thread, not a shell loop: a loop that starts two
// processes a file can be kept from the processor for all of 50 ms on a
// loaded machine of one processor, and a look would then hold.
std::atomic<bool> stop_the_changes{false};
std::thread changes;

void keep_changing(const fs::path& folder) {
    old_output(folder);
    stop_the_changes = false;
    changes = std::thread([folder] {
        // Where the system lets it (root, as CI runs), the thread goes
        // before every ordinary process as soon as it wakes: a processor
        // shared by twenty builds can otherwise leave it waiting longer.
        sched_param first{};
        first.sched_priority = 1;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &first);
        const fs::path step = folder / "t";
        for (unsigned long i = 0; !stop_the_changes; ++i) {
            const fs::path kept = folder / ("f" + std::to_string(i));
            write_file(kept, std::to_string(i) + "\n");
            if (link(kept.c_str(), step.c_str()) == 0) {
                std::rename(step.c_str(), (folder / "masth.sor").c_str());
            }
            // Some fifty changes in each of the program's held-up opens.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

const std::string KEEPS_CHANGING =
    TRACED_QUIETLY + "-o /dev/null -P masth.sor -e trace=openat -e inject=openat:delay_enter=50000 ";

// Stops what keep_changing started; what masth.sor is then is one of its
// files, untouched.
void stop_changing(const fs::path& folder) {
    stop_the_changes = true;
    changes.join();
    EXPECT_TRUE(std::regex_match(file_contents(folder / "masth.sor"), std::regex("[0-9]+\n")));
    for (const std::string& name : names_in(folder)) {
        if (std::regex_match(name, std::regex("f[0-9]+|t"))) {
            fs::remove(folder / name);
        }
    }
}

// What the calls written by strace say of the run's renames.
std::string renames_in(const fs::path& folder) {
    std::string renames;
    const std::string calls = file_contents(folder / "calls");
    for (std::size_t at = calls.find("rename"); at != std::string::npos; at = calls.find("rename", at + 1)) {
        renames += calls.substr(at, calls.find('\n', at) - at) + "\n";
    }
    return renames;
}

// The run's one rename put a file of a short (8.3) name in the place of
// masth.sor.
void renamed_from_a_short_name(const fs::path& folder) {
    const std::regex short_name_renamed("rename\\(\"MS[0-9A-F]{6}[.]TMP\", \"masth[.]sor\"\\) *= 0\n");
    EXPECT_TRUE(std::regex_match(renames_in(folder), short_name_renamed)) << renames_in(folder);
}

// A symbolic link masth.sor that the user `planter` put in the folder,
// which then gets the mode `mode`; it points at "victim", a file of root's
// when `target_exists`, else at nothing.
const std::string VICTIM = "what the planter wants to overwrite\n";

void planted_link(const fs::path& folder, const std::string& mode, bool target_exists, int planter) {
    if (target_exists) {
        write_file(folder / "victim", VICTIM);
        fs::permissions(folder / "victim", fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::create_symlink("victim", folder / "masth.sor");
    const std::string user = std::to_string(planter);
    run_here(folder, "chown -h " + user + ":" + user + " masth.sor && chmod " + mode + " .");
}

// The victim of a planted link is as it was, or still not there.
void victim_untouched(const fs::path& folder, bool target_existed) {
    if (target_existed) {
        EXPECT_EQ(file_contents(folder / "victim"), VICTIM);
        EXPECT_EQ(shell_output(folder, "stat -c '%a %u' victim"), "600 0\n");
    } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "victim")));
    }
}

// The planted link was replaced by a regular file of the runner's (root).
void link_replaced(const fs::path& folder) {
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder / "masth.sor")));
    EXPECT_EQ(shell_output(folder, "stat -c '%u %g' masth.sor"), "0 0\n");
}

// The planted link is there still, untouched.
void link_kept(const fs::path& folder) {
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(folder / "masth.sor")));
    EXPECT_EQ(fs::read_symlink(folder / "masth.sor"), "victim");
}

// Launch words that start hold_open.exe beside the program, holding
// masth.sor open with the sharing `sharing` ("rw" or "r"), and wait until it
// holds it; the row's last check lets it go.
std::string held_open_sharing(const std::string& sharing) {
    return "{ " + environment("TAVELIX_INDEX_LAUNCHER", "") + " '" + environment("TAVELIX_HOLD_OPEN_PROGRAM", "") +
           "' " + sharing +
           " masth.sor >/dev/null 2>&1 & } && i=0 && while [ ! -e held ] && [ $i -lt 600 ]; do sleep 0.05; "
           "i=$((i+1)); done && ";
}

void let_go_of_masth_sor(const fs::path& folder) {
    write_file(folder / "release", "");
    for (int wait = 0; wait < 1000 && fs::exists(folder / "held"); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(folder / "held"));
}

// masth.sor the runner's (root's) own link to `target`, whose last name
// another user (65534) has made a link to `planted`, in a folder open to
// all; with `victim_exists`, that leads to root's "victim". Where the way
// passes a folder other than "shared", it is that user's.
void planted_further_on(const fs::path& folder, const std::string& target, const std::string& planted,
                        bool victim_exists) {
    if (victim_exists) {
        write_file(folder / "victim", VICTIM);
        fs::permissions(folder / "victim", fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path hop = folder / target;
    fs::create_directories(hop.parent_path());
    fs::create_symlink(planted, hop);
    fs::create_symlink(target, folder / "masth.sor");
    run_here(folder,
             "chmod 0777 shared && chown -h 65534:65534 '" + target + "'" +
                 (hop.parent_path() != folder / "shared" ? " && chown 65534:65534 '" + hop.parent_path().string() + "'"
                                                         : std::string()));
}

// masth.ind another user's link to root's index in a folder of root's only,
// in a folder of mode `mode`.
void planted_index(const fs::path& folder, const std::string& mode) {
    fs::create_directory(folder / "secret");
    write_file(folder / "secret" / "index", SMALL_INDEX);
    fs::permissions(folder / "secret", fs::perms::owner_all);
    fs::permissions(folder / "secret" / "index", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("secret/index", folder / "masth.ind");
    run_here(folder, "chown -h 65534:65534 masth.ind && chmod " + mode + " .");
}

void own_link_to_elsewhere(const fs::path& folder) {
    write_file(folder / "elsewhere.sor", OLD_OUTPUT + OLD_OUTPUT);
    fs::create_symlink("elsewhere.sor", folder / "masth.sor");
}

// Launch words that start hold_lock beside the program, holding a read lock
// of `kind` on elsewhere.sor, wait until it holds it, and then, half a
// second into the run, note whether elsewhere.sor is still as it was
// ("unchanged") and let go.
std::string beside_a_lock(const std::string& kind) {
    return std::string("{ '") + TAVELIX_HOLD_LOCK_PATH + "' " + kind +
           " elsewhere.sor >/dev/null 2>&1 & } && i=0 && while [ ! -e locked ] && [ $i -lt 500 ]; do sleep 0.01; "
           "i=$((i+1)); done && cp elsewhere.sor before && { ( sleep 0.5; cmp -s elsewhere.sor before && touch "
           "unchanged; touch release ) >/dev/null 2>&1 & } && ";
}

// While the lock was held, nothing was written; then the whole index was.
void written_after_the_lock(const fs::path& folder) {
    EXPECT_TRUE(fs::exists(folder / "unchanged"));
    EXPECT_EQ(file_contents(folder / "elsewhere.sor"), SMALL_SORTED);
}

// The folder is made a common one again, and the temporary file that it
// kept, which holds the new index, removed.
void remove_what_an_append_only_folder_kept(const fs::path& folder) {
    run_here(folder, "chattr -a .");
    for (const std::string& name : names_in(folder)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            EXPECT_EQ(file_contents(folder / name), SMALL_SORTED);
            fs::remove(folder / name);
        }
    }
}

// The Windows build under wine: what it can tell of a file (its type, its
// names, whether the folder's access list lets anyone remove names) and
// what it cannot (owners, Unix group bits, where a link leads), shown on a
// real disk. Wine shows a Unix file's permission bits to it as an access
// list and turns a list it is given back into bits, losing some.
std::string runs_the_windows_build() {
    return runs_under_wine() ? ""
                             : "the Windows build's own choices: it tells no owners and no group bits, where POSIX "
                               "builds do";
}

// Root that can give files to another user beside the Windows program,
// which wine runs as the user the tests run as.
std::string gives_files_away_beside_wine() {
    if (!is_root()) {
        return "not root (only root gives files to another user)";
    }
    static const std::string reason =
        works_here("chown 65534:65534 f") ? "" : "root cannot give a file to another user here";
    return reason;
}

// A Windows program's exit code reaches the shell through wine as its low
// byte: STATUS_CONTROL_C_EXIT, the status of a run ended by Ctrl-C, as 58.
constexpr int ENDED_BY_CTRL_C = 0xC000013A & 0xFF;

// The old masth.sor with the mode `mode`, given to `owner` unless that is
// root, its inode noted in "inode".
void old_output_of(const fs::path& folder, const char* mode, int owner) {
    old_output_with(
        folder, mode,
        owner == 0 ? "true" : "chown " + std::to_string(owner) + ":" + std::to_string(owner) + " masth.sor");
    run_here(folder, "stat -c %i masth.sor > inode");
}

// What owner_and_mode shows of a file of mode `mode` that the runner made:
// the tests run the program as themselves unless a row says otherwise, and
// root or a plain user may run them.
std::string made_by_the_runner(const char* mode) {
    return std::string(mode) + " " + std::to_string(geteuid()) + " " + std::to_string(getegid()) + "\n";
}

// masth.sor is a new file of the runner's defaults (umask 022).
void replaced_with_defaults(const fs::path& folder) {
    EXPECT_EQ(owner_and_mode(folder), made_by_the_runner("644"));
    EXPECT_NE(shell_output(folder, "stat -c %i masth.sor"), file_contents(folder / "inode"));
}

// The old masth.sor is the runner's 0600 "other.sor" under a second name,
// in a folder of mode `mode`.
void hard_link_in(const fs::path& folder, const char* mode) {
    write_file(folder / "other.sor", OLD_OUTPUT);
    run_here(folder, std::string("chmod 600 other.sor && ln other.sor masth.sor && chmod ") + mode + " .");
}

// The other name kept its file whole, and masth.sor is a new file of the
// runner's defaults (umask 022).
void other_name_untouched(const fs::path& folder) {
    EXPECT_EQ(file_contents(folder / "other.sor"), OLD_OUTPUT);
    const std::string runner = std::to_string(geteuid());
    EXPECT_EQ(shell_output(folder, "stat -c '%a %u %h' other.sor"), "600 " + runner + " 1\n");
    EXPECT_EQ(shell_output(folder, "stat -c '%a %u %h' masth.sor"), "644 " + runner + " 1\n");
}

// Launch words that have masth.sor held open by hold_open.exe, sharing
// writing, so that the run's rename is refused and it copies the new index
// in place, and locked by hold_lock with a read lock of `kind`; two seconds
// in, longer than the run tries the rename, they note whether masth.sor is
// as it was ("unchanged") and let both go (each takes "release" away when
// it sees it).
std::string held_open_and_locked(const std::string& kind) {
    return held_open_sharing("rw") + "{ '" + TAVELIX_HOLD_LOCK_PATH + "' " + kind +
           " masth.sor >/dev/null 2>&1 & } && i=0 && while [ ! -e locked ] && [ $i -lt 500 ]; do sleep 0.01; "
           "i=$((i+1)); done && cp masth.sor copy && { ( sleep 2; cmp -s masth.sor copy && touch unchanged; i=0; "
           "while { [ -e locked ] || [ -e held ]; } && [ $i -lt 500 ]; do touch release; sleep 0.02; i=$((i+1)); "
           "done; rm -f release ) >/dev/null 2>&1 & } && ";
}

// Nothing was written while masth.sor was locked, and both helpers have let
// go and ended.
void copied_after_the_lock(const fs::path& folder) {
    for (int wait = 0; wait < 1000 &&
                       (fs::exists(folder / "held") || fs::exists(folder / "locked") || fs::exists(folder / "release"));
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(folder / "unchanged"));
}

// Launch words for a writer of the named pipe masth.ind that sends Ctrl-C
// to the Windows program (wine passes SIGINT on as a console event) once
// the run's temporary file is there, and keeps the pipe open a while more,
// so that the run is still waiting for its index when the event comes. It
// writes nothing: under wine a look at a named pipe opens it, and a write
// while only that look had it open would end the writer.
std::string interrupted_while_waiting_for_the_index() {
    return "{ ( exec 7>masth.ind && i=0 && while [ $i -lt 500 ] && ! ls | grep -q '[.]tmp$'; do sleep 0.01; "
           "i=$((i+1)); done && kill -INT $$ && sleep 5 ) >/dev/null 2>&1 & } && exec ";
}

// Launch words that send Ctrl-C to the Windows program (wine passes SIGINT
// on as a console event) once its temporary file holds all `bytes` of the
// new index and the run is putting it in place.
std::string interrupted_once_written(std::size_t bytes) {
    return "{ ( i=0; while [ $i -lt 500 ] && [ \"$(cat masth.sor.*.tmp 2>/dev/null | wc -c | tr -d ' ')\" != " +
           std::to_string(bytes) +
           " ]; do sleep 0.01; i=$((i+1)); done; sleep 0.3; kill -INT $$ ) >/dev/null 2>&1 & "
           "} && exec ";
}

const std::string SMALL_STACK = "ulimit -s 64 && ";
const std::string SMALL_FILE_SIZE = "ulimit -f 1 && ";  // in 512-byte blocks, as sh counts them
const std::string PLAIN_USER = as_plain_user();

// Each case is one row; the probes and preparations it points at are above.
const std::vector<Case> CASES = {
    Case("small index sorted and recast", SMALL_INDEX, 0, BANNER + counted(9), exactly(SMALL_SORTED)),
    Case("arguments are ignored", SMALL_INDEX, 0, BANNER + counted(9), exactly(SMALL_SORTED))
        .given("-h --help masth.x /?"),
    Case("existing masth.sor is replaced", SMALL_INDEX, 0, BANNER + counted(9), exactly(SMALL_SORTED))
        .folder(old_output),
    Case("empty masth.ind", "", 0, BANNER + counted(0), exactly("")).folder(old_output),
    Case("no index entries", "plain\n12\n\n", 0, BANNER + counted(3), exactly("")),
    Case("last line without newline, Ctrl-Z ends", "!b!2\n!a!1\x1a!c!3\n", 0, BANNER + counted(2),
         exactly("\\2a1\r\n\\2b2\r\n")),
    Case("NUL and high bytes pass through", "!caf\xe9\0!1\n"s, 0, BANNER + counted(1),
         exactly("\\2caf\xe9\0"
                 "1\r\n"s)),
    Case("1,000 lines: the first 900 count", numbered_entries(1000), 0, BANNER + counted(900),
         exactly(numbered_recast(900))),
    Case("the largest entries", largest_entries(450), 0, BANNER + counted(900), exactly(largest_recast(450))),
    Case("no masth.ind", std::nullopt, 1, BANNER + MISSING, NO_OUTPUT),
    Case("no masth.ind leaves masth.sor alone", std::nullopt, 1, BANNER + MISSING, exactly(OLD_OUTPUT))
        .folder(old_output),
    Case("masth.ind is a folder", std::nullopt, 1, BANNER + MISSING, NO_OUTPUT)
        .folder([](const fs::path& folder) { fs::create_directory(folder / "masth.ind"); })
        .says(INDEX_IS_A_FOLDER),
    Case("masth.ind and masth.sor are folders", std::nullopt, 1, BANNER + MISSING, OUTPUT_UNCHECKED)
        .folder([](const fs::path& folder) {
            fs::create_directory(folder / "masth.ind");
            fs::create_directory(folder / "masth.sor");
        })
        .says(INDEX_IS_A_FOLDER),
    // No one but root may read it: neither the plain user that root runs
    // the row as, nor a plain user who runs the tests and owns it.
    Case("an unreadable masth.ind names the reason", std::nullopt, 1, BANNER + MISSING, NO_OUTPUT)
        .folder([](const fs::path& folder) {
            write_file(folder / "masth.ind", SMALL_INDEX);
            fs::permissions(folder / "masth.ind", fs::perms::owner_write);
            open_to_all(folder);
        })
        .launched_by(PLAIN_USER)
        .needs(can_run_as_a_plain_user)
        .says(INDEX_DENIED),
    // Opens, but reading at its start fails: nothing is mapped there.
    Case("masth.ind fails at its first read", std::nullopt, 1, BANNER + MISSING, NO_OUTPUT)
        .folder([](const fs::path& folder) { fs::create_symlink("/proc/self/mem", folder / "masth.ind"); })
        .needs(has_a_file_whose_first_read_fails)
        .says(READ_ERROR),
    Case("masth.sor is a folder", SMALL_INDEX, 1, BANNER + UNCREATABLE, OUTPUT_UNCHECKED)
        .folder([](const fs::path& folder) { fs::create_directory(folder / "masth.sor"); })
        .says(IS_A_FOLDER),
    Case("masth.sor a symbolic link to masth.ind", SMALL_INDEX, 1, BANNER + UNCREATABLE, exactly(SMALL_INDEX))
        .folder([](const fs::path& folder) { fs::create_symlink("masth.ind", folder / "masth.sor"); })
        .says(ONE_FILE),
    // Where the system tells that only the folder's owner may write it: on
    // Windows, which does not, a file with other names is not read at all.
    Case("masth.sor a hard link to masth.ind", SMALL_INDEX, 1, BANNER + UNCREATABLE, exactly(SMALL_INDEX))
        .folder([](const fs::path& folder) { fs::create_hard_link(folder / "masth.ind", folder / "masth.sor"); })
        .needs(has_folder_permissions)
        .says(ONE_FILE),
    Case("masth.sor a symbolic link elsewhere", SMALL_INDEX, 0, BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            write_file(folder / "elsewhere.sor", OLD_OUTPUT + OLD_OUTPUT + OLD_OUTPUT + OLD_OUTPUT + OLD_OUTPUT);
            fs::create_symlink("elsewhere.sor", folder / "masth.sor");
        })
        .needs(shows_symbolic_links)
        .leaves({"elsewhere.sor"})
        .then([](const fs::path& folder) { EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "masth.sor"))); }),
    Case("masth.sor on a full device, small output", SMALL_INDEX, 1, BANNER + counted(9), OUTPUT_UNCHECKED)
        .folder([](const fs::path& folder) { fs::create_symlink("/dev/full", folder / "masth.sor"); })
        .needs(has_dev_full)
        .says(NO_SPACE),
    Case("masth.sor on a full device, large output", largest_entries(450), 1, BANNER + counted(900), OUTPUT_UNCHECKED)
        .folder([](const fs::path& folder) { fs::create_symlink("/dev/full", folder / "masth.sor"); })
        .needs(has_dev_full)
        .says(NO_SPACE),
    Case("a 64 KiB stack", largest_entries(450), 0, BANNER + counted(900), exactly(largest_recast(450)))
        .folder(old_output)
        .launched_by(SMALL_STACK)
        .needs(takes_process_limits),
    Case("a file-size limit keeps the old masth.sor", largest_entries(450), 1, BANNER + counted(900),
         exactly(OLD_OUTPUT))
        .folder(old_output)
        .launched_by(SMALL_FILE_SIZE)
        .needs(takes_process_limits)
        .says(TOO_LARGE),
    Case("a read-only masth.sor is kept", SMALL_INDEX, 1, BANNER + UNCREATABLE, exactly(OLD_OUTPUT))
        .folder([](const fs::path& folder) {
            write_file(folder / "masth.sor", OLD_OUTPUT);
            fs::permissions(folder / "masth.sor",
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            open_to_all(folder);
        })
        .launched_by(PLAIN_USER)
        .needs(can_run_as_a_plain_user)
        .says(PERMISSION_DENIED),
    Case("a read-only folder takes no new masth.sor", SMALL_INDEX, 1, BANNER + UNCREATABLE, NO_OUTPUT)
        .folder(read_only_for_all)
        .launched_by(PLAIN_USER)
        .needs(can_run_as_a_plain_user)
        .says(PERMISSION_DENIED),
    Case("a read-only folder's masth.sor is written in place", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            write_file(folder / "masth.sor", OLD_OUTPUT);
            fs::permissions(folder / "masth.sor",
                            fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
            read_only_for_all(folder);
        })
        .launched_by(PLAIN_USER)
        .needs(can_run_as_a_plain_user),
    // A device is written as it is and never cut; the link stays.
    Case("masth.sor a symbolic link to /dev/null", SMALL_INDEX, 0, BANNER + counted(9), OUTPUT_UNCHECKED)
        .folder([](const fs::path& folder) { fs::create_symlink("/dev/null", folder / "masth.sor"); })
        .needs(shows_symbolic_links)
        .then([](const fs::path& folder) { EXPECT_EQ(fs::read_symlink(folder / "masth.sor"), "/dev/null"); }),
    Case("a read error after some records keeps the old masth.sor", SMALL_INDEX, 1, BANNER + counted(9),
         exactly(OLD_OUTPUT))
        .folder(old_output)
        .launched_by(SECOND_READ_FAILS)
        .needs(has_strace)
        .says(READ_ERROR),
    // What the user set on masth.sor is carried over to the new one, or, where
    // it cannot be, masth.sor is written in place rather than stripped.
    Case("the access list and its mask are kept", SMALL_INDEX, 0, BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { old_output_with(folder, "640", "setfacl -m u:65534:rw,m::r masth.sor"); })
        .needs(has_access_lists)
        .only_for(keeps_extended_attributes)
        .then([](const fs::path& folder) {
            EXPECT_EQ(shell_output(folder, "getfacl -cpnE masth.sor"),
                      "user::rw-\nuser:65534:rw-\ngroup::r--\nmask::r--\nother::---\n\n");
            EXPECT_EQ(owner_and_mode(folder).substr(0, 4), "640 ");
        }),
    Case("a folder's default access list does not land on masth.sor", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { old_output_with(folder, "640", "setfacl -d -m u:65534:rwx ."); })
        .needs(has_access_lists)
        .only_for(keeps_extended_attributes)
        .then([](const fs::path& folder) {
            EXPECT_EQ(shell_output(folder, "getfacl -cpnE masth.sor"), "user::rw-\ngroup::r--\nother::---\n\n");
        }),
    Case("a security label is the system's to give, never carried over", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            old_output_with(folder, "644", "setfattr -n security.tavelix -v kept masth.sor");
        })
        .needs(can_set_security_labels)
        .only_for(keeps_extended_attributes)
        .then([](const fs::path& folder) {
            EXPECT_EQ(shell_output(folder, "getfattr --only-values -n security.tavelix masth.sor 2>/dev/null"), "");
        }),
    Case("an extended attribute is kept", SMALL_INDEX, 0, BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            old_output_with(folder, "644", "setfattr -n user.tavelix -v kept masth.sor");
        })
        .needs(has_extended_attributes)
        .only_for(keeps_extended_attributes)
        .then([](const fs::path& folder) {
            EXPECT_EQ(shell_output(folder, "getfattr --only-values -n user.tavelix masth.sor"), "kept");
        }),
    Case("the group is kept", SMALL_INDEX, 0, BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { old_output_with(folder, "664", "chgrp 65534 masth.sor"); })
        .needs(runs_as_root)
        .then([](const fs::path& folder) { EXPECT_EQ(owner_and_mode(folder), "664 0 65534\n"); }),
    Case("root in a user's folder keeps the user's masth.sor, set-id bits and all", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            old_output_with(folder, "6755", "chown 65534:65534 . masth.sor && chmod 6755 masth.sor");
        })
        .needs(runs_as_root)
        .then([](const fs::path& folder) { EXPECT_EQ(owner_and_mode(folder), "6755 65534 65534\n"); }),
    Case("root without the right to give files away writes in place", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { old_output_with(folder, "644", "chown 65534:65534 masth.sor"); })
        .launched_by("setpriv --inh-caps=-chown --bounding-set=-chown ")
        .needs(can_drop_the_right_to_give_files_away)
        .then([](const fs::path& folder) { EXPECT_EQ(owner_and_mode(folder), "644 65534 65534\n"); }),
    Case("a group the user is not in is kept by writing in place", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            old_output_with(folder, "664", "chown 65534:0 masth.sor");
            open_to_all(folder);
        })
        .launched_by(PLAIN_USER)
        .needs(can_give_a_file_to_a_group_a_plain_user_is_not_in)
        .then([](const fs::path& folder) { EXPECT_EQ(owner_and_mode(folder), "664 65534 0\n"); }),
    // A set-group-id bit that the user may not set on a new file (a group it
    // is not in, which a set-group-id folder gives) keeps the old file: it is
    // written in place, not replaced without the bit.
    Case("a set-group-id bit for a group the user is not in has masth.sor written in place", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            old_output_with(folder, "2664", "chown 65534:0 . masth.sor && chmod 2777 . && chmod 2664 masth.sor");
            note_the_file_number(folder);
        })
        .launched_by(PLAIN_USER)
        .needs(can_give_a_file_to_a_group_a_plain_user_is_not_in)
        .leaves({"inode"})
        .then([](const fs::path& folder) {
            EXPECT_EQ(shell_output(folder, "stat -c %i masth.sor"), file_contents(folder / "inode"));
        }),
    // Another user's file in a folder others may write lends the new index
    // nothing; where the sticky bit keeps it, the run writes nothing into it.
    Case("another user's masth.sor in a sticky folder stops a plain user", SMALL_INDEX, 1, BANNER + UNCREATABLE,
         exactly(OLD_OUTPUT))
        .folder([](const fs::path& folder) {
            old_output_with(folder, "666", "chown 65534:65534 masth.sor && chmod 1777 .");
        })
        .launched_by(as_second_plain_user())
        .needs(can_run_as_two_plain_users)
        .says(FOREIGN_FILE)
        .then([](const fs::path& folder) { EXPECT_EQ(owner_and_mode(folder), "666 65534 65534\n"); }),
    Case("another user's masth.sor in a folder open to all gives that user nothing", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            old_output_with(folder, "666", "chown 65534:65534 masth.sor && chmod 0777 .");
        })
        .launched_by("umask 022 && ")
        .needs(runs_as_root)
        .then([](const fs::path& folder) { EXPECT_EQ(owner_and_mode(folder), made_by_the_runner("644")); }),
    // A reader that opened the temporary file while others may open it
    // would keep reading it, whatever permissions it gets later: it is the
    // user's alone until it has the old file's settings.
    Case("the temporary file is the user's alone until it has the old file's settings", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { old_output_with(folder, "600", "true"); })
        .launched_by(TRACED + "-o calls -e trace=openat ")
        .needs(has_strace)
        .leaves({"calls"})
        .then([](const fs::path& folder) {
            const std::regex made_for_its_owner(
                "openat\\(AT_FDCWD, \"masth[.]sor[.][0-9]+-[0-9a-f]{16}[.]tmp\", O_WRONLY[|]O_CREAT[|]O_EXCL[^,]*, "
                "0600\\) = [0-9]+");
            EXPECT_TRUE(std::regex_search(file_contents(folder / "calls"), made_for_its_owner))
                << file_contents(folder / "calls");
            EXPECT_EQ(owner_and_mode(folder).substr(0, 4), "600 ");
        }),
    // A file mounted over masth.sor (a container's bind mount) cannot be
    // renamed over: its source gets the new index.
    Case("a bind-mounted masth.sor is written in place", SMALL_INDEX, 0, BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            write_file(folder / "elsewhere.sor", OLD_OUTPUT + OLD_OUTPUT);
            write_file(folder / "masth.sor", "");
            run_here(folder, "mount --bind elsewhere.sor masth.sor");
        })
        .needs(can_bind_mount)
        .leaves({"elsewhere.sor"})
        .then([](const fs::path& folder) {
            run_here(folder, "umount masth.sor");
            EXPECT_EQ(file_contents(folder / "elsewhere.sor"), SMALL_SORTED);
        }),
    // A named pipe masth.sor: the run waits for its reader, as any writer.
    Case("a named pipe masth.sor with a late reader", SMALL_INDEX, 0, BANNER + counted(9), OUTPUT_UNCHECKED)
        .folder([](const fs::path& folder) { ASSERT_EQ(mkfifo((folder / "masth.sor").c_str(), 0600), 0); })
        .launched_by(LATE_READER)
        .needs(has_named_pipes)
        .leaves({"got"})
        .then([](const fs::path& folder) {
            for (int wait = 0; wait < 600 && !fs::exists(folder / "got"); ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(file_contents(folder / "got"), SMALL_SORTED);
        }),
    // A signal while the run waits for more of its index: the run ends by
    // that signal, as the shell expects, and leaves no temporary file.
    Case("SIGINT while waiting for the index", std::nullopt, 130, BANNER, exactly(OLD_OUTPUT))
        .folder(fifo_index_and_old_output)
        .launched_by(killed_by("INT"))
        .needs(has_named_pipes),
    Case("SIGTERM while waiting for the index", std::nullopt, 143, BANNER, exactly(OLD_OUTPUT))
        .folder(fifo_index_and_old_output)
        .launched_by(killed_by("TERM"))
        .needs(has_named_pipes),
    Case("SIGHUP while waiting for the index", std::nullopt, 129, BANNER, exactly(OLD_OUTPUT))
        .folder(fifo_index_and_old_output)
        .launched_by(killed_by("HUP"))
        .needs(has_named_pipes),
    Case("SIGQUIT while waiting for the index", std::nullopt, 131, BANNER, exactly(OLD_OUTPUT))
        .folder(fifo_index_and_old_output)
        .launched_by(killed_by("QUIT"))
        .needs(has_named_pipes),
    Case("SIGPIPE while waiting for the index", std::nullopt, 141, BANNER, exactly(OLD_OUTPUT))
        .folder(fifo_index_and_old_output)
        .launched_by(killed_by("PIPE"))
        .needs(has_named_pipes),
    // Every signal whose default action ends the process removes the
    // temporary file first; one that dumps a core still does.
    Case("SIGUSR1 while waiting for the index", std::nullopt, 138, BANNER, exactly(OLD_OUTPUT))
        .folder(fifo_index_and_old_output)
        .launched_by(killed_by("USR1"))
        .needs(has_named_pipes),
    Case("SIGALRM while waiting for the index", std::nullopt, 142, BANNER, exactly(OLD_OUTPUT))
        .folder(fifo_index_and_old_output)
        .launched_by(killed_by("ALRM"))
        .needs(has_named_pipes),
    Case("SIGABRT while waiting for the index", std::nullopt, 134, BANNER, exactly(OLD_OUTPUT))
        .folder(fifo_index_and_old_output)
        .launched_by("ulimit -c 0 && " + killed_by("ABRT"))
        .needs(has_named_pipes),
    Case("SIGXCPU while waiting for the index", std::nullopt, 152, BANNER, exactly(OLD_OUTPUT))
        .folder(fifo_index_and_old_output)
        .launched_by("ulimit -c 0 && " + killed_by("XCPU"))
        .needs(has_named_pipes),
    Case("a real-time signal while waiting for the index", std::nullopt, 128 + 34, BANNER, exactly(OLD_OUTPUT))
        .folder(fifo_index_and_old_output)
        .launched_by(killed_by("34"))
        .needs(has_named_pipes),
    // A signal ignored when the run starts (nohup) stays ignored.
    Case("an ignored SIGHUP stays ignored", std::nullopt, 0, BANNER + counted(2), exactly("\\2a1\r\n\\2b2\r\n"))
        .folder(fifo_index_and_old_output)
        .launched_by("trap '' HUP && " + beside_a_writer("kill -HUP $$ && sleep 0.1 && printf '!a!1\\n' >&7"))
        .needs(has_named_pipes),
    // Console messages go out before masth.sor is replaced, so that a run
    // cannot end by a closed pipe after its commit.
    Case("the count is written before masth.sor is replaced", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder(old_output)
        .launched_by(TRACED + "-o calls -e trace=write,rename,renameat,renameat2 ")
        .needs(has_strace)
        .leaves({"calls"})
        .then([](const fs::path& folder) {
            const std::string calls = file_contents(folder / "calls");
            const std::size_t count_at = calls.find("index records were read");
            ASSERT_NE(count_at, std::string::npos) << calls;
            EXPECT_LT(count_at, calls.find("rename(")) << calls;
        }),
    // Another user's link, in a folder others may write, is replaced as a
    // file would be: its target is never opened, nor made.
    Case("another user's link to a file in a 0777 folder is replaced", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { planted_link(folder, "0777", true, 65534); })
        .needs(runs_as_root)
        .leaves({"victim"})
        .then([](const fs::path& folder) {
            victim_untouched(folder, true);
            link_replaced(folder);
        }),
    Case("another user's link to nothing in a 0777 folder is replaced", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { planted_link(folder, "0777", false, 65534); })
        .needs(runs_as_root)
        .then([](const fs::path& folder) {
            victim_untouched(folder, false);
            link_replaced(folder);
        }),
    Case("another user's link to a file in a 1777 folder is replaced by root", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { planted_link(folder, "1777", true, 65534); })
        .needs(runs_as_root)
        .leaves({"victim"})
        .then([](const fs::path& folder) {
            victim_untouched(folder, true);
            link_replaced(folder);
        }),
    Case("another user's link to nothing in a 1777 folder is replaced by root", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { planted_link(folder, "1777", false, 65534); })
        .needs(runs_as_root)
        .then([](const fs::path& folder) {
            victim_untouched(folder, false);
            link_replaced(folder);
        }),
    // The sticky bit lets a plain user replace no other user's link: the
    // run opens nothing and says why.
    Case("another user's link to a file in a 1777 folder stops a plain user", SMALL_INDEX, 1, BANNER + UNCREATABLE,
         OUTPUT_UNCHECKED)
        .folder([](const fs::path& folder) { planted_link(folder, "1777", true, 65533); })
        .launched_by(as_plain_user())
        .needs(can_run_as_two_plain_users)
        .says(FOREIGN_LINK)
        .leaves({"victim"})
        .then([](const fs::path& folder) {
            victim_untouched(folder, true);
            link_kept(folder);
        }),
    Case("another user's link to nothing in a 1777 folder stops a plain user", SMALL_INDEX, 1, BANNER + UNCREATABLE,
         OUTPUT_UNCHECKED)
        .folder([](const fs::path& folder) { planted_link(folder, "1777", false, 65533); })
        .launched_by(as_plain_user())
        .needs(can_run_as_two_plain_users)
        .says(FOREIGN_LINK)
        .then([](const fs::path& folder) {
            victim_untouched(folder, false);
            link_kept(folder);
        }),
    // The user's own link is followed, wherever it is.
    Case("a plain user's own link in a 1777 folder is written through", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            write_file(folder / "elsewhere.sor", OLD_OUTPUT + OLD_OUTPUT);
            fs::create_symlink("elsewhere.sor", folder / "masth.sor");
            run_here(folder, "chown 65534:65534 elsewhere.sor && chown -h 65534:65534 masth.sor && chmod 1777 .");
        })
        .launched_by(PLAIN_USER)
        .needs(can_give_files_to_a_plain_user)
        .leaves({"elsewhere.sor"})
        .then([](const fs::path& folder) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "masth.sor")));
            EXPECT_EQ(file_contents(folder / "elsewhere.sor"), SMALL_SORTED);
        }),
    // Whoever may write the folder may have made masth.sor a name of any
    // file: that file is never written.
    Case("a hard link in a folder others may write is replaced", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            write_file(folder / "other.sor", OLD_OUTPUT);
            fs::create_hard_link(folder / "other.sor", folder / "masth.sor");
            open_to_all(folder);
        })
        .needs(has_folder_permissions)
        .leaves({"other.sor"})
        .then([](const fs::path& folder) {
            EXPECT_EQ(file_contents(folder / "other.sor"), OLD_OUTPUT);
            EXPECT_EQ(fs::hard_link_count(folder / "masth.sor"), 1u);
        }),
    Case("a hard link in a group-writable folder gets the runner's defaults, not the other file's", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            write_file(folder / "other.sor", OLD_OUTPUT);
            run_here(folder,
                     "chown 65534:65534 other.sor && chmod 0640 other.sor && ln other.sor masth.sor && "
                     "chmod 0775 .");
        })
        .launched_by("umask 022 && ")
        .needs(runs_as_root)
        .leaves({"other.sor"})
        .then([](const fs::path& folder) {
            EXPECT_EQ(file_contents(folder / "other.sor"), OLD_OUTPUT);
            EXPECT_EQ(shell_output(folder, "stat -c '%a %u %g %h' other.sor"), "640 65534 65534 1\n");
            EXPECT_EQ(owner_and_mode(folder), made_by_the_runner("644"));
        }),
    // The kernel's rule for links in sticky folders, in every folder others
    // may write: the folder owner's link is followed, another user's is not.
    Case("the folder owner's link in a 0777 folder is followed", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            write_file(folder / "elsewhere.sor", OLD_OUTPUT + OLD_OUTPUT);
            fs::create_symlink("elsewhere.sor", folder / "masth.sor");
            run_here(folder, "chown 65534:65534 . elsewhere.sor && chown -h 65534:65534 masth.sor && chmod 0777 .");
        })
        .needs(runs_as_root)
        .leaves({"elsewhere.sor"})
        .then([](const fs::path& folder) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "masth.sor")));
            EXPECT_EQ(file_contents(folder / "elsewhere.sor"), SMALL_SORTED);
        }),
    Case("a sticky folder's owner replaces another user's link", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            planted_link(folder, "1777", true, 65533);
            run_here(folder, "chown 65534:65534 .");
        })
        .launched_by(PLAIN_USER)
        .needs(can_run_as_two_plain_users)
        .leaves({"victim"})
        .then([](const fs::path& folder) {
            victim_untouched(folder, true);
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder / "masth.sor")));
            EXPECT_EQ(shell_output(folder, "stat -c '%u' masth.sor"), "65534\n");
        }),
    // The rule holds at every step of a link's way: a link planted further
    // on, or a folder another user owns in a shared folder, has the user's
    // own link replaced, and what it pointed to is never opened, nor made.
    Case("a second hop planted in a shared folder has the user's own link replaced", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { planted_further_on(folder, "shared/m.sor", "../victim", true); })
        .needs(runs_as_root)
        .leaves({"victim", "shared"})
        .then([](const fs::path& folder) {
            victim_untouched(folder, true);
            link_replaced(folder);
            EXPECT_EQ(fs::read_symlink(folder / "shared" / "m.sor"), "../victim");
        }),
    Case("a planted second hop to nothing has nothing made", SMALL_INDEX, 0, BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { planted_further_on(folder, "shared/m.sor", "../victim", false); })
        .needs(runs_as_root)
        .leaves({"shared"})
        .then([](const fs::path& folder) {
            victim_untouched(folder, false);
            link_replaced(folder);
        }),
    Case("a folder another user owns on the way has the user's own link replaced", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { planted_further_on(folder, "shared/d/m.sor", "../../victim", true); })
        .needs(runs_as_root)
        .leaves({"victim", "shared"})
        .then([](const fs::path& folder) {
            victim_untouched(folder, true);
            link_replaced(folder);
        }),
    // What is looked at is what is opened: a file, or a folder, that the
    // plain user puts in place of one of root's while the run opens it is
    // judged afresh, and never written or entered; masth.sor removed then is
    // made anew; and one that changes under every look is left alone.
    Case("a file put in place of the link's file while it is opened is not written", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            write_file(folder / "e.sor", OLD_OUTPUT);
            write_file(folder / "theirs", VICTIM);
            fs::create_symlink("e.sor", folder / "masth.sor");
            run_here(folder, "chown 65534:65534 theirs && chmod 0777 .");
        })
        .launched_by(changed_while_opening("e.sor", PLAIN_USER + "mv theirs e.sor"))
        .needs(can_trace_root_beside_a_plain_user)
        .leaves({"e.sor"})
        .then([](const fs::path& folder) {
            EXPECT_EQ(file_contents(folder / "e.sor"), VICTIM);
            link_replaced(folder);
        }),
    Case("a folder put in place of one on the link's way while it is opened is not entered", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            fs::create_directory(folder / "sub");
            write_file(folder / "sub" / "e.sor", OLD_OUTPUT);
            fs::create_directory(folder / "theirs");
            write_file(folder / "theirs" / "e.sor", VICTIM);
            fs::create_symlink("sub/e.sor", folder / "masth.sor");
            run_here(folder, "chown -R 65534:65534 theirs && chmod 0777 .");
        })
        .launched_by(changed_while_opening("sub", PLAIN_USER + "sh -c 'mv sub gone && mv theirs sub'"))
        .needs(can_trace_root_beside_a_plain_user)
        .leaves({"gone", "sub"})
        .then([](const fs::path& folder) {
            EXPECT_EQ(file_contents(folder / "sub" / "e.sor"), VICTIM);
            EXPECT_EQ(file_contents(folder / "gone" / "e.sor"), OLD_OUTPUT);
            link_replaced(folder);
        }),
    Case("masth.sor removed while it is opened is made anew", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder(old_output)
        .launched_by(changed_while_opening("masth.sor", "rm masth.sor"))
        .needs(holds_calls_up),
    Case("masth.sor that changes under every look is left alone", SMALL_INDEX, 1, BANNER + UNCREATABLE,
         OUTPUT_UNCHECKED)
        .folder(keep_changing)
        .launched_by(KEEPS_CHANGING)
        .needs(holds_calls_up)
        .says(KEPT_CHANGING)
        .then(stop_changing),
    // A named pipe that someone else may have planted is never opened: a run
    // would wait for ever, or hand the index to the planter.
    Case("a named pipe planted in a folder open to all is replaced", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            ASSERT_EQ(mkfifo((folder / "masth.sor").c_str(), 0666), 0);
            run_here(folder, "chown 65534:65534 masth.sor && chmod 0777 .");
        })
        .needs(runs_as_root)
        .then(link_replaced),
    Case("a named pipe planted in a sticky folder stops a plain user", SMALL_INDEX, 1, BANNER + UNCREATABLE,
         OUTPUT_UNCHECKED)
        .folder([](const fs::path& folder) {
            ASSERT_EQ(mkfifo((folder / "masth.sor").c_str(), 0666), 0);
            run_here(folder, "chown 65534:65534 masth.sor && chmod 1777 .");
        })
        .launched_by(as_second_plain_user())
        .needs(can_run_as_two_plain_users)
        .says(FOREIGN_PIPE)
        .then([](const fs::path& folder) {
            EXPECT_EQ(fs::symlink_status(folder / "masth.sor").type(), fs::file_type::fifo);
        }),
    // masth.ind is read by the same rule: another user's link is refused,
    // and nothing is read into masth.sor.
    Case("another user's link as masth.ind in a 0777 folder is refused", std::nullopt, 1, BANNER + MISSING, NO_OUTPUT)
        .folder([](const fs::path& folder) { planted_index(folder, "0777"); })
        .needs(runs_as_root)
        .says(PLANTED_INDEX)
        .leaves({"secret"}),
    // Whoever may write the folder may have made masth.ind another name of
    // any file, as a plain user may where the kernel lets anyone link to a
    // file: root's secret is not read into masth.sor. (Root makes the link
    // here: this kernel lets no plain user link to root's file.)
    Case("a hard link as masth.ind in a 0777 folder is refused", std::nullopt, 1, BANNER + MISSING, NO_OUTPUT)
        .folder([](const fs::path& folder) {
            planted_index(folder, "0777");
            fs::remove(folder / "masth.ind");
            fs::create_hard_link(folder / "secret" / "index", folder / "masth.ind");
        })
        .needs(runs_as_root)
        .says(PLANTED_HARD_LINK_INDEX)
        .leaves({"secret"}),
    Case("another user's link as masth.ind in a 1777 folder is refused", std::nullopt, 1, BANNER + MISSING, NO_OUTPUT)
        .folder([](const fs::path& folder) { planted_index(folder, "1777"); })
        .needs(runs_as_root)
        .says(PLANTED_INDEX)
        .leaves({"secret"}),
    Case("a folder another user owns on masth.ind's way in a shared folder is refused", std::nullopt, 1,
         BANNER + MISSING, NO_OUTPUT)
        .folder([](const fs::path& folder) {
            fs::create_directories(folder / "shared" / "d");
            write_file(folder / "shared" / "d" / "index", SMALL_INDEX);
            fs::create_symlink("shared/d/index", folder / "masth.ind");
            run_here(folder, "chmod 0777 shared && chown 65534:65534 shared/d");
        })
        .needs(runs_as_root)
        .says(PLANTED_FOLDER_ON_THE_WAY)
        .leaves({"shared"}),
    // With its standard streams closed, the run's files do not take their
    // descriptors: the console's messages go nowhere, not into masth.sor.
    Case("closed standard streams put nothing of the console into masth.sor", SMALL_INDEX, 0, "", OUTPUT_UNCHECKED)
        .folder([](const fs::path& folder) { fs::create_symlink("real.sor", folder / "masth.sor"); })
        .launched_by("sh -c 'exec <&- >&- 2>&- \"$@\"' sh ")
        .needs(shows_symbolic_links)
        .only_for(sees_its_standard_streams_closed)
        .leaves({"real.sor"})
        .then([](const fs::path& folder) {
            EXPECT_PRED_FORMAT2(same_bytes, file_contents(folder / "real.sor"), SMALL_SORTED);
        }),
    // Runs writing one file in place take turns under one lock that every
    // build takes: this run waits while another program holds a lock.
    Case("a run writing in place waits for another process's record lock", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder(own_link_to_elsewhere)
        .launched_by(beside_a_lock("record"))
        .needs(shows_symbolic_links)
        .leaves({"elsewhere.sor", "before", "unchanged"})
        .then(written_after_the_lock),
    Case("a run writing in place waits for another open file's lock", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder(own_link_to_elsewhere)
        .launched_by(beside_a_lock("open-file"))
        .needs(shows_symbolic_links)
        .leaves({"elsewhere.sor", "before", "unchanged"})
        .then(written_after_the_lock),
    // A signal while masth.sor is written in place, or while the temporary
    // file is made, waits until it does no harm: the file is whole, or no
    // temporary file is left, and the run then ends by the signal.
    Case("SIGTERM while masth.sor is written in place leaves it whole", SMALL_INDEX, 143, BANNER + counted(9),
         OUTPUT_UNCHECKED)
        .folder(own_link_to_elsewhere)
        .launched_by("exec env " + TRACED_QUIETLY +
                     "-o /dev/null -P elsewhere.sor -e trace=write "
                     "-e inject=write:signal=TERM:when=1 ")
        .needs(has_strace)
        .leaves({"elsewhere.sor"})
        .then([](const fs::path& folder) { EXPECT_EQ(file_contents(folder / "elsewhere.sor"), SMALL_SORTED); }),
    Case("SIGTERM while the temporary file is made leaves none", SMALL_INDEX, 143, BANNER, exactly(OLD_OUTPUT))
        .folder(old_output)
        .launched_by(where_the_temporary_file_is_made("signal=TERM", 1))
        .needs(has_strace)
        .leaves({"calls"}),
    Case("a plain user's own masth.sor that it may not write is kept", SMALL_INDEX, 1, BANNER + UNCREATABLE,
         exactly(OLD_OUTPUT))
        .folder([](const fs::path& folder) { old_output_with(folder, "444", "chown 65534:65534 . masth.sor"); })
        .launched_by(PLAIN_USER)
        .needs(can_give_files_to_a_plain_user)
        .says(PERMISSION_DENIED),
    // The owner is given back before the mode, which a change of owner
    // would strip of its set-user-id bit.
    Case("root in a user's folder keeps the set-user-id bit alone", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            old_output_with(folder, "4755", "chown 65534:65534 . masth.sor && chmod 4755 masth.sor");
            note_the_file_number(folder);
        })
        .needs(runs_as_root)
        .leaves({"inode"})
        .then([](const fs::path& folder) {
            EXPECT_EQ(owner_and_mode(folder), "4755 65534 65534\n");
            EXPECT_NE(shell_output(folder, "stat -c %i masth.sor"), file_contents(folder / "inode"));
        }),
    // A write by a user without the right to keep the set-id bits clears
    // them: they are set once the new file is written.
    Case("a plain user's set-user-id masth.sor keeps the bit", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            old_output_with(folder, "4644", "chown 65534:65534 . masth.sor && chmod 4644 masth.sor");
            note_the_file_number(folder);
        })
        .launched_by(PLAIN_USER)
        .needs(can_give_files_to_a_plain_user)
        .leaves({"inode"})
        .then([](const fs::path& folder) {
            EXPECT_EQ(owner_and_mode(folder), "4644 65534 65534\n");
            EXPECT_NE(shell_output(folder, "stat -c %i masth.sor"), file_contents(folder / "inode"));
        }),
    // A file system of short (8.3) names refuses the temporary file's long
    // name: a short one keeps the replacement whole, and where that is
    // refused too, masth.sor is written in place, or made directly.
    Case("a refused temporary name is replaced by a short one", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder(old_output)
        .launched_by(with_temporary_names_refused(1))
        .needs(has_strace)
        .leaves({"calls"})
        .then(renamed_from_a_short_name),
    Case("a refused temporary name with no masth.sor is replaced by a short one", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .launched_by(with_temporary_names_refused(1))
        .needs(has_strace)
        .leaves({"calls"})
        .then(renamed_from_a_short_name),
    Case("refused long and short temporary names write masth.sor in place", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { write_file(folder / "masth.sor", OLD_OUTPUT + LARGEST_RECAST); })
        .launched_by(with_temporary_names_refused(2))
        .needs(has_strace)
        .leaves({"calls"})
        .then([](const fs::path& folder) { EXPECT_EQ(renames_in(folder), ""); }),
    Case("refused long and short temporary names with no masth.sor make it directly", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .launched_by(with_temporary_names_refused(2))
        .needs(has_strace)
        .leaves({"calls"})
        .then([](const fs::path& folder) {
            EXPECT_EQ(renames_in(folder), "");
            EXPECT_NE(file_contents(folder / "calls").find("\"masth.sor\", O_WRONLY|O_CREAT|O_EXCL"),
                      std::string::npos);
        }),
    // A folder that only takes new names refuses both the rename and the
    // removal: the content is copied in place, and the temporary file that
    // stays is named.
    Case("an append-only folder has masth.sor copied in place and names what is left", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) {
            old_output(folder);
            run_here(folder, "chattr +a .");
        })
        .needs(can_make_append_only_folders)
        .says_like("tavelix-index: cannot remove the temporary file masth[.]sor[.][0-9]+-[0-9a-f]{16}[.]tmp: "
                   "Operation not permitted\n")
        .then(remove_what_an_append_only_folder_kept),
    Case("an append-only folder with no masth.sor has it made and names what is left", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { run_here(folder, "chattr +a ."); })
        .needs(can_make_append_only_folders)
        .says_like("tavelix-index: cannot remove the temporary file masth[.]sor[.][0-9]+-[0-9a-f]{16}[.]tmp: "
                   "Operation not permitted\n")
        .then(remove_what_an_append_only_folder_kept),
    // On Windows, a masth.sor that another program holds open cannot be
    // renamed over: it is written in place where that program shares
    // writing, and kept, with a word of why, where it does not.
    Case("masth.sor held open by a program that shares writing is written in place", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder(old_output)
        .launched_by(held_open_sharing("rw"))
        .only_for(runs_windows_programs_beside_it)
        .then(let_go_of_masth_sor),
    Case("masth.sor held open by a program that shares only reading is kept", SMALL_INDEX, 1, BANNER + counted(9),
         exactly(OLD_OUTPUT))
        .folder(old_output)
        .launched_by(held_open_sharing("r"))
        .only_for(runs_windows_programs_beside_it)
        .says(IN_USE)
        .then(let_go_of_masth_sor),
    // The Windows build under wine. A folder is never private to it, so
    // that a hard link is replaced even where only the user may write; a
    // named pipe is never written (wine refuses to rename over one, and the
    // run fails saying so). It tells no owners, and wine
    // shows it no Unix link and no group bits: a file whose settings a new
    // file would not keep as they are (wine turns an access list into Unix
    // bits and back, widening or losing them) may be another user's, or a
    // link that another user planted, and gets the user's defaults; it is
    // never written through.
    Case("Windows: a hard link in a sticky folder is replaced, the other name's file untouched", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { hard_link_in(folder, "1777"); })
        .launched_by("umask 022 && ")
        .only_for(runs_the_windows_build)
        .leaves({"other.sor"})
        .then(other_name_untouched),
    Case("Windows: a hard link in the user's own folder is replaced, the other name's file untouched", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { hard_link_in(folder, "0700"); })
        .launched_by("umask 022 && ")
        .only_for(runs_the_windows_build)
        .leaves({"other.sor"})
        .then(other_name_untouched),
    Case("Windows: a named pipe planted as masth.sor is never written to", SMALL_INDEX, 1, BANNER + counted(9),
         OUTPUT_UNCHECKED)
        .folder([](const fs::path& folder) {
            ASSERT_EQ(mkfifo((folder / "masth.sor").c_str(), 0666), 0);
            open_to_all(folder);
        })
        .only_for(runs_the_windows_build)
        .says(PERMISSION_DENIED)
        .then([](const fs::path& folder) {
            EXPECT_EQ(fs::symlink_status(folder / "masth.sor").type(), fs::file_type::fifo);
        }),
    Case("Windows: a 0600 masth.sor whose access list wine would widen gets the user's defaults", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { old_output_of(folder, "600", 0); })
        .launched_by("umask 022 && ")
        .only_for(runs_the_windows_build)
        .leaves({"inode"})
        .then(replaced_with_defaults),
    Case("Windows: another user's 0666 masth.sor gives that user nothing", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { old_output_of(folder, "666", 65534); })
        .launched_by("umask 022 && ")
        .only_for(runs_the_windows_build)
        .needs(gives_files_away_beside_wine)
        .leaves({"inode"})
        .then(replaced_with_defaults),
    Case("Windows: another user's link to root's 0600 file in a group-writable folder is never written through",
         SMALL_INDEX, 0, BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { planted_link(folder, "0775", true, 65534); })
        .launched_by("umask 022 && ")
        .only_for(runs_the_windows_build)
        .needs(gives_files_away_beside_wine)
        .leaves({"victim"})
        .then([](const fs::path& folder) {
            victim_untouched(folder, true);
            link_replaced(folder);
            EXPECT_EQ(owner_and_mode(folder), made_by_the_runner("644"));
        }),
    Case("Windows: another user's link to root's 0600 file in a sticky folder lends it nothing", SMALL_INDEX, 0,
         BANNER + counted(9), exactly(SMALL_SORTED))
        .folder([](const fs::path& folder) { planted_link(folder, "1777", true, 65534); })
        .launched_by("umask 022 && ")
        .only_for(runs_the_windows_build)
        .needs(gives_files_away_beside_wine)
        .leaves({"victim"})
        .then([](const fs::path& folder) {
            victim_untouched(folder, true);
            link_replaced(folder);
            EXPECT_EQ(owner_and_mode(folder), made_by_the_runner("644"));
        }),
    // Its lock is the one POSIX runs take: a Windows run that copies the new
    // index into a masth.sor another program holds open waits while a POSIX
    // program holds either kind of lock on it.
    Case("Windows: a copy in place waits for another process's record lock", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder(old_output)
        .launched_by(held_open_and_locked("record"))
        .only_for(runs_windows_programs_beside_it)
        .leaves({"copy", "unchanged"})
        .then(copied_after_the_lock),
    Case("Windows: a copy in place waits for another open file's lock", SMALL_INDEX, 0, BANNER + counted(9),
         exactly(SMALL_SORTED))
        .folder(old_output)
        .launched_by(held_open_and_locked("open-file"))
        .only_for(runs_windows_programs_beside_it)
        .leaves({"copy", "unchanged"})
        .then(copied_after_the_lock),
    // Ctrl-C ends a run as it ends any Windows program, its temporary file
    // removed first; while masth.sor is written in place it waits until the
    // file is whole.
    Case("Windows: Ctrl-C while waiting for the index removes the temporary file", std::nullopt, ENDED_BY_CTRL_C,
         BANNER, exactly(OLD_OUTPUT))
        .folder(fifo_index_and_old_output)
        .launched_by(interrupted_while_waiting_for_the_index())
        .only_for(runs_the_windows_build),
    Case("Windows: Ctrl-C while masth.sor is copied in place takes effect once it is whole", SMALL_INDEX,
         ENDED_BY_CTRL_C, BANNER + counted(9), exactly(SMALL_SORTED))
        .folder(old_output)
        .launched_by(held_open_sharing("rw") + interrupted_once_written(SMALL_SORTED.size()))
        .only_for(runs_windows_programs_beside_it)
        .then(let_go_of_masth_sor),
};

// A row is shown by its name.
void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

// A row's name as a test's.
std::string test_name_of(const testing::TestParamInfo<Case>& row) { return test_name_from(row.param.name); }

class EndToEndCase : public testing::TestWithParam<Case> {};

TEST_P(EndToEndCase, Runs) {
    const Case& c = GetParam();
    if (const std::string skip = not_in_this_build(c.name, c.scope()); !skip.empty()) {
        GTEST_SKIP() << skip;
    }
    if (const std::string skip = left_out(c.name, c.probe()); !skip.empty()) {
        GTEST_SKIP() << skip;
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
    if (c.errors_pattern.empty()) {
        EXPECT_EQ(run.errors, on_this_console(c.errors));
    } else {
        EXPECT_TRUE(std::regex_match(run.errors, std::regex(c.errors_pattern))) << run.errors;
    }
    switch (c.output.is) {
        case Output::Is::absent:
            EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
            break;
        case Output::Is::unchecked:
            break;
        case Output::Is::exactly:
            EXPECT_TRUE(fs::is_regular_file(output));
            EXPECT_PRED_FORMAT2(same_bytes, file_contents(output), c.output.bytes);
            break;
    }
    if (c.index) {
        EXPECT_PRED_FORMAT2(same_bytes, file_contents(index), *c.index);
    }
    if (c.last_check != nullptr) {
        c.last_check(folder.path);
    }
    // No temporary file is left behind.
    std::vector<std::string> unexpected_names;
    for (const std::string& name : names_in(folder.path)) {
        if (name != "masth.ind" && name != "masth.sor" &&
            std::find(c.other_names.begin(), c.other_names.end(), name) == c.other_names.end()) {
            unexpected_names.push_back(name);
        }
    }
    EXPECT_EQ(unexpected_names, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEndCase, testing::ValuesIn(CASES), test_name_of);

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

    // `inodes`, when not 0, is how many files and folders it holds, its
    // root among them.
    explicit SmallDisk(int inodes = 0) {
        const std::string limit = inodes == 0 ? "" : ",nr_inodes=" + std::to_string(inodes);
        const std::string command = "mount -t tmpfs -o size=1m,mode=0755" + limit + " tavelix-test '" +
                                    mount_point.path.string() + "' 2>/dev/null";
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
        struct statvfs disk{};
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
// flush, meet the full disk, the old masth.sor stays as it was. A disk with
// no room for the temporary file itself ends the run before masth.ind is
// read: writing masth.sor in place there would tear it.
TEST(EndToEnd, FullDiskKeepsTheOldOutput) {
    if (const std::string skip = left_out("a disk that fills up", can_mount()); !skip.empty()) {
        GTEST_SKIP() << skip;
    }
    const std::string large_index = largest_entries(200);
    const std::string large_output = largest_recast(200);
    struct DiskCase {
        const char* name;
        const std::string& index;
        std::string console;
        const std::string& output;
        std::uintmax_t free_bytes;
        bool fits;
        std::string errors;
        int inodes = 0;              // 4: its root, masth.ind, masth.sor and the filler, and none free
        bool cut_mid_write = false;  // the disk takes part of a write
    };
    const std::vector<DiskCase> cases = {
        {"no room at all", large_index, BANNER + counted(400), large_output, 0, false, NO_SPACE},
        {"room for one page", large_index, BANNER + counted(400), large_output, PAGE, false, NO_SPACE},
        {"room for all but the last page", large_index, BANNER + counted(400), large_output,
         whole_pages(large_output.size()) - PAGE, false, NO_SPACE, 0, true},
        {"small output, only the final flush fails", SMALL_INDEX, BANNER + counted(9), SMALL_SORTED, 0, false,
         NO_SPACE},
        {"just enough room", large_index, BANNER + counted(400), large_output, whole_pages(large_output.size()), true,
         ""},
        {"just enough room, small output", SMALL_INDEX, BANNER + counted(9), SMALL_SORTED, PAGE, true, ""},
        {"no free inode", SMALL_INDEX, BANNER + UNCREATABLE, SMALL_SORTED, PAGE, false, NO_SPACE, 4},
        {"no free inode and no room", large_index, BANNER + UNCREATABLE, large_output, 0, false, NO_SPACE, 4},
    };
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(c.inodes);
        ASSERT_TRUE(disk.mounted);
        const fs::path folder = disk.mount_point.path;
        write_file(folder / "masth.ind", c.index);
        write_file(folder / "masth.sor", OLD_OUTPUT);
        disk.leave_free(c.free_bytes);

        const ProgramRun run = run_program(folder, "");
        EXPECT_EQ(run.status, c.fits ? 0 : 1);
        EXPECT_EQ(run.console, on_this_console(c.console));
        // Wine's C library takes a write that the disk cut short for one
        // with a bad argument; a Windows disk refuses such a write whole.
        EXPECT_EQ(run.errors,
                  on_this_console(runs_under_wine() && c.cut_mid_write ? "tavelix-index: masth.sor: Invalid argument\n"
                                                                       : c.errors));
        EXPECT_PRED_FORMAT2(same_bytes, file_contents(folder / "masth.sor"), c.fits ? c.output : OLD_OUTPUT);
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"filler", "masth.ind", "masth.sor"}));
    }
}

// A masth.sor mounted over from another disk is written there in place,
// however full the folder's own disk is: that disk never needs a byte.
TEST(EndToEnd, BindMountedOutputIsWrittenWhenTheFolderIsFull) {
    if (const std::string skip = left_out("a bind-mounted masth.sor on a full disk", can_bind_mount()); !skip.empty()) {
        GTEST_SKIP() << skip;
    }
    const SmallDisk disk;
    ASSERT_TRUE(disk.mounted);
    const TemporaryFolder elsewhere;
    const fs::path folder = disk.mount_point.path;
    write_file(elsewhere.path / "source.sor", OLD_OUTPUT + OLD_OUTPUT);
    write_file(folder / "masth.ind", SMALL_INDEX);
    write_file(folder / "masth.sor", "");
    disk.leave_free(0);
    run_here(folder, "mount --bind '" + (elsewhere.path / "source.sor").string() + "' masth.sor");

    const ProgramRun run = run_program(folder, "");
    run_here(folder, "umount masth.sor");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, on_this_console(BANNER + counted(9)));
    EXPECT_EQ(run.errors, "");
    EXPECT_PRED_FORMAT2(same_bytes, file_contents(elsewhere.path / "source.sor"), SMALL_SORTED);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"filler", "masth.ind", "masth.sor"}));
}

// A refused rename copies the new content in place; a copy that the disk
// cuts short fails the run, whatever reached masth.sor.
TEST(EndToEnd, ACopyInPlaceCutShortFails) {
    if (const std::string skip = left_out("a copy in place on a disk that fills up", can_mount()); !skip.empty()) {
        GTEST_SKIP() << skip;
    }
    if (const std::string skip = left_out("a copy in place on a disk that fills up", has_strace()); !skip.empty()) {
        GTEST_SKIP() << skip;
    }
    const SmallDisk disk;
    ASSERT_TRUE(disk.mounted);
    const fs::path folder = disk.mount_point.path;
    const std::string output = largest_recast(200);
    write_file(folder / "masth.ind", largest_entries(200));
    write_file(folder / "masth.sor", OLD_OUTPUT);
    // Room for the temporary file and one page of the copy.
    disk.leave_free(whole_pages(output.size()) + PAGE);

    const ProgramRun run = run_program(
        folder, "",
        TRACED + "-o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=EPERM ");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, on_this_console(BANNER + counted(400)));
    EXPECT_EQ(run.errors, NO_SPACE);
    EXPECT_NE(file_contents(folder / "masth.sor"), output);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"filler", "masth.ind", "masth.sor"}));
}

// Starts the shell command `command` and returns its process id.
pid_t start(const std::string& command) {
    const char* const arguments[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(arguments), environ), 0);
    return child;
}

// The exit status of `child`, once it has ended.
int wait_for(pid_t child) {
    int wait_status = 0;
    EXPECT_EQ(waitpid(child, &wait_status, 0), child);
    return exit_status_of(wait_status);
}

// Starts `count` runs of the program at once in `folder` and waits for them
// all: each must end with status 0, and one that does not shows what it
// said on the console and on standard error.
void run_at_once(const fs::path& folder, int count) {
    const TemporaryFolder said;
    std::vector<pid_t> runs;
    for (int run = 0; run < count; ++run) {
        const fs::path console = said.path / std::to_string(run);
        runs.push_back(
            start("cd '" + folder.string() + "' && exec " + program_command() + " >'" + console.string() + "' 2>&1"));
    }
    for (int run = 0; run < count; ++run) {
        EXPECT_EQ(wait_for(runs[static_cast<std::size_t>(run)]), 0) << file_contents(said.path / std::to_string(run));
    }
}

// Runs started together in one folder, again and again, while a reader
// keeps reading masth.sor: the reader only ever finds the whole file.
TEST(EndToEnd, RunsAtOnceNeverShowATornFile) {
    TemporaryFolder folder;
    const std::string output = largest_recast(450);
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
    for (int round = 0; round < 10; ++round) {
        run_at_once(folder.path, 3);
    }
    runs_done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads";
    EXPECT_EQ(names_in(folder.path), (std::vector<std::string>{"masth.ind", "masth.sor"}));
}

// Puts each of `indexes` in turn in the place of masth.ind in `folder`,
// each by one rename, until `stop` is set: a run reads one of them whole.
void swap_indexes(const fs::path& folder, const std::vector<std::string>& indexes, const std::atomic<bool>& stop) {
    for (std::size_t turn = 0; !stop; ++turn) {
        write_file(folder / "next.ind", indexes[turn % indexes.size()]);
        fs::rename(folder / "next.ind", folder / "masth.ind");
    }
}

// Two indexes of different lengths, and what each sorts to.
const std::vector<std::string> TWO_INDEXES = {largest_entries(450), SMALL_INDEX};
const std::vector<std::string> TWO_OUTPUTS = {largest_recast(450), SMALL_SORTED};

bool is_one_of_the_two_outputs(const std::string& bytes) { return bytes == TWO_OUTPUTS[0] || bytes == TWO_OUTPUTS[1]; }

// Fifty runs at once in one folder, round after round, while masth.ind
// changes between two versions and a reader keeps reading masth.sor: a run
// that found masth.sor just renamed over (a file with no name left) still
// replaces it, so the reader only ever finds one run's whole file. Under a
// launcher (a memory checker, wine) a run costs what fifty would, and ten
// go at once for two rounds.
TEST(EndToEnd, FiftyRunsAtOnceWhileTheIndexChangesNeverShowATornFile) {
    TemporaryFolder folder;
    write_file(folder.path / "masth.ind", TWO_INDEXES[0]);
    write_file(folder.path / "masth.sor", TWO_OUTPUTS[0]);

    std::atomic<bool> runs_done{false};
    std::thread swapper(swap_indexes, folder.path, TWO_INDEXES, std::cref(runs_done));
    int reads = 0;
    int torn_reads = 0;
    std::thread reader([&] {
        while (!runs_done) {
            ++reads;
            torn_reads += is_one_of_the_two_outputs(file_contents(folder.path / "masth.sor")) ? 0 : 1;
        }
    });
    const bool launched = !environment("TAVELIX_INDEX_LAUNCHER", "").empty();
    for (int round = 0; round < (launched ? 2 : 10); ++round) {
        run_at_once(folder.path, launched ? 10 : 50);
        EXPECT_TRUE(is_one_of_the_two_outputs(file_contents(folder.path / "masth.sor"))) << "round " << round;
    }
    runs_done = true;
    reader.join();
    swapper.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads";
    EXPECT_TRUE(is_one_of_the_two_outputs(file_contents(folder.path / "masth.sor")));
    EXPECT_EQ(names_in(folder.path), (std::vector<std::string>{"masth.ind", "masth.sor"}));
}

// Runs at once that write through the user's own link, which no rename may
// replace, take turns: however their indexes differ, the file ends up as
// one run's whole index, round after round (three under a launcher).
TEST(EndToEnd, RunsAtOnceThroughALinkTakeTurns) {
    if (const std::string skip = left_out("runs at once through a link", shows_symbolic_links()); !skip.empty()) {
        GTEST_SKIP() << skip;
    }
    TemporaryFolder folder;
    write_file(folder.path / "masth.ind", TWO_INDEXES[0]);
    write_file(folder.path / "elsewhere.sor", OLD_OUTPUT);
    fs::create_symlink("elsewhere.sor", folder.path / "masth.sor");

    std::atomic<bool> runs_done{false};
    std::thread swapper(swap_indexes, folder.path, TWO_INDEXES, std::cref(runs_done));
    const int rounds = environment("TAVELIX_INDEX_LAUNCHER", "").empty() ? 20 : 3;
    for (int round = 0; round < rounds; ++round) {
        run_at_once(folder.path, 4);
        EXPECT_TRUE(is_one_of_the_two_outputs(file_contents(folder.path / "elsewhere.sor"))) << "round " << round;
    }
    runs_done = true;
    swapper.join();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder.path / "masth.sor")));
    EXPECT_EQ(names_in(folder.path), (std::vector<std::string>{"elsewhere.sor", "masth.ind", "masth.sor"}));
}

// A run that waits for its index (a pipe nobody writes yet) has already
// shown its banner, so that a log tells where it waits.
TEST(EndToEnd, ShowsTheBannerBeforeWaitingForTheIndex) {
    if (const std::string skip = left_out("an index that is a named pipe", has_named_pipes()); !skip.empty()) {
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

namespace {

// The rows' indexes that hold an entry, for --write-indexes=DIR.
int write_indexes(const fs::path& folder) {
    std::vector<std::string> written;
    for (std::size_t row = 0; row < CASES.size(); ++row) {
        const std::optional<std::string>& index = CASES[row].index;
        if (!index || std::find(written.begin(), written.end(), *index) != written.end()) {
            continue;
        }
        const std::vector<std::string> records = records_by_the_rules(*index);
        if (std::none_of(records.begin(), records.end(), [](const std::string& r) { return r[0] == '!'; })) {
            continue;
        }
        written.push_back(*index);
        const fs::path path = folder / (test_name_of(testing::TestParamInfo<Case>(CASES[row], row)) + ".ind");
        std::FILE* file = std::fopen(path.c_str(), "wb");
        const bool complete = file != nullptr && std::fwrite(index->data(), 1, index->size(), file) == index->size();
        if (file == nullptr || std::fclose(file) != 0 || !complete) {
            std::fprintf(stderr, "end_to_end_test: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view option = "--write-indexes=";
    if (argc == 2 && std::string_view(argv[1]).substr(0, option.size()) == option) {
        return write_indexes(argv[1] + option.size());
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
