#include "output_file.hpp"

#include <cerrno>
#include <csignal>

// The few calls that differ between systems are kept in this block. The
// program asks them of the system directly: std::filesystem would do the
// same, but doubles the size of the static program and adds a tenth of a
// millisecond to every run's start.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// What is at masth.sor's name before the run, and so how it is written.
enum class ExistingOutput {
    none,         // nothing: a temporary file is renamed to the name
    replaceable,  // a regular file with no other name: replaced the same way
    in_place,     // a link, a file with other names, a device or a pipe: written itself
    folder,       // refused
};

#ifdef _WIN32

ExistingOutput existing_output(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Some devices have no attributes; opening them tells what they take.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ExistingOutput::none
                                                                              : ExistingOutput::in_place;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return ExistingOutput::folder;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return ExistingOutput::in_place;
    }
    // Hard links and devices are only told apart through an open handle.
    const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return ExistingOutput::in_place;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool single_name = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
                             information.nNumberOfLinks == 1;
    CloseHandle(file);
    return single_name ? ExistingOutput::replaceable : ExistingOutput::in_place;
}

bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// The volume and the file's index on it name a file whatever the path.
bool same_file(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION identities[2];
    const char* const paths[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        const HANDLE file = CreateFileA(paths[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        const bool known = GetFileInformationByHandle(file, &identities[i]) != 0;
        CloseHandle(file);
        if (!known) {
            return false;
        }
    }
    return identities[0].dwVolumeSerialNumber == identities[1].dwVolumeSerialNumber &&
           identities[0].nFileIndexHigh == identities[1].nFileIndexHigh &&
           identities[0].nFileIndexLow == identities[1].nFileIndexLow;
}

// Creates `name` for writing, failing when anything of that name exists.
std::FILE* create_exclusively(const char* name) {
    const int descriptor = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        _close(descriptor);
    }
    return stream;
}

long process_id() { return static_cast<long>(_getpid()); }

// Opens for writing and closes at once. The handle shares deletion, so that
// it does not stand in the way of another run's rename meanwhile.
bool is_writable(const char* path) {
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

// A writable file's permissions on Windows are its access list, which a new
// file in the same folder inherits as the old one did.
bool copy_permissions(const char*, const char*) { return true; }

bool is_regular_file(std::FILE* stream) {
    struct _stat64 status;
    return _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

bool cut_to(std::FILE* stream, long length) { return _chsize_s(_fileno(stream), length) == 0; }

bool folder_at(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

#else

ExistingOutput existing_output(const char* path) {
    struct stat status {};
    if (lstat(path, &status) != 0) {
        // What cannot be looked at is left to the open to judge.
        return errno == ENOENT ? ExistingOutput::none : ExistingOutput::in_place;
    }
    if (S_ISLNK(status.st_mode)) {
        struct stat target {};
        return stat(path, &target) == 0 && S_ISDIR(target.st_mode) ? ExistingOutput::folder : ExistingOutput::in_place;
    }
    if (S_ISDIR(status.st_mode)) {
        return ExistingOutput::folder;
    }
    return S_ISREG(status.st_mode) && status.st_nlink == 1 ? ExistingOutput::replaceable : ExistingOutput::in_place;
}

bool exists(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0;
}

// The device and the inode name a file whatever the path.
bool same_file(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::FILE* create_exclusively(const char* name) { return std::fopen(name, "wbx"); }

long process_id() { return static_cast<long>(getpid()); }

// Opening for appending changes neither the file's content nor its times.
bool is_writable(const char* path) {
    std::FILE* probe = std::fopen(path, "ab");
    if (probe == nullptr) {
        return false;
    }
    std::fclose(probe);
    return true;
}

bool copy_permissions(const char* from, const char* to) {
    struct stat status {};
    return stat(from, &status) == 0 && chmod(to, status.st_mode & 07777) == 0;
}

bool is_regular_file(std::FILE* stream) {
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

bool cut_to(std::FILE* stream, long length) { return ftruncate(fileno(stream), length) == 0; }

bool folder_at(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

#endif

// Writes masth.sor itself. Opening it for update changes nothing yet, so a
// run that fails before writing leaves it as it was; a regular file is cut
// to the new content's length when the run commits.
bool open_in_place(OutputFile& output) {
    output.stream = std::fopen(output.path, "r+b");
    if (output.stream == nullptr && !exists(output.path)) {
        // A symbolic link to a file not there yet: the target is made.
        output.stream = std::fopen(output.path, "wb");
    }
    if (output.stream == nullptr) {
        return false;
    }
    output.cut_at_end = is_regular_file(output.stream);
    return true;
}

// Creates the temporary file beside masth.sor under a name of this run's
// own. The process id keeps two runs at once apart; exclusive creation makes
// sure of it, and steps past a file that a killed run left behind.
bool open_temporary(OutputFile& output, bool replaces_existing) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(output.temporary, sizeof output.temporary, "%s.%ld-%d.tmp", output.path, process_id(), attempt);
        output.stream = create_exclusively(output.temporary);
        if (output.stream != nullptr) {
            break;
        }
        if (!exists(output.temporary)) {
            break;  // not a name clash: the folder cannot take a new file
        }
    }
    if (output.stream == nullptr) {
        output.temporary[0] = '\0';
        return false;
    }
    // The new masth.sor keeps the permissions the user gave the old one.
    if (replaces_existing && !copy_permissions(output.path, output.temporary)) {
        discard_output(output);
        return false;
    }
    return true;
}

}  // namespace

bool is_folder(const char* path) { return folder_at(path); }

bool replace_file(const char* from, const char* to) {
#ifdef _WIN32
    // Windows refuses to replace a file while another program has it open
    // (another run looking at it, a virus scanner, an indexer); such a
    // handle is soon closed, so the rename is tried again for a while.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            return false;
        }
        Sleep(10);
    }
    return false;
#else
    return std::rename(from, to) == 0;
#endif
}

bool open_output(const char* path, const char* input_path, OutputFile& output) {
    output = OutputFile{};
    output.path = path;
    const ExistingOutput existing = existing_output(path);
    if (existing != ExistingOutput::none && same_file(path, input_path)) {
        return false;  // writing it would destroy the index while it is read
    }
    switch (existing) {
        case ExistingOutput::none:
            return open_temporary(output, false);
        case ExistingOutput::replaceable:
            if (!is_writable(path)) {
                return false;  // a read-only masth.sor is the user's to keep
            }
            // A folder that takes no new file still lets its files be
            // written, as they were before the run had temporary files.
            return open_temporary(output, true) || open_in_place(output);
        case ExistingOutput::in_place:
            return open_in_place(output);
        case ExistingOutput::folder:
            break;
    }
    return false;
}

bool commit_output(OutputFile& output, StreamCloser close, FileReplacer replace) {
    if (output.stream == nullptr) {
        return false;
    }
    bool written = std::fflush(output.stream) == 0 && std::ferror(output.stream) == 0;
    if (written && output.cut_at_end) {
        const long length = std::ftell(output.stream);
        written = length >= 0 && cut_to(output.stream, length);
    }
    // The close writes out what the stream still holds; a failure here (a
    // full disk, say) means the new content is incomplete.
    const bool closed = close(output.stream) == 0;
    output.stream = nullptr;
    if (output.temporary[0] == '\0') {
        return written && closed;
    }
    const bool replaced = written && closed && replace(output.temporary, output.path);
    if (!replaced) {
        std::remove(output.temporary);
    }
    output.temporary[0] = '\0';
    return replaced;
}

void discard_output(OutputFile& output) {
    if (output.stream != nullptr) {
        std::fclose(output.stream);
        output.stream = nullptr;
    }
    if (output.temporary[0] != '\0') {
        std::remove(output.temporary);
        output.temporary[0] = '\0';
    }
}

void treat_file_size_limit_as_write_error() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}
