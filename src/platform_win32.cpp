#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "platform.hpp"

namespace {

// The temporary files that closing the console or Ctrl-C removes. A run has
// one; the slots only let tests keep a few open at once. The console's
// handler runs on a thread of its own, so the slots are guarded, and so is
// whether the run holds those events back.
constexpr int MAX_REGISTERED = 8;
const char* registered[MAX_REGISTERED];
bool holding = false;
CRITICAL_SECTION registered_guard;

// Every file and folder is reported as this user's: on Windows the access
// lists decide who may do what.
constexpr unsigned long THE_USER = 1;

// Marks the registered files for deletion; they go when the process, which
// holds them open, ends. Returning FALSE lets the default handler end it.
// Once the run holds the events back, Ctrl-C is let pass, and closing the
// console waits here until the run has ended the process itself.
BOOL WINAPI remove_and_end(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    EnterCriticalSection(&registered_guard);
    const bool held = holding;
    for (const char* name : registered) {
        if (!held && name != nullptr) {
            DeleteFileA(name);
        }
    }
    LeaveCriticalSection(&registered_guard);
    if (held && event == CTRL_CLOSE_EVENT) {
        Sleep(INFINITE);
    }
    return held ? TRUE : FALSE;
}

void install_handler_once() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        InitializeCriticalSection(&registered_guard);
        SetConsoleCtrlHandler(remove_and_end, TRUE);
    }
}

// The C library's number for a system error, so that a message names it in
// the words it has on every system.
int error_number(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return EBUSY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_NOT_SUPPORTED:
            return ENOSYS;
        default:
            return EIO;
    }
}

Failure failure_after(DWORD error) {
    errno = error_number(error);
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_NOT_SUPPORTED:
            return Failure::no_permission;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return Failure::no_space;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return Failure::name_refused;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return Failure::in_use;
        case ERROR_NOT_SAME_DEVICE:
            return Failure::cross_device;
        default:
            return Failure::other;
    }
}

// For the C library's own calls, which leave their failure in errno.
Failure failure_of_errno() {
    if (errno == EACCES) {
        return Failure::no_permission;
    }
    return errno == ENOSPC ? Failure::no_space : Failure::other;
}

HANDLE handle_of(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void facts_of(HANDLE file, FileFacts& facts) {
    facts = FileFacts{};
    facts.owner = THE_USER;
    facts.links = 1;
    const DWORD kind = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION information;
    if (kind == FILE_TYPE_CHAR) {
        facts.type = FileType::device;
    } else if (kind == FILE_TYPE_PIPE) {
        facts.type = FileType::pipe;
    } else if (kind != FILE_TYPE_DISK || GetFileInformationByHandle(file, &information) == 0) {
        facts.type = FileType::other;
    } else {
        const DWORD attributes = information.dwFileAttributes;
        facts.type = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0       ? FileType::folder
                     : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileType::symbolic_link
                                                                        : FileType::regular;
        facts.links = information.nNumberOfLinks;
        facts.device = information.dwVolumeSerialNumber;
        facts.number = static_cast<unsigned long long>(information.nFileIndexHigh) << 32U | information.nFileIndexLow;
    }
}

// Makes the stream of a file just opened as `file` and fills in what it is.
Failure finish_opening(HANDLE file, std::FILE** stream, FileFacts& facts) {
    facts_of(file, facts);
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    *stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (*stream != nullptr) {
        return Failure::none;
    }
    if (descriptor < 0) {
        CloseHandle(file);
    } else {
        _close(descriptor);
    }
    errno = EMFILE;
    return Failure::other;
}

// The file is opened sharing deletion, so that the console's handler can
// delete it while the run still writes it.
Failure create_file(const char* name, std::FILE** stream, bool temporary) {
    *stream = nullptr;
    install_handler_once();
    EnterCriticalSection(&registered_guard);
    int slot = 0;
    while (temporary && slot < MAX_REGISTERED && registered[slot] != nullptr) {
        ++slot;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_TOO_MANY_OPEN_FILES;
    if (slot < MAX_REGISTERED) {
        file = CreateFileA(name, GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
    }
    if (temporary && file != INVALID_HANDLE_VALUE) {
        registered[slot] = name;
    }
    LeaveCriticalSection(&registered_guard);
    if (file == INVALID_HANDLE_VALUE) {
        return failure_after(error);
    }
    FileFacts facts;
    if (finish_opening(file, stream, facts) != Failure::none) {
        remove_temporary(name);
        errno = EMFILE;
        return Failure::other;
    }
    return Failure::none;
}

}  // namespace

unsigned long current_user() { return THE_USER; }

Failure look_at(const char* path, FileFacts& facts) {
    facts = FileFacts{};
    const HANDLE file = CreateFileA(path, 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Failure::none : failure_after(error);
    }
    facts_of(file, facts);
    CloseHandle(file);
    return Failure::none;
}

// A folder is reported as the user's, open to no one else.
Failure look_at_folder_of(const char*, FolderFacts& facts) {
    facts.owner = THE_USER;
    facts.mode = 0700;
    return Failure::none;
}

bool path_is_folder(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The volume and the file's index on it name a file whatever the path.
bool same_file(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION identities[2];
    const char* const paths[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        const HANDLE file =
            CreateFileA(paths[i], 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

// The handle shares deletion, so that it does not stand in the way of
// another run's rename meanwhile. A program that holds the file open
// without sharing writes makes this fail as in use.
Failure open_existing(const char* path, bool, std::FILE** stream, FileFacts& facts) {
    *stream = nullptr;
    const HANDLE file =
        CreateFileA(path, GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return file == INVALID_HANDLE_VALUE ? failure_after(GetLastError()) : finish_opening(file, stream, facts);
}

Failure open_link_target(const char* path, const FileFacts&, std::FILE** stream, FileFacts& facts) {
    *stream = nullptr;
    const HANDLE file =
        CreateFileA(path, GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? failure_after(GetLastError()) : finish_opening(file, stream, facts);
}

Failure create_temporary(const char* name, std::FILE** stream) { return create_file(name, stream, true); }

Failure create_new_file(const char* name, std::FILE** stream) { return create_file(name, stream, false); }

Failure remove_temporary(const char* name) {
    install_handler_once();
    EnterCriticalSection(&registered_guard);
    const DWORD error = DeleteFileA(name) == 0 ? GetLastError() : ERROR_SUCCESS;
    std::replace(std::begin(registered), std::end(registered), name, static_cast<const char*>(nullptr));
    LeaveCriticalSection(&registered_guard);
    return error == ERROR_SUCCESS ? Failure::none : failure_after(error);
}

void release_temporary(const char* name) {
    install_handler_once();
    EnterCriticalSection(&registered_guard);
    std::replace(std::begin(registered), std::end(registered), name, static_cast<const char*>(nullptr));
    LeaveCriticalSection(&registered_guard);
}

// The old file's access list, as the user set it, and the attributes that
// the user sets (hidden, system, archive, not indexed), read by its path:
// a program may hold it open so that no one else can open it.
Failure copy_file_settings(const char* from_path, std::FILE*, std::FILE* to) {
    const HANDLE file = handle_of(to);
    DWORD needed = 0;
    GetFileSecurityA(from_path, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0) {
        return failure_after(GetLastError());
    }
    void* security = std::malloc(needed);
    if (security == nullptr) {
        errno = ENOMEM;
        return Failure::other;
    }
    Failure failure = Failure::none;
    if (GetFileSecurityA(from_path, DACL_SECURITY_INFORMATION, security, needed, &needed) == 0 ||
        SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, security) == 0) {
        failure = failure_after(GetLastError());
    }
    std::free(security);
    if (failure != Failure::none) {
        return failure;
    }
    const DWORD attributes = GetFileAttributesA(from_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return failure_after(GetLastError());
    }
    const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (kept == 0 || kept == FILE_ATTRIBUTE_ARCHIVE) {
        return Failure::none;  // what a new file has anyway
    }
    FILE_BASIC_INFO information{};
    information.FileAttributes = kept;
    return SetFileInformationByHandle(file, FileBasicInfo, &information, sizeof information) != 0
               ? Failure::none
               : failure_after(GetLastError());
}

// Windows refuses to replace a file while another program has it open
// (another run looking at it, a virus scanner, an indexer); such a handle is
// soon closed, so the rename is tried again for a while. One still refused
// then is in use: a previewer or an editor that keeps it open. MoveFileEx
// keeps the replaced file whole when it fails, which ReplaceFile without a
// backup does not promise.
Failure replace_file(const char* from, const char* to) {
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) {
            return Failure::none;
        }
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            return failure_after(error);
        }
        Sleep(10);
    }
    failure_after(error);
    return Failure::in_use;
}

// Every byte the file may ever have; the lock goes with the handle.
Failure lock_file(std::FILE* stream) {
    OVERLAPPED whole{};
    return LockFileEx(handle_of(stream), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0
               ? Failure::none
               : failure_after(GetLastError());
}

Failure cut_to_length(std::FILE* stream, long length) {
    return _chsize_s(_fileno(stream), length) == 0 ? Failure::none : failure_of_errno();
}

void hold_ending_signals() {
    install_handler_once();
    EnterCriticalSection(&registered_guard);
    holding = true;
    LeaveCriticalSection(&registered_guard);
}

unsigned long process_id() { return static_cast<unsigned long>(_getpid()); }

// The clock's finest count and the stack's address.
unsigned long long random_number() {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    unsigned long long value = static_cast<unsigned long long>(count.QuadPart);
    value ^= static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&count)) << 17U;
    value ^= static_cast<unsigned long long>(GetTickCount64()) << 40U;
    return value * 0x9E3779B97F4A7C15ULL;
}

std::size_t folder_length(const char* path) {
    std::size_t length = 0;
    for (std::size_t at = 0; path[at] != '\0'; ++at) {
        if (path[at] == '/' || path[at] == '\\' || path[at] == ':') {
            length = at + 1;
        }
    }
    return length;
}

// Windows has no file-size limit that ends a process.
void treat_file_size_limit_as_write_error() {}

void read_standard_input_as_bytes() { _setmode(_fileno(stdin), _O_BINARY); }
