#include "output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input_file.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

const std::string INDEX = "!norm!7\n";
const std::string OLD = "\\2old entry\r\n";
const std::string NEW = "\\2new entry\r\n";

// What a run finds the index at `index` to be when it opens it.
FileFacts input_of(const std::string& index) {
    InputFile opened;
    if (open_input(index.c_str(), opened)) {
        std::fclose(opened.stream);
    }
    return opened.facts;
}

// A folder holding masth.ind, and masth.sor when `old` is given.
struct DocumentFolder {
    TemporaryFolder folder;
    std::string index = (folder.path / "masth.ind").string();
    std::string output = (folder.path / "masth.sor").string();

    explicit DocumentFolder(const std::optional<std::string>& old) {
        write_file(index, INDEX);
        if (old) {
            write_file(output, *old);
        }
    }
    std::vector<std::string> names() const { return names_in(folder.path); }
    FileFacts input() const { return input_of(index); }
};

// A stream whose error flag is set, as a failed write leaves it: reading
// from a stream opened only for writing fails.
void fail_a_write(OutputFile& output) { EXPECT_EQ(std::fgetc(output.stream), EOF); }

void no_failure(OutputFile&) {}

int close_then_fail(std::FILE* stream) {
    std::fclose(stream);
    return EOF;
}

Failure fail_to_replace(const char*, const char*) { return Failure{FailureKind::other, EIO}; }

// Commits as a run does, and lets held signals through as its end does.
bool commit_and_end(OutputFile& output, StreamCloser close = std::fclose, FileReplacer replace = replace_file) {
    const bool committed = commit_output(output, close, replace);
    release_held_signals(output);
    return committed;
}

bool write_new(OutputFile& output) { return std::fputs(NEW.c_str(), output.stream) >= 0; }

// Whether a lock of another open file, or another process's, keeps a
// write lock on `path` from being taken now. An open file's lock excludes
// a record lock of the same process too, so that this finds the lock of
// every build; but the close at the end ends this process's record locks
// on the file.
bool is_locked(const fs::path& path) {
    const int descriptor = open(path.c_str(), O_RDONLY);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool locked = descriptor >= 0 && fcntl(descriptor, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(descriptor);
    return locked;
}

TEST(CommitOutput, ReplacesTheOldFileOnlyWhenAllIsWritten) {
    DocumentFolder document(OLD);
    fs::permissions(document.output, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    OutputFile output;
    ASSERT_TRUE(open_output(document.output.c_str(), document.input(), output));
    ASSERT_TRUE(write_new(output));
    // While the run writes, readers still find the old file whole.
    EXPECT_EQ(file_contents(document.output), OLD);
    EXPECT_EQ(document.names().size(), 3u);

    EXPECT_TRUE(commit_and_end(output));
    EXPECT_EQ(file_contents(document.output), NEW);
    EXPECT_EQ(fs::status(document.output).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(document.names(), (std::vector<std::string>{"masth.ind", "masth.sor"}));
    EXPECT_EQ(file_contents(document.index), INDEX);
}

TEST(CommitOutput, FailureLeavesTheOldFileOrNone) {
    struct Case {
        const char* name;
        std::optional<std::string> old;
        void (*before_commit)(OutputFile&);
        StreamCloser close;
        FileReplacer replace;
    };
    const std::vector<Case> cases = {
        {"a write failed, old file", OLD, fail_a_write, std::fclose, replace_file},
        {"a write failed, no file", std::nullopt, fail_a_write, std::fclose, replace_file},
        {"close fails, old file", OLD, no_failure, close_then_fail, replace_file},
        {"close fails, no file", std::nullopt, no_failure, close_then_fail, replace_file},
        {"rename fails, old file", OLD, no_failure, std::fclose, fail_to_replace},
        {"rename fails, no file", std::nullopt, no_failure, std::fclose, fail_to_replace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentFolder document(c.old);
        const std::vector<std::string> before = document.names();
        OutputFile output;
        ASSERT_TRUE(open_output(document.output.c_str(), document.input(), output));
        ASSERT_TRUE(write_new(output));
        c.before_commit(output);
        EXPECT_FALSE(commit_and_end(output, c.close, c.replace));
        EXPECT_EQ(output.failure, OutputFailure::system);
        EXPECT_EQ(document.names(), before);
        EXPECT_EQ(file_contents(document.output), c.old.value_or(""));
        discard_output(output);  // harmless after a commit
        EXPECT_EQ(document.names(), before);
    }
}

TEST(DiscardOutput, LeavesTheOldFileOrNone) {
    for (const std::optional<std::string>& old : {std::optional<std::string>(OLD), std::optional<std::string>()}) {
        SCOPED_TRACE(old.value_or("no old file"));
        DocumentFolder document(old);
        const std::vector<std::string> before = document.names();
        OutputFile output;
        ASSERT_TRUE(open_output(document.output.c_str(), document.input(), output));
        ASSERT_TRUE(write_new(output));
        discard_output(output);
        EXPECT_EQ(document.names(), before);
        EXPECT_EQ(file_contents(document.output), old.value_or(""));
    }
}

TEST(OpenOutput, RefusesFoldersAndTheIndexItself) {
    struct Case {
        const char* name;
        void (*prepare)(const DocumentFolder&);
    };
    const std::vector<Case> cases = {
        {"a folder", [](const DocumentFolder& d) { fs::create_directory(d.output); }},
        {"a link to a folder", [](const DocumentFolder& d) { fs::create_directory_symlink(d.folder.path, d.output); }},
        {"a symbolic link to masth.ind", [](const DocumentFolder& d) { fs::create_symlink("masth.ind", d.output); }},
        {"a hard link to masth.ind", [](const DocumentFolder& d) { fs::create_hard_link(d.index, d.output); }},
        {"masth.ind a link to it",
         [](const DocumentFolder& d) {
             fs::rename(d.index, d.output);
             fs::create_symlink("masth.sor", d.index);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentFolder document(std::nullopt);
        c.prepare(document);
        const std::vector<std::string> before = document.names();
        OutputFile output;
        EXPECT_FALSE(open_output(document.output.c_str(), document.input(), output));
        EXPECT_EQ(output.stream, nullptr);
        EXPECT_EQ(document.names(), before);
        EXPECT_EQ(file_contents(document.index), INDEX);
    }
}

// A symbolic link stays a link, and every name of a hard-linked file sees
// the new content, cut to its length.
TEST(OpenOutput, WritesLinkedFilesInPlace) {
    const std::string longer_old = OLD + OLD + OLD;
    struct Case {
        const char* name;
        bool symbolic;
        bool target_exists;
    };
    for (const Case& c : {Case{"symbolic link", true, true}, Case{"hard link", false, true},
                          Case{"link to a file not there yet", true, false}}) {
        SCOPED_TRACE(c.name);
        DocumentFolder document(std::nullopt);
        const fs::path target = document.folder.path / "elsewhere.sor";
        if (c.target_exists) {
            write_file(target, longer_old);
        }
        if (c.symbolic) {
            fs::create_symlink(target, document.output);
        } else {
            fs::create_hard_link(target, document.output);
        }
        OutputFile output;
        ASSERT_TRUE(open_output(document.output.c_str(), document.input(), output));
        EXPECT_EQ(output.temporary, nullptr);
        // Runs at once take turns at it, a file made new included. (Asked
        // first: closing any descriptor of the file ends a record lock.)
        EXPECT_TRUE(is_locked(target));
        EXPECT_EQ(file_contents(target), c.target_exists ? longer_old : "");
        ASSERT_TRUE(write_new(output));
        EXPECT_TRUE(commit_and_end(output));
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(document.output)), c.symbolic);
        EXPECT_EQ(file_contents(target), NEW);
        EXPECT_EQ(file_contents(document.output), NEW);
        EXPECT_EQ(document.names().size(), 3u);
    }
}

TEST(OpenOutput, RunsAtOnceGetTemporaryFilesOfTheirOwn) {
    DocumentFolder document(OLD);
    OutputFile first;
    OutputFile second;
    ASSERT_TRUE(open_output(document.output.c_str(), document.input(), first));
    ASSERT_TRUE(open_output(document.output.c_str(), document.input(), second));
    EXPECT_NE(std::string(first.temporary), std::string(second.temporary));
    EXPECT_EQ(document.names().size(), 4u);
    ASSERT_TRUE(write_new(second));
    EXPECT_TRUE(commit_and_end(second));
    discard_output(first);
    EXPECT_EQ(file_contents(document.output), NEW);
    EXPECT_EQ(document.names(), (std::vector<std::string>{"masth.ind", "masth.sor"}));
}

TEST(ReplaceFile, ReplacesInOneStepOrSaysItFailed) {
    DocumentFolder document(OLD);
    const std::string fresh = (document.folder.path / "fresh").string();
    write_file(fresh, NEW);
    EXPECT_TRUE(replace_file(fresh.c_str(), document.output.c_str()).done());
    EXPECT_EQ(file_contents(document.output), NEW);
    EXPECT_EQ(replace_file(fresh.c_str(), document.output.c_str()).kind, FailureKind::gone);  // it is gone
    EXPECT_EQ(file_contents(document.output), NEW);
}

Failure refuse_to_replace(const char*, const char*) { return Failure{FailureKind::in_use, EBUSY}; }

// Where the system refuses the rename (a bind-mounted masth.sor), the new
// content is copied into it, cut to its length, and the temporary file goes.
// The copy takes its turn under the lock, as any write in place.
TEST(CommitOutput, CopiesInPlaceWhenTheRenameIsRefused) {
    for (const std::string& old : {OLD + OLD + OLD, std::string("x")}) {
        SCOPED_TRACE(old);
        DocumentFolder document(old);
        OutputFile output;
        ASSERT_TRUE(open_output(document.output.c_str(), document.input(), output));
        ASSERT_TRUE(write_new(output));
        const int holder = open(document.output.c_str(), O_RDONLY);
        struct flock lock{};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
        bool committed = false;
        std::thread commit([&] { committed = commit_and_end(output, std::fclose, refuse_to_replace); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(file_contents(document.output), old);
        close(holder);
        commit.join();
        EXPECT_TRUE(committed);
        EXPECT_EQ(file_contents(document.output), NEW);
        EXPECT_EQ(document.names(), (std::vector<std::string>{"masth.ind", "masth.sor"}));
    }
}

// Refuses the rename `refusals_left` times, each time while another run's
// rename puts a whole file of its own in the place of `to`; then renames.
int refusals_left = 0;

Failure refused_while_another_run_replaces(const char* from, const char* to) {
    if (refusals_left == 0) {
        return replace_file(from, to);
    }
    --refusals_left;
    const std::string other = std::string(to) + ".other";
    write_file(other, OLD + OLD);
    fs::rename(other, to);
    return Failure{FailureKind::in_use, EBUSY};
}

// masth.sor that another run replaced while this run's rename was refused
// is no longer the file to copy into: the rename is tried again, over it.
TEST(CommitOutput, TriesTheRenameAgainAfterAnotherRunsRename) {
    DocumentFolder document(OLD);
    OutputFile output;
    ASSERT_TRUE(open_output(document.output.c_str(), document.input(), output));
    ASSERT_TRUE(write_new(output));
    refusals_left = 2;
    EXPECT_TRUE(commit_and_end(output, std::fclose, refused_while_another_run_replaces));
    EXPECT_EQ(refusals_left, 0);
    EXPECT_EQ(file_contents(document.output), NEW);
    EXPECT_EQ(document.names(), (std::vector<std::string>{"masth.ind", "masth.sor"}));
}

// Another user's link in a folder that others may write is replaced, never
// followed: a refused rename does not copy the content through it either.
TEST(CommitOutput, NeverWritesThroughAnotherUsersLink) {
    DocumentFolder document(std::nullopt);
    const fs::path victim = document.folder.path / "victim";
    write_file(victim, OLD);
    fs::create_symlink("victim", document.output);
    // In a user namespace that maps root alone, no file can belong to
    // anyone else.
    std::string reason;
    if (geteuid() != 0) {
        reason = "only root gives a link away";
    } else if (lchown(document.output.c_str(), 65534, 65534) != 0) {
        reason = "root cannot give a link away here";
    }
    if (const std::string skip = left_out("a link of another user", reason); !skip.empty()) {
        GTEST_SKIP() << skip;
    }
    fs::permissions(document.folder.path, fs::perms::all);
    for (const FileReplacer replace : {refuse_to_replace, replace_file}) {
        OutputFile output;
        ASSERT_TRUE(open_output(document.output.c_str(), document.input(), output));
        ASSERT_NE(output.temporary, nullptr);
        ASSERT_TRUE(write_new(output));
        EXPECT_EQ(commit_and_end(output, std::fclose, replace), replace == replace_file);
        EXPECT_EQ(file_contents(victim), OLD);
    }
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(document.output)));
    EXPECT_EQ(file_contents(document.output), NEW);
}

// Some of the signals whose default action ends the process, the faults
// and the real-time ones among them.
const std::vector<int> SOME_ENDING_SIGNALS = {
    SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,      SIGXCPU, SIGSYS,
    SIGTRAP, SIGABRT, SIGPWR, SIGIO,   SIGILL,  SIGBUS,  SIGFPE,  SIGSEGV, SIGRTMIN,  SIGRTMIN + 1, SIGRTMAX};

// The ending signals blocked now, as sigprocmask says.
std::vector<int> held_signals() {
    sigset_t held;
    sigprocmask(SIG_SETMASK, nullptr, &held);
    std::vector<int> signals;
    for (const int signal_number : SOME_ENDING_SIGNALS) {
        if (sigismember(&held, signal_number) == 1) {
            signals.push_back(signal_number);
        }
    }
    return signals;
}

// Unblocks every ending signal, as a test that follows others expects.
void unblock_ending_signals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal_number : SOME_ENDING_SIGNALS) {
        sigaddset(&ending, signal_number);
    }
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
}

// Once the content is being put in place, the signals that end a run wait
// until the run is over: a run that is ended by one has left masth.sor
// whole. Written in place over a regular file, that is from its first byte
// on; through a temporary file, from the rename on.
TEST(CommitOutput, HoldsTheEndingSignalsUntilTheRunIsOver) {
    struct Case {
        const char* name;
        bool in_place;
    };
    for (const Case& c : {Case{"through a temporary file", false}, Case{"in place", true}}) {
        SCOPED_TRACE(c.name);
        unblock_ending_signals();
        DocumentFolder document(std::nullopt);
        write_file(document.folder.path / "elsewhere.sor", OLD);
        if (c.in_place) {
            fs::create_symlink("elsewhere.sor", document.output);
        } else {
            write_file(document.output, OLD);
        }
        OutputFile output;
        ASSERT_TRUE(open_output(document.output.c_str(), document.input(), output));
        EXPECT_EQ(output.temporary == nullptr, c.in_place);
        begin_writing(output);
        EXPECT_EQ(held_signals(), c.in_place ? SOME_ENDING_SIGNALS : std::vector<int>{});
        ASSERT_TRUE(write_new(output));
        EXPECT_TRUE(commit_output(output));
        EXPECT_EQ(held_signals(), SOME_ENDING_SIGNALS);
        release_held_signals(output);
        EXPECT_EQ(held_signals(), std::vector<int>{});
    }
}

// A named pipe written in place is not held while it is written: a run
// that a stalled reader holds up must still end by Ctrl-C. From the commit
// on, once all of it is written, it is.
TEST(BeginWriting, HoldsNothingForANamedPipe) {
    unblock_ending_signals();
    DocumentFolder document(std::nullopt);
    ASSERT_EQ(mkfifo(document.output.c_str(), 0600), 0);
    const int reader = open(document.output.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OutputFile output;
    ASSERT_TRUE(open_output(document.output.c_str(), document.input(), output));
    begin_writing(output);
    EXPECT_EQ(held_signals(), std::vector<int>{});
    ASSERT_TRUE(write_new(output));
    EXPECT_TRUE(commit_output(output));
    EXPECT_EQ(held_signals(), SOME_ENDING_SIGNALS);
    release_held_signals(output);
    EXPECT_EQ(held_signals(), std::vector<int>{});
    close(reader);
}

// A signal that comes while masth.sor is written in place waits: the file
// ends whole, and the signal ends the process once the run is over.
TEST(OpenOutputDeathTest, ASignalDuringAnInPlaceWriteWaitsForTheWholeFile) {
    GTEST_FLAG_SET(death_test_style, "fast");
    DocumentFolder document(std::nullopt);
    write_file(document.folder.path / "elsewhere.sor", OLD + OLD + OLD);
    fs::create_symlink("elsewhere.sor", document.output);
    EXPECT_EXIT(
        {
            unblock_ending_signals();
            OutputFile output;
            if (open_output(document.output.c_str(), document.input(), output)) {
                begin_writing(output);
                std::fputs("\\2new", output.stream);
                std::raise(SIGTERM);
                std::fputs(" entry\r\n", output.stream);
                if (commit_output(output)) {
                    release_held_signals(output);
                }
            }
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(file_contents(document.folder.path / "elsewhere.sor"), NEW);
}

TEST(TemporaryName, IsLongOrShortBesideThePath) {
    struct Case {
        const char* path;
        bool short_form;
        const char* name;
    };
    const std::vector<Case> cases = {
        {"masth.sor", false, "masth.sor.1234-0123456789abcdef.tmp"},
        {"book/masth.sor", false, "book/masth.sor.1234-0123456789abcdef.tmp"},
        {"masth.sor", true, "MSABCDEF.TMP"},
        {"/home/a/book/masth.sor", true, "/home/a/book/MSABCDEF.TMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[64];
        EXPECT_EQ(temporary_name(name, sizeof name, c.path, 1234, 0x0123456789abcdefULL, c.short_form),
                  std::strlen(c.name));
        EXPECT_STREQ(name, c.name);
    }
}

// A temporary name has no length limit: folders deeper than any fixed
// buffer still get a whole name beside masth.sor.
TEST(OpenOutput, TakesPathsOfAnyLength) {
    TemporaryFolder top;
    fs::path deep = top.path;
    for (int level = 0; level < 4; ++level) {
        deep /= std::string(200, static_cast<char>('a' + level));
    }
    fs::create_directories(deep);
    const std::string index = (deep / "masth.ind").string();
    const std::string path = (deep / "masth.sor").string();
    write_file(index, INDEX);
    write_file(path, OLD);
    OutputFile output;
    ASSERT_TRUE(open_output(path.c_str(), input_of(index), output));
    ASSERT_NE(output.temporary, nullptr);
    EXPECT_EQ(fs::path(output.temporary).parent_path(), deep);
    EXPECT_EQ(std::string(output.temporary).rfind(path + ".", 0), 0u);
    ASSERT_TRUE(write_new(output));
    EXPECT_TRUE(commit_and_end(output));
    EXPECT_EQ(file_contents(path), NEW);
    EXPECT_EQ(names_in(deep), (std::vector<std::string>{"masth.ind", "masth.sor"}));
}

// The new masth.sor has what the user set on the old one: its mode with the
// set-id bits, and its extended attributes.
TEST(CommitOutput, KeepsTheModeAndTheAttributes) {
    if (!TAVELIX_KEEPS_EXTENDED_ATTRIBUTES) {
        const std::string reason = "built without extended attribute calls, it keeps the mode, the owner and the group";
        GTEST_SKIP() << not_in_this_build("the extended attributes kept by a commit", reason);
    }
    DocumentFolder document(OLD);
    ASSERT_EQ(chmod(document.output.c_str(), 02640), 0);
    if (setxattr(document.output.c_str(), "user.tavelix.note", "kept", 4, 0) != 0) {
        const std::string reason = "the test folder's file system takes no extended attributes";
        GTEST_SKIP() << left_out("the extended attributes kept by a commit", reason);
    }
    OutputFile output;
    ASSERT_TRUE(open_output(document.output.c_str(), document.input(), output));
    ASSERT_NE(output.temporary, nullptr);  // replaced, not written in place
    ASSERT_TRUE(write_new(output));
    EXPECT_TRUE(commit_and_end(output));
    struct stat status{};
    ASSERT_EQ(stat(document.output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 02640u);
    char value[16] = {};
    EXPECT_EQ(getxattr(document.output.c_str(), "user.tavelix.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
}

// A signal that ends the run while the temporary file exists removes it,
// and the process still ends by that signal, with a core where it dumps
// one. The child is a fork of this process, so it writes in the folder the
// test looks at afterwards.
TEST(OpenOutputDeathTest, SignalsRemoveTheTemporaryFile) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const int signal_number : SOME_ENDING_SIGNALS) {
        SCOPED_TRACE(signal_number);
        DocumentFolder document(OLD);
        EXPECT_EXIT(
            {
                unblock_ending_signals();
                // No core is written into the test's folder.
                const struct rlimit no_core{};
                setrlimit(RLIMIT_CORE, &no_core);
                OutputFile output;
                if (open_output(document.output.c_str(), document.input(), output) && write_new(output)) {
                    std::raise(signal_number);
                }
                std::_Exit(0);
            },
            testing::KilledBySignal(signal_number), "");
        EXPECT_EQ(document.names(), (std::vector<std::string>{"masth.ind", "masth.sor"}));
        EXPECT_EQ(file_contents(document.output), OLD);
    }
}

// A temporary file that is gone already, its folder with it, is not named
// as one that could not be removed.
TEST(CommitOutput, ATemporaryFileGoneAlreadyIsNotNamed) {
    TemporaryFolder top;
    const fs::path folder = top.path / "book";
    fs::create_directory(folder);
    const std::string index = (folder / "masth.ind").string();
    const std::string path = (folder / "masth.sor").string();
    write_file(index, INDEX);
    OutputFile output;
    ASSERT_TRUE(open_output(path.c_str(), input_of(index), output));
    ASSERT_TRUE(write_new(output));
    fs::remove_all(folder);
    EXPECT_FALSE(commit_and_end(output));
    EXPECT_EQ(output.left_behind, nullptr);
    EXPECT_EQ(output.error.error, ENOENT);
}

}  // namespace
