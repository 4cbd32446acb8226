#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// Calls that only some systems have, each found by the build (CMake's
// checks, or none at all with TAVELIX_PORTABLE_POSIX), with a plain POSIX
// fallback.
#if TAVELIX_HAVE_GETRANDOM
#include <sys/random.h>
#endif
#if TAVELIX_HAVE_XATTR
#include <sys/xattr.h>
#endif
#if TAVELIX_HAVE_FLOCK
#include <sys/file.h>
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

// The signals that end a run and after which its temporary file must go.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The temporary files that a signal removes. A run has one; the slots only
// let tests keep a few open at once. A handler may only read objects that
// are lock-free atomics, so the slots are.
constexpr int MAX_REGISTERED = 8;
std::atomic<const char*> registered[MAX_REGISTERED];
static_assert(std::atomic<const char*>::is_always_lock_free, "a signal handler reads the slots");

Failure failure_of(int error) {
    if (error == EACCES || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP) {
        return Failure::no_permission;
    }
    if (error == ENOSPC || error == EDQUOT) {
        return Failure::no_space;
    }
    if (error == EEXIST || error == ENAMETOOLONG) {
        return Failure::name_refused;
    }
    if (error == EBUSY || error == ETXTBSY) {
        return Failure::in_use;
    }
    return error == EXDEV ? Failure::cross_device : Failure::other;
}

// Only async-signal-safe calls: unlink, signal and raise. The signal is
// blocked while this runs, so the raised one ends the process with the
// default action as soon as the handler returns, and the shell sees it.
extern "C" void remove_and_end(int signal_number) {
    for (const std::atomic<const char*>& slot : registered) {
        if (const char* name = slot.load()) {
            unlink(name);
        }
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : ENDING_SIGNALS) {
        sigaddset(&set, signal_number);
    }
    return set;
}

// A signal that was ignored when the run started (nohup, a background job)
// stays ignored.
void install_handlers_once() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    action.sa_mask = ending_signals();
    for (const int signal_number : ENDING_SIGNALS) {
        struct sigaction previous {};
        if (sigaction(signal_number, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            sigaction(signal_number, &previous, nullptr);
        }
    }
}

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
    return S_ISFIFO(mode) ? FileType::pipe : FileType::other;
}

constexpr long long NANOSECONDS = 1000000000LL;

#if TAVELIX_HAVE_STATX
// A kernel or a sandbox without statx answers every look with stat instead,
// so that all identities of a run are told the same way.
bool statx_missing = false;
#endif

// Looks at `path`, a final link not followed (`descriptor` AT_FDCWD), or at
// the open file `descriptor` (`path` nullptr). `told_mount_root` says
// whether the system could tell a mount's root. False, with errno set, when
// the look failed.
bool look(int descriptor, const char* path, FileFacts& facts, bool& told_mount_root) {
    facts = FileFacts{};
    told_mount_root = false;
#if TAVELIX_HAVE_STATX
    if (!statx_missing) {
        struct statx status {};
        constexpr unsigned WANTED = STATX_TYPE | STATX_NLINK | STATX_UID | STATX_INO | STATX_CTIME;
        const int flags = path == nullptr ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
        if (statx(descriptor, path == nullptr ? "" : path, flags, WANTED, &status) == 0) {
            facts.type = type_of(status.stx_mode);
            facts.links = status.stx_nlink;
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
    struct stat status {};
    if ((path == nullptr ? fstat(descriptor, &status) : fstatat(descriptor, path, &status, AT_SYMLINK_NOFOLLOW)) != 0) {
        return false;
    }
    facts.type = type_of(status.st_mode);
    facts.links = static_cast<unsigned long>(status.st_nlink);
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

// The folder part of `path`, "." for a bare name, in storage from
// std::malloc; nullptr when there is none.
char* folder_of(const char* path) {
    const std::size_t length = folder_length(path);
    char* folder = static_cast<char*>(std::malloc(length > 0 ? length + 1 : 2));
    if (folder != nullptr) {
        std::memcpy(folder, length > 0 ? path : ".", length > 0 ? length : 1);
        folder[length > 0 ? length : 1] = '\0';
    }
    return folder;
}

// A file on another device than its folder is a mount's root. Where the
// system cannot say so itself, that is the sign; a file mounted from the
// same device then shows only in the refused rename.
void tell_mount_root(const char* path, FileFacts& facts) {
    char* folder = folder_of(path);
    FileFacts folder_facts;
    bool told = false;
    if (folder != nullptr && look(AT_FDCWD, folder, folder_facts, told)) {
        facts.mount_root = folder_facts.device != facts.device;
    }
    std::free(folder);
}

// Makes the stream of a file just opened at `path` as `descriptor` and
// fills in what it is. The descriptor is written blocking, as any writer's.
Failure finish_opening(int descriptor, const char* path, std::FILE** stream, FileFacts& facts) {
    bool told_mount_root = false;
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !look(descriptor, nullptr, facts, told_mount_root)) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return failure_of(error);
    }
    if (facts.type == FileType::regular && !told_mount_root) {
        tell_mount_root(path, facts);
    }
    *stream = fdopen(descriptor, "wb");
    if (*stream == nullptr) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return failure_of(error);
    }
    return Failure::none;
}

// What the symbolic link `path` says, made a path from where the program
// runs, in storage from std::malloc; nullptr, with errno set, when it
// cannot be read.
char* link_target(const char* path) {
    const std::size_t folder = folder_length(path);
    for (std::size_t size = 256; size <= 1U << 20U; size *= 2) {
        char* target = static_cast<char*>(std::malloc(folder + size));
        if (target == nullptr) {
            return nullptr;
        }
        const ssize_t got = readlink(path, target + folder, size);
        if (got >= 0 && static_cast<std::size_t>(got) < size) {
            const std::size_t length = static_cast<std::size_t>(got);
            target[folder + length] = '\0';
            if (target[folder] == '/') {
                std::memmove(target, target + folder, length + 1);
            } else {
                std::memcpy(target, path, folder);
            }
            return target;
        }
        const int error = errno;
        std::free(target);
        if (got < 0) {
            errno = error;
            return nullptr;
        }
    }
    errno = ENAMETOOLONG;
    return nullptr;
}

Failure create_file(const char* name, std::FILE** stream, bool temporary) {
    *stream = nullptr;
    int slot = 0;
    while (temporary && slot < MAX_REGISTERED && registered[slot].load() != nullptr) {
        ++slot;
    }
    if (slot == MAX_REGISTERED) {
        errno = EMFILE;
        return Failure::other;
    }
    // A signal between creating the file and registering it would leave it.
    // Blocked, too, a signal that should stay ignored cannot reach the
    // handler for the moment it is installed: setting SIG_IGN again drops
    // it.
    const sigset_t blocked = ending_signals();
    sigset_t previous;
    if (temporary) {
        sigprocmask(SIG_BLOCK, &blocked, &previous);
        install_handlers_once();
    }
    const int descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    const int error = errno;
    if (temporary) {
        if (descriptor >= 0) {
            registered[slot].store(name);
        }
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    if (descriptor < 0) {
        errno = error;
        // A file system of short names refuses a long one with EINVAL.
        return error == EINVAL ? Failure::name_refused : failure_of(error);
    }
    *stream = fdopen(descriptor, "wb");
    if (*stream == nullptr) {
        const int fdopen_error = errno;
        close(descriptor);
        remove_temporary(name);
        errno = fdopen_error;
        return Failure::other;
    }
    return Failure::none;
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
        return errno == ENOTSUP ? Failure::none : failure_of(errno);
    }
    char* names = nullptr;
    if (list_size > 0) {
        names = static_cast<char*>(std::malloc(static_cast<std::size_t>(list_size)));
        if (names == nullptr) {
            return Failure::other;
        }
        list_size = flistxattr(from, names, static_cast<std::size_t>(list_size));
        if (list_size < 0) {
            const int error = errno;
            std::free(names);
            errno = error;
            return failure_of(error);  // ERANGE: the list grew meanwhile
        }
    }
    Failure failure = Failure::none;
    bool has_access_acl = false;
    for (ssize_t at = 0; at < list_size && failure == Failure::none;) {
        const char* name = names + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        // Security labels are the system's to give to a new file.
        if (std::strncmp(name, "security.", 9) == 0) {
            continue;
        }
        has_access_acl = has_access_acl || std::strcmp(name, ACCESS_ACL) == 0;
        const ssize_t value_size = fgetxattr(from, name, nullptr, 0);
        if (value_size < 0) {
            failure = errno == NO_SUCH_ATTRIBUTE ? Failure::none : failure_of(errno);
            continue;
        }
        void* value = std::malloc(value_size > 0 ? static_cast<std::size_t>(value_size) : 1);
        if (value == nullptr) {
            failure = Failure::other;
            continue;
        }
        const ssize_t got = fgetxattr(from, name, value, static_cast<std::size_t>(value_size));
        if (got < 0 || fsetxattr(to, name, value, static_cast<std::size_t>(got), 0) != 0) {
            failure = failure_of(errno);
        }
        std::free(value);
    }
    std::free(names);
    if (failure == Failure::none && !has_access_acl && fremovexattr(to, ACCESS_ACL) != 0 &&
        errno != NO_SUCH_ATTRIBUTE && errno != ENOTSUP) {
        failure = failure_of(errno);
    }
    return failure;
}
#else
// Without extended attribute calls only the owner, the group and the
// permissions are carried over.
Failure copy_attributes(int, int) { return Failure::none; }
#endif

// The owner first, for a change of owner clears the set-id bits; the
// permissions last, for they are also the access list's mask, and the old
// file's mode is what holds its mask. What did not take is not stripped
// silently: the caller writes in place instead.
Failure copy_settings(int from, int to) {
    struct stat old_status {};
    struct stat new_status {};
    if (fstat(from, &old_status) != 0 || fstat(to, &new_status) != 0) {
        return failure_of(errno);
    }
    if (old_status.st_uid != new_status.st_uid || old_status.st_gid != new_status.st_gid) {
        const uid_t owner = old_status.st_uid != new_status.st_uid ? old_status.st_uid : static_cast<uid_t>(-1);
        const gid_t group = old_status.st_gid != new_status.st_gid ? old_status.st_gid : static_cast<gid_t>(-1);
        if (fchown(to, owner, group) != 0) {
            return failure_of(errno);
        }
    }
    const Failure attributes = copy_attributes(from, to);
    if (attributes != Failure::none) {
        return attributes;
    }
    const mode_t mode = old_status.st_mode & 07777;
    if (fchmod(to, mode) != 0) {
        return failure_of(errno);
    }
    // A set-group-id bit for a group the user is not in is dropped quietly.
    if ((mode & (S_ISUID | S_ISGID)) != 0 && (fstat(to, &new_status) != 0 || (new_status.st_mode & 07777) != mode)) {
        errno = EPERM;
        return Failure::no_permission;
    }
    return Failure::none;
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
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(now.tv_sec) << 30U) ^
           static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&value));
}

}  // namespace

unsigned long current_user() { return geteuid(); }

Failure look_at(const char* path, FileFacts& facts) {
    bool told_mount_root = false;
    if (look(AT_FDCWD, path, facts, told_mount_root)) {
        return Failure::none;
    }
    facts = FileFacts{};
    return errno == ENOENT ? Failure::none : failure_of(errno);
}

Failure look_at_folder_of(const char* path, FolderFacts& facts) {
    char* folder = folder_of(path);
    struct stat status {};
    const bool looked = folder != nullptr && stat(folder, &status) == 0;
    const int error = errno;
    std::free(folder);
    if (!looked) {
        errno = error;
        return failure_of(error);
    }
    facts.owner = status.st_uid;
    facts.mode = static_cast<unsigned>(status.st_mode & 07777);
    return Failure::none;
}

bool path_is_folder(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The device and the inode name a file whatever the path.
bool same_file(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Without O_CREAT, which fs.protected_regular refuses for another user's
// file in a sticky folder even when that file may be written; and without
// waiting, unless asked, so that a named pipe does not hold up a run that
// only looks. Opening a file for writing changes neither its content nor
// its times.
Failure open_existing(const char* path, bool wait, std::FILE** stream, FileFacts& facts) {
    *stream = nullptr;
    const int descriptor = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | (wait ? 0 : O_NONBLOCK));
    return descriptor < 0 ? failure_of(errno) : finish_opening(descriptor, path, stream, facts);
}

// The link is read, then looked at again: one that was swapped meanwhile,
// even for a moment and back, has another identity or change time, and
// what it said is not opened. The target is the link owner's choice, and
// opened as the system follows it.
Failure open_link_target(const char* path, const FileFacts& link, std::FILE** stream, FileFacts& facts) {
    *stream = nullptr;
    char* target = link_target(path);
    if (target == nullptr) {
        return failure_of(errno);
    }
    FileFacts now;
    bool told_mount_root = false;
    if (!look(AT_FDCWD, path, now, told_mount_root) || now.type != FileType::symbolic_link ||
        now.device != link.device || now.number != link.number || now.changed != link.changed) {
        std::free(target);
        errno = EAGAIN;
        return Failure::other;
    }
    int descriptor = open(target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0 && errno == ENOENT) {
        descriptor = open(target, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    }
    const Failure failure = descriptor < 0 ? failure_of(errno) : finish_opening(descriptor, target, stream, facts);
    const int error = errno;
    std::free(target);
    errno = error;
    return failure;
}

Failure create_temporary(const char* name, std::FILE** stream) { return create_file(name, stream, true); }

Failure create_new_file(const char* name, std::FILE** stream) { return create_file(name, stream, false); }

Failure remove_temporary(const char* name) {
    const int error = unlink(name) != 0 ? errno : 0;
    release_temporary(name);
    if (error == 0) {
        return Failure::none;
    }
    errno = error;
    return failure_of(error);
}

// No signal needs blocking here: one that comes before the slot is cleared
// only removes a file that is gone already, or about to go.
void release_temporary(const char* name) {
    for (std::atomic<const char*>& slot : registered) {
        if (slot.load() == name) {
            slot.store(nullptr);
        }
    }
}

// From the open file where there is one: looked up by its path again, it
// could be another file by now. The old file is opened without waiting,
// so that a named pipe cannot hold the run up here.
Failure copy_file_settings(const char* from_path, std::FILE* from, std::FILE* to) {
    const int source =
        from != nullptr ? fileno(from) : open(from_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source < 0) {
        return failure_of(errno);
    }
    const Failure failure = copy_settings(source, fileno(to));
    if (from == nullptr) {
        const int error = errno;
        close(source);
        errno = error;
    }
    return failure;
}

Failure replace_file(const char* from, const char* to) {
    return std::rename(from, to) == 0 ? Failure::none : failure_of(errno);
}

Failure lock_file(std::FILE* stream) {
    int result = 0;
    do {
#if TAVELIX_HAVE_FLOCK
        result = flock(fileno(stream), LOCK_EX);
#else
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        result = fcntl(fileno(stream), F_SETLKW, &lock);
#endif
    } while (result != 0 && errno == EINTR);
    return result == 0 ? Failure::none : failure_of(errno);
}

Failure cut_to_length(std::FILE* stream, long length) {
    return ftruncate(fileno(stream), length) == 0 ? Failure::none : failure_of(errno);
}

// Blocked, a signal stays pending; a process that exits never takes it.
void hold_ending_signals() {
    const sigset_t blocked = ending_signals();
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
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

void treat_file_size_limit_as_write_error() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void read_standard_input_as_bytes() {}
