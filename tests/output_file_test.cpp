#include "output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

const std::string INDEX = "!norm!7\n";
const std::string OLD = "\\2old entry\r\n";
const std::string NEW = "\\2new entry\r\n";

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
};

// A stream whose error flag is set, as a failed write leaves it: reading
// from a stream opened only for writing fails.
void fail_a_write(OutputFile& output) { EXPECT_EQ(std::fgetc(output.stream), EOF); }

void no_failure(OutputFile&) {}

int close_then_fail(std::FILE* stream) {
    std::fclose(stream);
    return EOF;
}

Failure fail_to_replace(const char*, const char*) {
    errno = EIO;
    return Failure::other;
}

bool write_new(OutputFile& output) { return std::fputs(NEW.c_str(), output.stream) >= 0; }

TEST(CommitOutput, ReplacesTheOldFileOnlyWhenAllIsWritten) {
    DocumentFolder document(OLD);
    fs::permissions(document.output, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    OutputFile output;
    ASSERT_TRUE(open_output(document.output.c_str(), document.index.c_str(), output));
    ASSERT_TRUE(write_new(output));
    // While the run writes, readers still find the old file whole.
    EXPECT_EQ(file_contents(document.output), OLD);
    EXPECT_EQ(document.names().size(), 3u);

    EXPECT_TRUE(commit_output(output));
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
        ASSERT_TRUE(open_output(document.output.c_str(), document.index.c_str(), output));
        ASSERT_TRUE(write_new(output));
        c.before_commit(output);
        EXPECT_FALSE(commit_output(output, c.close, c.replace));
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
        ASSERT_TRUE(open_output(document.output.c_str(), document.index.c_str(), output));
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
        EXPECT_FALSE(open_output(document.output.c_str(), document.index.c_str(), output));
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
        ASSERT_TRUE(open_output(document.output.c_str(), document.index.c_str(), output));
        EXPECT_EQ(output.temporary, nullptr);
        EXPECT_EQ(file_contents(target), c.target_exists ? longer_old : "");
        ASSERT_TRUE(write_new(output));
        EXPECT_TRUE(commit_output(output));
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
    ASSERT_TRUE(open_output(document.output.c_str(), document.index.c_str(), first));
    ASSERT_TRUE(open_output(document.output.c_str(), document.index.c_str(), second));
    EXPECT_NE(std::string(first.temporary), std::string(second.temporary));
    EXPECT_EQ(document.names().size(), 4u);
    ASSERT_TRUE(write_new(second));
    EXPECT_TRUE(commit_output(second));
    discard_output(first);
    EXPECT_EQ(file_contents(document.output), NEW);
    EXPECT_EQ(document.names(), (std::vector<std::string>{"masth.ind", "masth.sor"}));
}

TEST(ReplaceFile, ReplacesInOneStepOrSaysItFailed) {
    DocumentFolder document(OLD);
    const std::string fresh = (document.folder.path / "fresh").string();
    write_file(fresh, NEW);
    EXPECT_EQ(replace_file(fresh.c_str(), document.output.c_str()), Failure::none);
    EXPECT_EQ(file_contents(document.output), NEW);
    EXPECT_EQ(replace_file(fresh.c_str(), document.output.c_str()), Failure::other);  // it is gone
    EXPECT_EQ(file_contents(document.output), NEW);
}

Failure refuse_to_replace(const char*, const char*) {
    errno = EBUSY;
    return Failure::in_use;
}

// Where the system refuses the rename (a bind-mounted masth.sor), the new
// content is copied into it, cut to its length, and the temporary file goes.
TEST(CommitOutput, CopiesInPlaceWhenTheRenameIsRefused) {
    for (const std::string& old : {OLD + OLD + OLD, std::string("x")}) {
        SCOPED_TRACE(old);
        DocumentFolder document(old);
        OutputFile output;
        ASSERT_TRUE(open_output(document.output.c_str(), document.index.c_str(), output));
        ASSERT_TRUE(write_new(output));
        EXPECT_TRUE(commit_output(output, std::fclose, refuse_to_replace));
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
    errno = EBUSY;
    return Failure::in_use;
}

// masth.sor that another run replaced while this run's rename was refused
// is no longer the file to copy into: the rename is tried again, over it.
TEST(CommitOutput, TriesTheRenameAgainAfterAnotherRunsRename) {
    DocumentFolder document(OLD);
    OutputFile output;
    ASSERT_TRUE(open_output(document.output.c_str(), document.index.c_str(), output));
    ASSERT_TRUE(write_new(output));
    refusals_left = 2;
    EXPECT_TRUE(commit_output(output, std::fclose, refused_while_another_run_replaces));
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
        ASSERT_TRUE(open_output(document.output.c_str(), document.index.c_str(), output));
        ASSERT_NE(output.temporary, nullptr);
        ASSERT_TRUE(write_new(output));
        EXPECT_EQ(commit_output(output, std::fclose, replace), replace == replace_file);
        EXPECT_EQ(file_contents(victim), OLD);
    }
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(document.output)));
    EXPECT_EQ(file_contents(document.output), NEW);
}

// Once the content is being put in place, the signals that end a run wait
// until the process ends: a run that is ended by one has left masth.sor as
// it was.
TEST(CommitOutput, HoldsTheEndingSignalsFromTheRenameOn) {
    // Tests before this one in the process may have committed already.
    const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
    sigset_t before;
    sigset_t ending_signals;
    sigemptyset(&ending_signals);
    for (const int signal_number : ending) {
        sigaddset(&ending_signals, signal_number);
    }
    ASSERT_EQ(sigprocmask(SIG_UNBLOCK, &ending_signals, &before), 0);
    DocumentFolder document(OLD);
    OutputFile output;
    ASSERT_TRUE(open_output(document.output.c_str(), document.index.c_str(), output));
    ASSERT_TRUE(write_new(output));
    sigset_t held;
    ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &held), 0);
    EXPECT_EQ(sigismember(&held, SIGINT), 0);
    EXPECT_TRUE(commit_output(output));
    ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &held), 0);
    for (const int signal_number : ending) {
        EXPECT_EQ(sigismember(&held, signal_number), 1) << signal_number;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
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
    ASSERT_TRUE(open_output(path.c_str(), index.c_str(), output));
    ASSERT_NE(output.temporary, nullptr);
    EXPECT_EQ(fs::path(output.temporary).parent_path(), deep);
    EXPECT_EQ(std::string(output.temporary).rfind(path + ".", 0), 0u);
    ASSERT_TRUE(write_new(output));
    EXPECT_TRUE(commit_output(output));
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
    ASSERT_TRUE(open_output(document.output.c_str(), document.index.c_str(), output));
    ASSERT_NE(output.temporary, nullptr);  // replaced, not written in place
    ASSERT_TRUE(write_new(output));
    EXPECT_TRUE(commit_output(output));
    struct stat status {};
    ASSERT_EQ(stat(document.output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 02640u);
    char value[16] = {};
    EXPECT_EQ(getxattr(document.output.c_str(), "user.tavelix.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
}

// A signal that ends the run while the temporary file exists removes it,
// and the process still ends by that signal. The child is a fork of this
// process, so it writes in the folder the test looks at afterwards.
TEST(OpenOutputDeathTest, SignalsRemoveTheTemporaryFile) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(signal_number);
        DocumentFolder document(OLD);
        EXPECT_EXIT(
            {
                OutputFile output;
                if (open_output(document.output.c_str(), document.index.c_str(), output) && write_new(output)) {
                    std::raise(signal_number);
                }
                std::_Exit(0);
            },
            testing::KilledBySignal(signal_number), "");
        EXPECT_EQ(document.names(), (std::vector<std::string>{"masth.ind", "masth.sor"}));
        EXPECT_EQ(file_contents(document.output), OLD);
    }
}

}  // namespace
