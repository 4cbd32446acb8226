#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.hpp"

// Older C libraries name the attribute only in the kernel's headers.
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

constexpr const char* ACCESS_ACL = "system.posix_acl_access";

// The signals that end a run and after which its temporary file must go.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The temporary files that a signal removes. A run has one; the slots only
// let tests keep a few open at once.
constexpr int MAX_REGISTERED = 8;
const char* volatile registered[MAX_REGISTERED];

FileStep step_after(int error) {
    return error == EACCES || error == EPERM || error == ENOTSUP || error == EBUSY || error == EXDEV ? FileStep::refused
                                                                                                     : FileStep::failed;
}

// Only async-signal-safe calls: unlink, signal and raise. The signal is
// blocked while this runs, so the raised one ends the process with the
// default action as soon as the handler returns, and the shell sees it.
extern "C" void remove_and_end(int signal_number) {
    for (const char* volatile& name : registered) {
        if (name != nullptr) {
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

// A part of the temporary name that no other run is likely to pick, even
// one with the same process id (a container's first process, say): from the
// kernel, or else from the clock and the stack's address.
unsigned long long random_part() {
    unsigned long long value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(now.tv_sec) << 30U) ^
           static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&value));
}

// Copies the extended attributes of `from`, its access list among them, to
// the open file `descriptor`. An access list that the folder's default list
// gave the new file goes when `from` has none.
FileStep copy_attributes(const char* from, int descriptor) {
    ssize_t list_size = listxattr(from, nullptr, 0);
    if (list_size < 0) {
        return errno == ENOTSUP ? FileStep::done : step_after(errno);
    }
    char* names = nullptr;
    if (list_size > 0) {
        names = static_cast<char*>(std::malloc(static_cast<std::size_t>(list_size)));
        if (names == nullptr) {
            return FileStep::failed;
        }
        list_size = listxattr(from, names, static_cast<std::size_t>(list_size));
        if (list_size < 0) {
            const int error = errno;
            std::free(names);
            return step_after(error);  // ERANGE: the list grew meanwhile
        }
    }
    FileStep step = FileStep::done;
    bool has_access_acl = false;
    for (ssize_t at = 0; at < list_size && step == FileStep::done;) {
        const char* name = names + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        // Security labels are the system's to give to a new file.
        if (std::strncmp(name, "security.", 9) == 0) {
            continue;
        }
        has_access_acl = has_access_acl || std::strcmp(name, ACCESS_ACL) == 0;
        const ssize_t value_size = getxattr(from, name, nullptr, 0);
        if (value_size < 0) {
            step = errno == ENODATA ? FileStep::done : step_after(errno);
            continue;
        }
        void* value = std::malloc(value_size > 0 ? static_cast<std::size_t>(value_size) : 1);
        if (value == nullptr) {
            step = FileStep::failed;
            continue;
        }
        const ssize_t got = getxattr(from, name, value, static_cast<std::size_t>(value_size));
        if (got < 0 || fsetxattr(descriptor, name, value, static_cast<std::size_t>(got), 0) != 0) {
            step = step_after(errno);
        }
        std::free(value);
    }
    std::free(names);
    if (step == FileStep::done && !has_access_acl && fremovexattr(descriptor, ACCESS_ACL) != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
        step = step_after(errno);
    }
    return step;
}

}  // namespace

PathKind path_kind(const char* path) {
    struct statx status {};
    if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_NLINK, &status) != 0) {
        if (errno != ENOSYS) {
            // What cannot be looked at is left to the open to judge.
            return errno == ENOENT ? PathKind::missing : PathKind::in_place;
        }
        // A kernel or a sandbox without statx: a bind mount is then only
        // told by the refused rename.
        struct stat old_status {};
        if (lstat(path, &old_status) != 0) {
            return errno == ENOENT ? PathKind::missing : PathKind::in_place;
        }
        status.stx_mode = static_cast<std::uint16_t>(old_status.st_mode);
        status.stx_nlink = static_cast<std::uint32_t>(old_status.st_nlink);
    }
    if (S_ISLNK(status.stx_mode)) {
        return path_is_folder(path) ? PathKind::folder : PathKind::in_place;
    }
    if (S_ISDIR(status.stx_mode)) {
        return PathKind::folder;
    }
    // A file mounted over another (a container's bind mount) shows the
    // device and inode of its source, and no rename can replace it.
    const bool mount_root = (status.stx_attributes_mask & status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return S_ISREG(status.stx_mode) && status.stx_nlink == 1 && !mount_root ? PathKind::replaceable
                                                                            : PathKind::in_place;
}

bool path_exists(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0;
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
// file in a sticky folder even when that file may be written.
bool can_write(const char* path) {
    const int descriptor = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    close(descriptor);
    return true;
}

std::FILE* open_for_writing(const char* path, bool create) {
    const int descriptor = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
        close(descriptor);
    }
    return stream;
}

bool is_regular_stream(std::FILE* stream) {
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

bool cut_to_length(std::FILE* stream, long length) { return ftruncate(fileno(stream), length) == 0; }

FileStep create_temporary(const char* path, char** name, std::FILE** stream) {
    *name = nullptr;
    *stream = nullptr;
    int slot = 0;
    while (slot < MAX_REGISTERED && registered[slot] != nullptr) {
        ++slot;
    }
    const long pid = static_cast<long>(getpid());
    // Every name has the same length: the random part is written in full.
    const int length = std::snprintf(nullptr, 0, "%s.%ld-%016llx.tmp", path, pid, 0ULL);
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) + 1 : 0;
    char* candidate = slot < MAX_REGISTERED && size > 0 ? static_cast<char*>(std::malloc(size)) : nullptr;
    if (candidate == nullptr) {
        return FileStep::failed;
    }
    // A signal between creating the file and registering it would leave it.
    // Blocked, too, a signal that should stay ignored cannot reach the
    // handler for the moment it is installed: setting SIG_IGN again drops
    // it.
    const sigset_t blocked = ending_signals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    install_handlers_once();
    int descriptor = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && descriptor < 0 && error == EEXIST; ++attempt) {
        std::snprintf(candidate, size, "%s.%ld-%016llx.tmp", path, pid, random_part());
        descriptor = open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        error = descriptor < 0 ? errno : 0;
    }
    if (descriptor >= 0) {
        registered[slot] = candidate;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (descriptor < 0) {
        std::free(candidate);
        return error == EACCES || error == EPERM ? FileStep::refused : FileStep::failed;
    }
    *stream = fdopen(descriptor, "wb");
    if (*stream == nullptr) {
        close(descriptor);
        remove_temporary(candidate, true);
        return FileStep::failed;
    }
    *name = candidate;
    return FileStep::done;
}

// The owner first, for a change of owner clears the set-id bits; the
// permissions last, for they are also the access list's mask, and the old
// file's mode is what holds its mask. What did not take is not stripped
// silently: the caller writes in place instead.
FileStep copy_file_settings(const char* from, std::FILE* stream) {
    const int descriptor = fileno(stream);
    struct stat old_status {};
    struct stat new_status {};
    if (stat(from, &old_status) != 0 || fstat(descriptor, &new_status) != 0) {
        return step_after(errno);
    }
    if (old_status.st_uid != new_status.st_uid || old_status.st_gid != new_status.st_gid) {
        const uid_t owner = old_status.st_uid != new_status.st_uid ? old_status.st_uid : static_cast<uid_t>(-1);
        const gid_t group = old_status.st_gid != new_status.st_gid ? old_status.st_gid : static_cast<gid_t>(-1);
        if (fchown(descriptor, owner, group) != 0) {
            return step_after(errno);
        }
    }
    const FileStep attributes = copy_attributes(from, descriptor);
    if (attributes != FileStep::done) {
        return attributes;
    }
    const mode_t mode = old_status.st_mode & 07777;
    if (fchmod(descriptor, mode) != 0) {
        return step_after(errno);
    }
    // A set-group-id bit for a group the user is not in is dropped quietly.
    if ((mode & S_ISGID) != 0 && (fstat(descriptor, &new_status) != 0 || (new_status.st_mode & 07777) != mode)) {
        return FileStep::refused;
    }
    return FileStep::done;
}

FileStep replace_file(const char* from, const char* to) {
    return std::rename(from, to) == 0 ? FileStep::done : step_after(errno);
}

// No signal needs blocking here: one that comes before the slot is cleared
// only removes a file that is gone already, or about to go.
void remove_temporary(char* name, bool remove) {
    if (remove) {
        unlink(name);
    }
    for (int slot = 0; slot < MAX_REGISTERED; ++slot) {
        if (registered[slot] == name) {
            registered[slot] = nullptr;
        }
    }
    std::free(name);
}

void treat_file_size_limit_as_write_error() { std::signal(SIGXFSZ, SIG_IGN); }

void read_standard_input_as_bytes() {}
