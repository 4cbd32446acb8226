#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "platform.hpp"

namespace {

// The temporary files that closing the console or Ctrl-C removes. A run has
// one; the slots only let tests keep a few open at once. The console's
// handler runs on a thread of its own, so the slots are guarded.
constexpr int MAX_REGISTERED = 8;
char* registered[MAX_REGISTERED];
CRITICAL_SECTION registered_guard;

// Marks the registered files for deletion; they go when the process, which
// holds them open, ends. Returning FALSE lets the default handler end it.
BOOL WINAPI remove_and_end(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        EnterCriticalSection(&registered_guard);
        for (char* name : registered) {
            if (name != nullptr) {
                DeleteFileA(name);
            }
        }
        LeaveCriticalSection(&registered_guard);
    }
    return FALSE;
}

void install_handler_once() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        InitializeCriticalSection(&registered_guard);
        SetConsoleCtrlHandler(remove_and_end, TRUE);
    }
}

// A part of the temporary name that no other run is likely to pick: the
// clock's finest count and the stack's address.
unsigned long long random_part() {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    unsigned long long value = static_cast<unsigned long long>(count.QuadPart);
    value ^= static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&count)) << 17U;
    value ^= static_cast<unsigned long long>(GetTickCount64()) << 40U;
    return value * 0x9E3779B97F4A7C15ULL;
}

FileStep step_after(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_NOT_SUPPORTED ||
                   error == ERROR_SHARING_VIOLATION
               ? FileStep::refused
               : FileStep::failed;
}

HANDLE handle_of(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

}  // namespace

PathKind path_kind(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Some devices have no attributes; opening them tells what they take.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::missing : PathKind::in_place;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PathKind::folder;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return PathKind::in_place;
    }
    // Hard links and devices are only told apart through an open handle.
    const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return PathKind::in_place;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool single_name = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
                             information.nNumberOfLinks == 1;
    CloseHandle(file);
    return single_name ? PathKind::replaceable : PathKind::in_place;
}

bool path_exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool path_is_folder(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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

// The handle shares deletion, so that it does not stand in the way of
// another run's rename meanwhile.
bool can_write(const char* path) {
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

std::FILE* open_for_writing(const char* path, bool create) {
    const int descriptor = _open(path, _O_WRONLY | _O_BINARY | (create ? _O_CREAT : 0), _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        _close(descriptor);
    }
    return stream;
}

bool is_regular_stream(std::FILE* stream) {
    struct _stat64 status;
    return _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

bool cut_to_length(std::FILE* stream, long length) { return _chsize_s(_fileno(stream), length) == 0; }

// The file is opened sharing deletion, so that the console's handler can
// delete it while the run still writes it.
FileStep create_temporary(const char* path, char** name, std::FILE** stream) {
    *name = nullptr;
    *stream = nullptr;
    install_handler_once();
    const long pid = static_cast<long>(_getpid());
    // Every name has the same length: the random part is written in full.
    const int length = std::snprintf(nullptr, 0, "%s.%ld-%016llx.tmp", path, pid, 0ULL);
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) + 1 : 0;
    char* candidate = size > 0 ? static_cast<char*>(std::malloc(size)) : nullptr;
    if (candidate == nullptr) {
        return FileStep::failed;
    }
    EnterCriticalSection(&registered_guard);
    int slot = 0;
    while (slot < MAX_REGISTERED && registered[slot] != nullptr) {
        ++slot;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = slot < MAX_REGISTERED ? ERROR_FILE_EXISTS : ERROR_TOO_MANY_OPEN_FILES;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS; ++attempt) {
        std::snprintf(candidate, size, "%s.%ld-%016llx.tmp", path, pid, random_part());
        file = CreateFileA(candidate, GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    if (file != INVALID_HANDLE_VALUE) {
        registered[slot] = candidate;
    }
    LeaveCriticalSection(&registered_guard);
    if (file == INVALID_HANDLE_VALUE) {
        std::free(candidate);
        return error == ERROR_ACCESS_DENIED ? FileStep::refused : FileStep::failed;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    *stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (*stream == nullptr) {
        if (descriptor < 0) {
            CloseHandle(file);
        } else {
            _close(descriptor);
        }
        remove_temporary(candidate, true);
        return FileStep::failed;
    }
    *name = candidate;
    return FileStep::done;
}

// The old file's access list, as the user set it, and the attributes that
// the user sets (hidden, system, archive, not indexed).
FileStep copy_file_settings(const char* from, std::FILE* stream) {
    const HANDLE file = handle_of(stream);
    DWORD needed = 0;
    GetFileSecurityA(from, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0) {
        return step_after(GetLastError());
    }
    void* security = std::malloc(needed);
    if (security == nullptr) {
        return FileStep::failed;
    }
    FileStep step = FileStep::done;
    if (GetFileSecurityA(from, DACL_SECURITY_INFORMATION, security, needed, &needed) == 0 ||
        SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, security) == 0) {
        step = step_after(GetLastError());
    }
    std::free(security);
    if (step != FileStep::done) {
        return step;
    }
    const DWORD attributes = GetFileAttributesA(from);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return step_after(GetLastError());
    }
    const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (kept == 0 || kept == FILE_ATTRIBUTE_ARCHIVE) {
        return FileStep::done;  // what a new file has anyway
    }
    FILE_BASIC_INFO information{};
    information.FileAttributes = kept;
    return SetFileInformationByHandle(file, FileBasicInfo, &information, sizeof information) != 0
               ? FileStep::done
               : step_after(GetLastError());
}

// Windows refuses to replace a file while another program has it open
// (another run looking at it, a virus scanner, an indexer); such a handle is
// soon closed, so the rename is tried again for a while. MoveFileEx keeps
// the replaced file whole when it fails, which ReplaceFile without a backup
// does not promise.
FileStep replace_file(const char* from, const char* to) {
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) {
            return FileStep::done;
        }
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            break;
        }
        Sleep(10);
    }
    return error == ERROR_ACCESS_DENIED ? FileStep::failed : step_after(error);
}

void remove_temporary(char* name, bool remove) {
    install_handler_once();
    EnterCriticalSection(&registered_guard);
    if (remove) {
        DeleteFileA(name);
    }
    for (int slot = 0; slot < MAX_REGISTERED; ++slot) {
        if (registered[slot] == name) {
            registered[slot] = nullptr;
        }
    }
    LeaveCriticalSection(&registered_guard);
    std::free(name);
}

// Windows has no file-size limit that ends a process.
void treat_file_size_limit_as_write_error() {}

void read_standard_input_as_bytes() { _setmode(_fileno(stdin), _O_BINARY); }
