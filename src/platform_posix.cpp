#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// Calls and flags that only some systems have, each found by the build
// (CMake's checks, or none at all with TAVELIX_PORTABLE_POSIX), with a
// plain POSIX fallback.
#if TAVELIX_HAVE_GETRANDOM
#include <sys/random.h>
#endif
#if TAVELIX_HAVE_XATTR
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.hpp"

// Older C libraries name the attribute only in the kernel's headers.
#if TAVELIX_HAVE_STATX && !defined(STATX_ATTR_MOUNT_ROOT)
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

// A folder is held open only to look names up in it: where the system has
// a flag for that, the folder need not be readable, as the current folder
// need not be for a run in it.
#if TAVELIX_HAVE_O_PATH
constexpr int FOLDER_OPEN_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

Failure failure_of(int error) {
    FailureKind kind = FailureKind::other;
    if (error == EACCES || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP) {
        kind = FailureKind::no_permission;
    } else if (error == ENOSPC || error == EDQUOT) {
        kind = FailureKind::no_space;
    } else if (error == EEXIST || error == ENAMETOOLONG) {
        kind = FailureKind::name_refused;
    } else if (error == EBUSY || error == ETXTBSY) {
        kind = FailureKind::in_use;
    } else if (error == EXDEV) {
        kind = FailureKind::cross_device;
    } else if (error == ENOENT) {
        kind = FailureKind::gone;
    }
    return Failure{kind, error};
}

Failure last_failure() { return failure_of(errno); }

Failure changed() { return Failure{FailureKind::changed, EAGAIN}; }

// The signals whose default action ends the process, and after which a
// temporary file must not be left: all of them but SIGKILL and SIGSTOP,
// which no program can catch, and SIGXFSZ, which the run ignores (see
// treat_file_size_limit_as_write_error).
constexpr int NAMED_ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Calls `take` for every ending signal: the named ones and the real-time
// signals, whose default action ends the process too.
template <typename Take>
void for_each_ending_signal(Take take) {
    for (const int signal_number : NAMED_ENDING_SIGNALS) {
        take(signal_number);
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        take(signal_number);
    }
#endif
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for_each_ending_signal([&set](int signal_number) { sigaddset(&set, signal_number); });
    return set;
}

// What a signal handler may read: a lock-free atomic.
std::atomic<void (*)()> before_ending_hook{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "a signal handler reads the hook");

// Only async-signal-safe calls: the hook (unlink), signal and raise. The
// ending signals are blocked while this runs, so the raised one ends the
// process with its default action, a core included, as soon as the handler
// returns, and the shell sees it.
extern "C" void end_by_signal(int signal_number) {
    if (void (*const hook)() = before_ending_hook.load()) {
        hook();
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

int hold_depth = 0;
sigset_t mask_before_holding;

FileType type_of(unsigned mode) {
    if (S_ISREG(mode)) {
        return FileType::regular;
    }
    if (S_ISDIR(mode)) {
        return FileType::folder;
    }
    if (S_ISLNK(mode)) {
        return FileType::symbolic_link;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return FileType::device;
    }
    if (S_ISFIFO(mode)) {
        return FileType::pipe;
    }
    return S_ISSOCK(mode) ? FileType::socket : FileType::other;
}

constexpr long long NANOSECONDS = 1000000000LL;

#if TAVELIX_HAVE_STATX
// A kernel or a sandbox without statx answers every look with stat instead,
// so that all identities of a run are told the same way.
bool statx_missing = false;
#endif

// Looks at `name` in the folder `at`, a final link not followed, or at the
// open file `at` itself (`name` nullptr). `told_mount_root` says whether
// the system could tell a mount's root. False, with errno set, when the
// look failed.
bool look(int at, const char* name, FileFacts& facts, bool& told_mount_root) {
    facts = FileFacts{};
    told_mount_root = false;
#if TAVELIX_HAVE_STATX
    if (!statx_missing) {
        struct statx status{};
        constexpr unsigned WANTED = STATX_TYPE | STATX_NLINK | STATX_UID | STATX_INO | STATX_CTIME;
        const int flags = name == nullptr ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
        if (statx(at, name == nullptr ? "" : name, flags, WANTED, &status) == 0) {
            facts.type = type_of(status.stx_mode);
            facts.links = status.stx_nlink;
            facts.owner_known = true;
            facts.owner = status.stx_uid;
            facts.device = (static_cast<unsigned long long>(status.stx_dev_major) << 32U) | status.stx_dev_minor;
            facts.number = status.stx_ino;
            facts.changed = static_cast<long long>(status.stx_ctime.tv_sec) * NANOSECONDS + status.stx_ctime.tv_nsec;
            told_mount_root = (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
            facts.mount_root = (status.stx_attributes_mask & status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
            return true;
        }
        // Some sandboxes refuse calls they do not know with EPERM.
        if (errno != ENOSYS && errno != EPERM) {
            return false;
        }
        statx_missing = true;
    }
#endif
    struct stat status{};
    if ((name == nullptr ? fstat(at, &status) : fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW)) != 0) {
        return false;
    }
    facts.type = type_of(status.st_mode);
    facts.links = static_cast<unsigned long>(status.st_nlink);
    facts.owner_known = true;
    facts.owner = status.st_uid;
    facts.device = static_cast<unsigned long long>(status.st_dev);
    facts.number = static_cast<unsigned long long>(status.st_ino);
#if TAVELIX_HAVE_ST_CTIM
    facts.changed = static_cast<long long>(status.st_ctim.tv_sec) * NANOSECONDS + status.st_ctim.tv_nsec;
#else
    facts.changed = static_cast<long long>(status.st_ctime) * NANOSECONDS;
#endif
    return true;
}

// The folder's own status: the current folder is looked up by its name.
bool stat_folder(const Folder& folder, struct stat& status) {
    return folder.descriptor == AT_FDCWD ? fstatat(AT_FDCWD, ".", &status, 0) == 0
                                         : fstat(folder.descriptor, &status) == 0;
}

// A regular file on another device than its folder is a mount's root.
// Where the system cannot say so itself, that is the sign; a file mounted
// from the same device then shows only in the refused rename.
void tell_mount_root(const Folder& folder, FileFacts& facts) {
    struct stat status{};
    if (stat_folder(folder, status)) {
        facts.mount_root = static_cast<unsigned long long>(status.st_dev) != facts.device;
    }
}

Failure close_after(int descriptor, const Failure& failure) {
    close(descriptor);
    return failure;
}

// Makes the stream of a file just opened as `descriptor`, as `mode` says,
// and fills in what it is. A pipe or device is written blocking, as any
// writer's; a regular file never blocks.
Failure finish_opening(int descriptor, const Folder& folder, const char* mode, std::FILE** stream, FileFacts& facts) {
    bool told_mount_root = false;
    if (!look(descriptor, nullptr, facts, told_mount_root)) {
        return close_after(descriptor, last_failure());
    }
    if (facts.type == FileType::regular && !told_mount_root) {
        tell_mount_root(folder, facts);
    }
    if (facts.type != FileType::regular) {
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            return close_after(descriptor, last_failure());
        }
    }
    *stream = fdopen(descriptor, mode);
    return *stream != nullptr ? Failure{} : close_after(descriptor, last_failure());
}

#if TAVELIX_HAVE_XATTR
#if TAVELIX_HAVE_ENODATA
constexpr int NO_SUCH_ATTRIBUTE = ENODATA;
#else
constexpr int NO_SUCH_ATTRIBUTE = ENOATTR;
#endif
constexpr const char* ACCESS_ACL = "system.posix_acl_access";

// Copies the extended attributes of the open file `from`, its access list
// among them, to the open file `to`. An access list that the folder's
// default list gave the new file goes when `from` has none.
Failure copy_attributes(int from, int to) {
    ssize_t list_size = flistxattr(from, nullptr, 0);
    if (list_size < 0) {
        return errno == ENOTSUP ? Failure{} : last_failure();
    }
    char* names = nullptr;
    if (list_size > 0) {
        names = static_cast<char*>(std::malloc(static_cast<std::size_t>(list_size)));
        if (names == nullptr) {
            return Failure{FailureKind::other, ENOMEM};
        }
        list_size = flistxattr(from, names, static_cast<std::size_t>(list_size));
        if (list_size < 0) {
            const Failure failure = last_failure();  // ERANGE: the list grew meanwhile
            std::free(names);
            return failure;
        }
    }
    Failure failure{};
    bool has_access_acl = false;
    for (ssize_t at = 0; at < list_size && failure.done();) {
        const char* name = names + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        // Security labels are the system's to give to a new file.
        if (std::strncmp(name, "security.", 9) == 0) {
            continue;
        }
        has_access_acl = has_access_acl || std::strcmp(name, ACCESS_ACL) == 0;
        const ssize_t value_size = fgetxattr(from, name, nullptr, 0);
        if (value_size < 0) {
            failure = errno == NO_SUCH_ATTRIBUTE ? Failure{} : last_failure();
            continue;
        }
        void* value = std::malloc(value_size > 0 ? static_cast<std::size_t>(value_size) : 1);
        if (value == nullptr) {
            failure = Failure{FailureKind::other, ENOMEM};
            continue;
        }
        const ssize_t got = fgetxattr(from, name, value, static_cast<std::size_t>(value_size));
        if (got < 0 || fsetxattr(to, name, value, static_cast<std::size_t>(got), 0) != 0) {
            failure = last_failure();
        }
        std::free(value);
    }
    std::free(names);
    if (failure.done() && !has_access_acl && fremovexattr(to, ACCESS_ACL) != 0 && errno != NO_SUCH_ATTRIBUTE &&
        errno != ENOTSUP) {
        failure = last_failure();
    }
    return failure;
}
#else
// Without extended attribute calls only the owner, the group and the
// permissions are carried over.
Failure copy_attributes(int, int) { return Failure{}; }
#endif

// Sets `mode` on `to` and checks that all of it took: a set-group-id bit
// for a group the user is not in is dropped quietly.
Failure set_mode(int to, mode_t mode) {
    if (fchmod(to, mode) != 0) {
        return last_failure();
    }
    struct stat status{};
    if ((mode & (S_ISUID | S_ISGID)) != 0 && (fstat(to, &status) != 0 || (status.st_mode & 07777) != mode)) {
        return Failure{FailureKind::no_permission, EPERM};
    }
    return Failure{};
}

// The owner first, for a change of owner clears the set-id bits; the
// permissions last, for they are also the access list's mask, and the old
// file's mode is what holds its mask. The set-id bits are tried at once,
// so that one the user may not set shows now, and then taken off until the
// content is written: a write by a user without the right to keep them
// clears them. What did not take is not stripped silently: the caller
// writes in place instead.
Failure copy_settings(int from, int to, unsigned& mode_after_writing) {
    mode_after_writing = 0;
    struct stat old_status{};
    struct stat new_status{};
    if (fstat(from, &old_status) != 0 || fstat(to, &new_status) != 0) {
        return last_failure();
    }
    if (old_status.st_uid != new_status.st_uid || old_status.st_gid != new_status.st_gid) {
        const uid_t owner = old_status.st_uid != new_status.st_uid ? old_status.st_uid : static_cast<uid_t>(-1);
        const gid_t group = old_status.st_gid != new_status.st_gid ? old_status.st_gid : static_cast<gid_t>(-1);
        if (fchown(to, owner, group) != 0) {
            return last_failure();
        }
    }
    const Failure attributes = copy_attributes(from, to);
    if (!attributes.done()) {
        return attributes;
    }
    const mode_t mode = old_status.st_mode & 07777;
    const Failure set = set_mode(to, mode);
    if (!set.done() || (mode & (S_ISUID | S_ISGID)) == 0) {
        return set;
    }
    mode_after_writing = mode;
    return fchmod(to, mode & ~static_cast<mode_t>(S_ISUID | S_ISGID)) == 0 ? Failure{} : last_failure();
}

unsigned long long seed() {
    unsigned long long value = 0;
#if TAVELIX_HAVE_GETRANDOM
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
#endif
    const int source = open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (source >= 0) {
        const ssize_t got = read(source, &value, sizeof value);
        close(source);
        if (got == static_cast<ssize_t>(sizeof value)) {
            return value;
        }
    }
    struct timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(now.tv_sec) << 30U) ^
           static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&value));
}

}  // namespace

// Asked once: a run never changes its user.
User current_user() {
    static const uid_t user = geteuid();
    return User{true, user};
}

// The current folder is looked in by the name of each file: it is the
// same folder for every name the run uses, and so nothing need be opened.
Failure open_folder_of(const char* path, Folder& folder) {
    folder = Folder{};
    const std::size_t length = folder_length(path);
    if (length == 0) {
        folder.open = true;
        folder.descriptor = AT_FDCWD;
        return Failure{};
    }
    char* name = static_cast<char*>(std::malloc(length + 1));
    if (name == nullptr) {
        return Failure{FailureKind::other, ENOMEM};
    }
    std::memcpy(name, path, length);
    name[length] = '\0';
    folder.descriptor = open(name, FOLDER_OPEN_FLAGS);
    folder.open = folder.descriptor >= 0;
    const Failure failure = folder.open ? Failure{} : last_failure();
    std::free(name);
    return failure;
}

Failure open_root_folder(Folder& folder) {
    folder = Folder{};
    folder.descriptor = open("/", FOLDER_OPEN_FLAGS);
    folder.open = folder.descriptor >= 0;
    return folder.open ? Failure{} : last_failure();
}

// Opened without following a link, and checked against what was looked
// at: a folder put in its place meanwhile is not the one judged.
Failure open_folder_in(const Folder& within, const char* name, const FileFacts& seen, Folder& folder) {
    folder = Folder{};
    const int descriptor = openat(within.descriptor, name, FOLDER_OPEN_FLAGS | O_NOFOLLOW);
    if (descriptor < 0) {
        return errno == ELOOP || errno == ENOTDIR ? changed() : last_failure();
    }
    FileFacts opened;
    bool told_mount_root = false;
    if (!look(descriptor, nullptr, opened, told_mount_root)) {
        return close_after(descriptor, last_failure());
    }
    if (!same_identity(opened, seen)) {
        return close_after(descriptor, changed());
    }
    folder.open = true;
    folder.descriptor = descriptor;
    return Failure{};
}

void close_folder(Folder& folder) {
    if (folder.open && folder.descriptor != AT_FDCWD) {
        close(folder.descriptor);
    }
    folder = Folder{};
}

Failure look_at_folder(const Folder& folder, FolderFacts& facts) {
    struct stat status{};
    if (!stat_folder(folder, status)) {
        return last_failure();
    }
    facts.owner_known = true;
    facts.owner = status.st_uid;
    facts.writers_known = true;
    facts.others_may_write = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    facts.sticky = (status.st_mode & S_ISVTX) != 0;
    return Failure{};
}

Failure look_in(const Folder& folder, const char* name, FileFacts& facts) {
    bool told_mount_root = false;
    if (look(folder.descriptor, name, facts, told_mount_root)) {
        if (facts.type == FileType::regular && !told_mount_root) {
            tell_mount_root(folder, facts);
        }
        return Failure{};
    }
    facts = FileFacts{};
    return errno == ENOENT ? Failure{} : last_failure();
}

// The link is read, then looked at again: one that was swapped meanwhile,
// even for a moment and back, has another identity or change time, and
// what it said is not taken.
Failure read_link_in(const Folder& folder, const char* name, const FileFacts& seen, char* target, std::size_t size) {
    const ssize_t got = readlinkat(folder.descriptor, name, target, size);
    if (got < 0) {
        return errno == EINVAL || errno == ENOENT ? changed() : last_failure();
    }
    if (static_cast<std::size_t>(got) >= size) {
        return Failure{FailureKind::name_refused, ENAMETOOLONG};
    }
    target[got] = '\0';
    FileFacts now;
    bool told_mount_root = false;
    if (!look(folder.descriptor, name, now, told_mount_root) || now.type != FileType::symbolic_link ||
        !same_identity(now, seen) || now.changed != seen.changed) {
        return changed();
    }
    return Failure{};
}

// Without O_CREAT, which fs.protected_regular refuses for another user's
// file in a sticky folder even when that file may be written; and without
// waiting, unless asked, so that a named pipe does not hold up a run that
// only looks. Opening a file for writing changes neither its content nor
// its times.
Failure open_for_writing_in(const Folder& folder, const char* name, bool wait, std::FILE** stream, FileFacts& facts) {
    *stream = nullptr;
    const int descriptor =
        openat(folder.descriptor, name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | (wait ? 0 : O_NONBLOCK));
    if (descriptor < 0) {
        return errno == ELOOP ? changed() : last_failure();
    }
    return finish_opening(descriptor, folder, "wb", stream, facts);
}

Failure create_in(const Folder& folder, const char* name, std::FILE** stream) {
    *stream = nullptr;
    const int descriptor =
        openat(folder.descriptor, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return last_failure();
    }
    *stream = fdopen(descriptor, "wb");
    return *stream != nullptr ? Failure{} : close_after(descriptor, last_failure());
}

Failure open_for_reading_in(const Folder& folder, const char* name, std::FILE** stream, FileFacts& facts) {
    *stream = nullptr;
    const int descriptor = openat(folder.descriptor, name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        return errno == ELOOP ? changed() : last_failure();
    }
    return finish_opening(descriptor, folder, "rb", stream, facts);
}

// A file opened by someone else while it is open to them stays open to
// them, whatever permissions it gets later: one that is to get another
// file's settings is its owner's alone until then.
Failure create_new_file(const char* path, bool owner_only, std::FILE** stream) {
    *stream = nullptr;
    const mode_t permissions = owner_only ? S_IRUSR | S_IWUSR : 0666;
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, permissions);
    if (descriptor < 0) {
        // A file system of short names refuses a long one with EINVAL.
        return errno == EINVAL ? Failure{FailureKind::name_refused, EINVAL} : last_failure();
    }
    *stream = fdopen(descriptor, "wb");
    if (*stream != nullptr) {
        return Failure{};
    }
    const Failure failure = last_failure();
    close(descriptor);
    unlink(path);
    return failure;
}

Failure remove_file(const char* path) { return unlink(path) == 0 ? Failure{} : last_failure(); }

// From the open file where there is one: looked up by its path again, it
// could be another file by now. The old file is opened without waiting,
// so that a named pipe cannot hold the run up here.
Failure copy_file_settings(const char* from_path, std::FILE* from, std::FILE* to, unsigned& mode_after_writing) {
    mode_after_writing = 0;
    const int source =
        from != nullptr ? fileno(from) : open(from_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source < 0) {
        return last_failure();
    }
    const Failure failure = copy_settings(source, fileno(to), mode_after_writing);
    if (from == nullptr) {
        close(source);
    }
    return failure;
}

Failure set_mode_after_writing(std::FILE* stream, unsigned mode) {
    return set_mode(fileno(stream), static_cast<mode_t>(mode));
}

Failure replace_file(const char* from, const char* to) {
    return std::rename(from, to) == 0 ? Failure{} : last_failure();
}

// Open file description locks where the system has them: they belong to
// the open file, not the process, and on Linux they exclude the record
// locks of the fallback, so that runs of both builds take turns.
Failure lock_file(std::FILE* stream) {
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
#if TAVELIX_HAVE_OFD_LOCKS
    constexpr int WAIT_FOR_LOCK = F_OFD_SETLKW;
#else
    constexpr int WAIT_FOR_LOCK = F_SETLKW;
#endif
    int result = 0;
    do {
        result = fcntl(fileno(stream), WAIT_FOR_LOCK, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? Failure{} : last_failure();
}

Failure cut_to_length(std::FILE* stream, long length) {
    return ftruncate(fileno(stream), length) == 0 ? Failure{} : last_failure();
}

// Installed with the ending signals held: a signal that should stay
// ignored cannot reach the handler in the moment before it is ignored
// again, since setting SIG_IGN drops it.
void on_ending_signals(void (*before_ending)()) {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    before_ending_hook.store(before_ending);
    hold_ending_signals();
    struct sigaction action{};
    action.sa_handler = end_by_signal;
    action.sa_mask = ending_signals();
    for_each_ending_signal([&action](int signal_number) {
        struct sigaction previous{};
        if (sigaction(signal_number, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            sigaction(signal_number, &previous, nullptr);
        }
    });
    release_ending_signals();
}

void remove_file_while_ending(const char* path) { unlink(path); }

// Blocked, a signal stays pending until the mask lets it through.
void hold_ending_signals() {
    if (hold_depth++ == 0) {
        const sigset_t blocked = ending_signals();
        sigprocmask(SIG_BLOCK, &blocked, &mask_before_holding);
    }
}

void release_ending_signals() {
    if (hold_depth == 0) {
        return;
    }
    --hold_depth;
    if (hold_depth == 0) {
        sigprocmask(SIG_SETMASK, &mask_before_holding, nullptr);
    }
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

// A run draws its numbers from one seed: from the kernel, or else from the
// clock and the stack's address, so that two runs with the same process id
// (a container's first process, say) still differ. Each number is the next
// of splitmix64 from there, so that a run asks the system once.
unsigned long long random_number() {
    static unsigned long long state = 0;
    static bool seeded = false;
    if (!seeded) {
        seeded = true;
        state = seed();
    }
    state += 0x9E3779B97F4A7C15ULL;
    unsigned long long mixed = state;
    mixed = (mixed ^ (mixed >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27U)) * 0x94D049BB133111EBULL;
    return mixed ^ (mixed >> 31U);
}

std::size_t folder_length(const char* path) {
    const char* separator = std::strrchr(path, '/');
    return separator == nullptr ? 0 : static_cast<std::size_t>(separator - path) + 1;
}

bool is_path_separator(char c) { return c == '/'; }

// One poll tells which of the three are closed: it marks a descriptor that
// is not open as invalid. Where even the null device is missing (a bare
// chroot), a folder stands in: reading and writing it fail, and nothing
// reaches a file.
void open_missing_standard_streams() {
    struct pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(streams, 3, 0) < 0) {
        return;
    }
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if ((streams[descriptor].revents & POLLNVAL) == 0) {
            continue;
        }
        int opened = open("/dev/null", (descriptor == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (opened < 0) {
            opened = open("/", O_RDONLY | O_DIRECTORY);
        }
        // Where a lower one found nothing to open, this lands on it: it
        // stays there, so that no file the run opens can take that place.
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            if (opened > 2) {
                close(opened);
            }
        }
    }
}

void treat_file_size_limit_as_write_error() {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void read_standard_input_as_bytes() {}
