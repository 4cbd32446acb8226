#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform.hpp"

// What Windows tells, and what it does not: a file's type, its names and
// its identity (the volume's serial number and the file's index on it), and
// who besides a folder's owner may change the names in it where its access
// list says so plainly. It tells no owner or user that the rules could
// compare as numbers, no mount's root and no link's target: those are
// reported as unknown, and the plan takes the safe side. A folder is its
// path; names are looked up under it and a link at the name itself is
// never followed.

namespace {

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
        case ERROR_INVALID_PARAMETER:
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
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return ENOSYS;
        default:
            return EIO;
    }
}

Failure failure_after(DWORD error) {
    FailureKind kind = FailureKind::other;
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_NOT_SUPPORTED:
            kind = FailureKind::no_permission;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            kind = FailureKind::no_space;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            kind = FailureKind::name_refused;
            break;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            kind = FailureKind::in_use;
            break;
        case ERROR_NOT_SAME_DEVICE:
            kind = FailureKind::cross_device;
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            kind = FailureKind::gone;
            break;
        default:
            break;
    }
    return Failure{kind, error_number(error)};
}

Failure last_failure() { return failure_after(GetLastError()); }

Failure out_of_memory() { return Failure{FailureKind::other, ENOMEM}; }

Failure changed() { return Failure{FailureKind::changed, EAGAIN}; }

Failure not_told() { return Failure{FailureKind::not_told, ENOSYS}; }

HANDLE handle_of(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the name itself, a link or other reparse point included, never
// what it leads to; a folder too, for looking at it.
constexpr DWORD AT_THE_NAME = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

// `name` under the folder `folder`, from std::malloc; nullptr when there is
// no memory for it.
char* path_in(const Folder& folder, const char* name) {
    const char* const start = folder.path != nullptr ? folder.path : "";
    const std::size_t start_length = std::strlen(start);
    const std::size_t name_length = std::strlen(name);
    char* path = static_cast<char*>(std::malloc(start_length + name_length + 1));
    if (path != nullptr) {
        std::memcpy(path, start, start_length);
        std::memcpy(path + start_length, name, name_length + 1);
    }
    return path;
}

// Opens `name` under `folder` with `access` and `flags`, as `disposition`
// says; INVALID_HANDLE_VALUE with `failure` set when it cannot.
HANDLE open_in(const Folder& folder, const char* name, DWORD access, DWORD sharing, DWORD disposition, DWORD flags,
               Failure& failure) {
    char* const path = path_in(folder, name);
    if (path == nullptr) {
        failure = out_of_memory();
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = CreateFileA(path, access, sharing, nullptr, disposition, flags, nullptr);
    failure = file == INVALID_HANDLE_VALUE ? last_failure() : Failure{};
    std::free(path);
    return file;
}

// What the open `file` is. A reparse point, opened as itself, is reported
// as a link whatever it would lead to: a Windows walk follows none. A pipe
// or a device has no index that names it.
Failure facts_of(HANDLE file, FileFacts& facts) {
    facts = FileFacts{};
    const DWORD kind = GetFileType(file);
    if (kind == FILE_TYPE_CHAR) {
        facts.type = FileType::device;
        return Failure{};
    }
    if (kind == FILE_TYPE_PIPE) {
        facts.type = FileType::pipe;
        return Failure{};
    }
    if (kind != FILE_TYPE_DISK) {
        const DWORD error = GetLastError();
        if (error != NO_ERROR) {
            return failure_after(error);
        }
        facts.type = FileType::other;
        return Failure{};
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file, &information) == 0) {
        return last_failure();
    }
    const DWORD attributes = information.dwFileAttributes;
    facts.type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileType::symbolic_link
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FileType::folder
                                                                  : FileType::regular;
    facts.links = information.nNumberOfLinks;
    facts.device = information.dwVolumeSerialNumber;
    facts.number = static_cast<unsigned long long>(information.nFileIndexHigh) << 32U | information.nFileIndexLow;
    return Failure{};
}

Failure close_after(HANDLE file, const Failure& failure) {
    CloseHandle(file);
    return failure;
}

// Makes the stream `mode` of the file just opened as `file`. On failure
// the handle is closed.
Failure make_stream(HANDLE file, int flags, const char* mode, std::FILE** stream) {
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), flags | _O_BINARY);
    if (descriptor < 0) {
        return close_after(file, Failure{FailureKind::other, EMFILE});
    }
    *stream = _fdopen(descriptor, mode);
    if (*stream == nullptr) {
        _close(descriptor);
        return Failure{FailureKind::other, EMFILE};
    }
    return Failure{};
}

// An existing file just opened as itself: a link or a folder put at the
// name meanwhile is not the file that was looked at.
Failure finish_opening(HANDLE file, int flags, const char* mode, std::FILE** stream, FileFacts& facts) {
    const Failure looked = facts_of(file, facts);
    if (!looked.done()) {
        return close_after(file, looked);
    }
    if (facts.type == FileType::symbolic_link || facts.type == FileType::folder) {
        return close_after(file, changed());
    }
    return make_stream(file, flags, mode, stream);
}

// The users that stand for anyone at all: Everyone, Authenticated Users
// and the machine's Users.
constexpr WELL_KNOWN_SID_TYPE ANYONE[] = {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid};
constexpr int ANYONE_COUNT = static_cast<int>(sizeof ANYONE / sizeof ANYONE[0]);

// The rights on a folder that let their holder remove or rename any name
// in it, or give itself that right.
constexpr DWORD REMOVES_ANY_NAME = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// Which of ANYONE `sid` is, or -1.
int anyone_index(PSID sid) {
    for (int at = 0; at < ANYONE_COUNT; ++at) {
        BYTE known[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof known;
        if (CreateWellKnownSid(ANYONE[at], nullptr, known, &size) != 0 && EqualSid(sid, known) != 0) {
            return at;
        }
    }
    return -1;
}

// Whether the access list gives anyone at all a right that removes any
// name, as far as its entries read in order tell: a right denied to
// Everyone, or to that same group, before it is given does not count.
bool lets_anyone_remove_names(const ACL* list) {
    DWORD denied[ANYONE_COUNT] = {};
    for (DWORD at = 0; at < list->AceCount; ++at) {
        void* entry = nullptr;
        if (GetAce(const_cast<ACL*>(list), at, &entry) == 0) {
            return false;
        }
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 ||
            (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)) {
            continue;
        }
        // An allowed and a denied entry have the same layout.
        const ACCESS_ALLOWED_ACE* rule = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        const int who = anyone_index(const_cast<DWORD*>(&rule->SidStart));
        if (who < 0) {
            continue;
        }
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Everyone holds every group; Authenticated Users hold Users.
            for (int member = who; member < ANYONE_COUNT; ++member) {
                denied[member] |= rule->Mask;
            }
        } else if ((rule->Mask & ~denied[who] & REMOVES_ANY_NAME) != 0) {
            return true;
        }
    }
    return false;
}

// The parts of a file's security descriptor that are carried to a new
// file: its owner and its access list, with whether the list takes what
// the folder passes on.
struct Security {
    PSECURITY_DESCRIPTOR descriptor = nullptr;  // from LocalAlloc: it holds the two below
    PSID owner = nullptr;
    PACL list = nullptr;  // nullptr: no list, every user may do anything
    bool is_protected = false;
};

Failure read_security(HANDLE file, Security& security) {
    const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &security.owner, nullptr, &security.list, nullptr, &security.descriptor);
    if (error != ERROR_SUCCESS) {
        security = Security{};
        return failure_after(error);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(security.descriptor, &control, &revision) != 0) {
        security.is_protected = (control & SE_DACL_PROTECTED) != 0;
    }
    return Failure{};
}

void release_security(Security& security) {
    if (security.descriptor != nullptr) {
        LocalFree(security.descriptor);
    }
    security = Security{};
}

// Whether two access lists hold the same entries in the same order, and
// both take, or both refuse, what the folder passes on.
bool same_access(const Security& a, const Security& b) {
    if (a.is_protected != b.is_protected || (a.list == nullptr) != (b.list == nullptr)) {
        return false;
    }
    if (a.list == nullptr) {
        return true;
    }
    if (a.list->AceCount != b.list->AceCount) {
        return false;
    }
    for (DWORD at = 0; at < a.list->AceCount; ++at) {
        void* first = nullptr;
        void* second = nullptr;
        if (GetAce(a.list, at, &first) == 0 || GetAce(b.list, at, &second) == 0) {
            return false;
        }
        const WORD size = static_cast<const ACE_HEADER*>(first)->AceSize;
        if (size != static_cast<const ACE_HEADER*>(second)->AceSize || std::memcmp(first, second, size) != 0) {
            return false;
        }
    }
    return true;
}

// Whether every entry of the access list came from the folder, as it comes
// to any new file there.
bool given_by_the_folder(const Security& security) {
    if (security.is_protected || security.list == nullptr) {
        return false;
    }
    for (DWORD at = 0; at < security.list->AceCount; ++at) {
        void* entry = nullptr;
        if (GetAce(security.list, at, &entry) == 0 ||
            (static_cast<const ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) == 0) {
            return false;
        }
    }
    return true;
}

// Whether `list` holds the entry, given to the file itself, that lets
// `who` do `rights` and no more.
bool holds_entry(const ACL* list, PSID who, DWORD rights) {
    for (DWORD at = 0; list != nullptr && at < list->AceCount; ++at) {
        void* entry = nullptr;
        if (GetAce(const_cast<ACL*>(list), at, &entry) == 0) {
            return false;
        }
        const ACCESS_ALLOWED_ACE* rule = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if (rule->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (rule->Header.AceFlags & INHERITED_ACE) == 0 &&
            rule->Mask == rights && EqualSid(const_cast<DWORD*>(&rule->SidStart), who) != 0) {
            return true;
        }
    }
    return false;
}

// Whether the file system keeps an access list as it is given, rather than
// a form of its own that lists are turned into and back: wine keeps Unix
// permission bits, in which the owner's rights become the group's too and
// reading brings executing, so that a list read back the same may still
// have widened the file. The new file `file`, whose list is `current`, is
// given its list again with one entry more that changes nothing (SYSTEM
// may wait on it), and read back.
bool keeps_access_lists_as_given(HANDLE file, const Security& current) {
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system;
    if (current.list == nullptr || CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size) == 0) {
        return false;
    }
    const DWORD size = current.list->AclSize + static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE)) + GetLengthSid(system);
    ACL* probe = static_cast<ACL*>(std::malloc(size));
    if (probe == nullptr) {
        return false;
    }
    bool kept = InitializeAcl(probe, size, current.list->AclRevision) != 0;
    for (DWORD at = 0; kept && at < current.list->AceCount; ++at) {
        void* entry = nullptr;
        kept = GetAce(current.list, at, &entry) != 0 &&
               AddAce(probe, current.list->AclRevision, MAXDWORD, entry, static_cast<ACE_HEADER*>(entry)->AceSize) != 0;
    }
    kept = kept && AddAccessAllowedAceEx(probe, current.list->AclRevision, 0, SYNCHRONIZE, system) != 0;
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (current.is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    kept = kept && SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, probe, nullptr) == ERROR_SUCCESS;
    std::free(probe);
    Security read_back;
    kept = kept && read_security(file, read_back).done() && holds_entry(read_back.list, system, SYNCHRONIZE);
    release_security(read_back);
    return kept;
}

// Gives the new file `to` the access list of `from`, where the file system
// keeps lists as given, and reads it back. no_permission: the owner, or the
// list, cannot be carried over.
Failure copy_security(HANDLE from, HANDLE to) {
    Security old_file;
    Security new_file;
    Failure failure = read_security(from, old_file);
    if (failure.done()) {
        failure = read_security(to, new_file);
    }
    // A new file belongs to the user who makes it; giving it to another
    // takes a right that a run does not hold.
    if (failure.done() &&
        (old_file.owner == nullptr || new_file.owner == nullptr || EqualSid(old_file.owner, new_file.owner) == 0)) {
        failure = Failure{FailureKind::no_permission, EPERM};
    }
    const bool to_set = failure.done() && !same_access(old_file, new_file) && !given_by_the_folder(old_file);
    if (to_set && !keeps_access_lists_as_given(to, new_file)) {
        failure = Failure{FailureKind::no_permission, EPERM};
    } else if (to_set) {
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION |
            (old_file.is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
        const DWORD error = SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, old_file.list, nullptr);
        if (error != ERROR_SUCCESS) {
            failure = failure_after(error);
        } else {
            Security kept;
            failure = read_security(to, kept);
            if (failure.done() && !same_access(old_file, kept)) {
                failure = Failure{FailureKind::no_permission, EPERM};
            }
            release_security(kept);
        }
    }
    release_security(old_file);
    release_security(new_file);
    return failure;
}

// The attributes that a user sets on a file and a new file lacks: hidden,
// system and not indexed.
constexpr DWORD USER_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

Failure copy_attributes(HANDLE from, HANDLE to) {
    FILE_BASIC_INFO old_file{};
    FILE_BASIC_INFO new_file{};
    if (GetFileInformationByHandleEx(from, FileBasicInfo, &old_file, sizeof old_file) == 0 ||
        GetFileInformationByHandleEx(to, FileBasicInfo, &new_file, sizeof new_file) == 0) {
        return last_failure();
    }
    const DWORD wanted = old_file.FileAttributes & USER_ATTRIBUTES;
    if ((new_file.FileAttributes & USER_ATTRIBUTES) == wanted) {
        return Failure{};
    }
    FILE_BASIC_INFO change{};
    change.FileAttributes = (new_file.FileAttributes & ~USER_ATTRIBUTES) | wanted;
    if (change.FileAttributes == 0) {
        change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (SetFileInformationByHandle(to, FileBasicInfo, &change, sizeof change) == 0) {
        return last_failure();
    }
    FILE_BASIC_INFO kept{};
    if (GetFileInformationByHandleEx(to, FileBasicInfo, &kept, sizeof kept) == 0) {
        return last_failure();
    }
    return (kept.FileAttributes & USER_ATTRIBUTES) == wanted ? Failure{} : Failure{FailureKind::no_permission, EPERM};
}

// The console's ending events (Ctrl-C, Ctrl-Break, closing the console,
// logging off, shutting down) come on a thread of the system's own, so the
// state they share with the run is guarded: the hook, the depth of the
// holds, an event that came during one, and whether the process is ending.
SRWLOCK ending_guard = SRWLOCK_INIT;
std::atomic<void (*)()> before_ending_hook{nullptr};
int hold_depth = 0;
bool event_waiting = false;
bool ending = false;

bool is_ending_event(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
           event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Called with the guard held: from here on the process only ends.
void run_hook_before_ending() {
    ending = true;
    if (void (*const hook)() = before_ending_hook.load()) {
        hook();
    }
}

// The process ends as the system's default handler would end it, with
// STATUS_CONTROL_C_EXIT; ended here, it ends so under wine too, whose
// default handler ends it with status 0. During a hold the event is
// remembered and swallowed: it takes effect at the last release, and
// closing the console, which ends the process once this returns, waits
// here until the run has ended it.
BOOL WINAPI on_console_event(DWORD event) {
    if (!is_ending_event(event)) {
        return FALSE;
    }
    AcquireSRWLockExclusive(&ending_guard);
    if (hold_depth > 0 || ending) {
        event_waiting = event_waiting || hold_depth > 0;
        ReleaseSRWLockExclusive(&ending_guard);
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
            Sleep(INFINITE);
        }
        return TRUE;
    }
    run_hook_before_ending();
    ReleaseSRWLockExclusive(&ending_guard);
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// The run's own thread alone installs the handler.
void install_handler_once() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        SetConsoleCtrlHandler(on_console_event, TRUE);
    }
}

// Whether the process holds `handle` open: a handle value that a parent
// passed but did not hold open may be given to the next file opened.
bool is_open_handle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

}  // namespace

User current_user() { return User{}; }

// The folder is checked to be there, as a POSIX open of it would.
Failure open_folder_of(const char* path, Folder& folder) {
    folder = Folder{};
    const std::size_t length = folder_length(path);
    folder.path = static_cast<char*>(std::malloc(length + 1));
    if (folder.path == nullptr) {
        return out_of_memory();
    }
    std::memcpy(folder.path, path, length);
    folder.path[length] = '\0';
    Failure failure;
    const HANDLE opened =
        open_in(folder, ".", FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, failure);
    if (opened == INVALID_HANDLE_VALUE) {
        close_folder(folder);
        return failure;
    }
    FileFacts facts;
    failure = facts_of(opened, facts);
    CloseHandle(opened);
    if (failure.done() && facts.type != FileType::folder) {
        failure = Failure{FailureKind::other, ENOTDIR};
    }
    if (!failure.done()) {
        close_folder(folder);
    }
    return failure;
}

// A drive has a root of its own, and a link's target is never read.
Failure open_root_folder(Folder& folder) {
    folder = Folder{};
    return not_told();
}

// Only a link's target leads a walk into another folder, and no target is
// read.
Failure open_folder_in(const Folder&, const char*, const FileFacts&, Folder& folder) {
    folder = Folder{};
    return not_told();
}

void close_folder(Folder& folder) {
    std::free(folder.path);
    folder = Folder{};
}

// Told only where the folder's access list lets anyone at all remove or
// rename the names in it: then others may write it, and no rule keeps one
// user's names from another (Windows has no sticky bit). A list that gives
// no such right does not show that no one else may: a group the owner is
// in, a user named in it, or (under wine) the Unix group bits, which the
// list does not show, may.
Failure look_at_folder(const Folder& folder, FolderFacts& facts) {
    facts = FolderFacts{};
    Failure failure;
    const HANDLE opened = open_in(folder, ".", READ_CONTROL | FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, failure);
    if (opened == INVALID_HANDLE_VALUE) {
        // A folder whose access list the user may not read tells nothing.
        return failure.kind == FailureKind::no_permission ? Failure{} : failure;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL list = nullptr;
    if (GetSecurityInfo(opened, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
        if (list == nullptr || lets_anyone_remove_names(list)) {
            facts.writers_known = true;
            facts.others_may_write = true;
            facts.sticky = false;
        }
        LocalFree(descriptor);
    }
    CloseHandle(opened);
    return Failure{};
}

Failure look_in(const Folder& folder, const char* name, FileFacts& facts) {
    facts = FileFacts{};
    Failure failure;
    const HANDLE opened = open_in(folder, name, FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING, AT_THE_NAME, failure);
    if (opened == INVALID_HANDLE_VALUE) {
        return failure.kind == FailureKind::gone ? Failure{} : failure;
    }
    failure = facts_of(opened, facts);
    CloseHandle(opened);
    return failure;
}

// Windows keeps a link's target in a reparse point of its own making, and a
// run never follows one.
Failure read_link_in(const Folder&, const char*, const FileFacts&, char* target, std::size_t size) {
    if (size > 0) {
        target[0] = '\0';
    }
    return not_told();
}

// Shared in every way, so that the run stands in no other program's way,
// nor in the way of another run's rename. A program that holds the file
// open without sharing writes makes this fail as in use. `wait` is not
// needed: the plan trusts no named pipe a Windows run meets (wine shows it
// Unix ones), and so never has one written.
Failure open_for_writing_in(const Folder& folder, const char* name, bool, std::FILE** stream, FileFacts& facts) {
    *stream = nullptr;
    Failure failure;
    const HANDLE opened = open_in(folder, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, failure);
    if (opened == INVALID_HANDLE_VALUE) {
        return failure;
    }
    return finish_opening(opened, _O_WRONLY, "wb", stream, facts);
}

// CREATE_NEW takes nothing that is there, a link among them.
Failure create_in(const Folder& folder, const char* name, std::FILE** stream) {
    *stream = nullptr;
    Failure failure;
    const HANDLE made = open_in(folder, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, SHARE_ALL, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, failure);
    if (made == INVALID_HANDLE_VALUE) {
        return failure;
    }
    return make_stream(made, _O_WRONLY, "wb", stream);
}

Failure open_for_reading_in(const Folder& folder, const char* name, std::FILE** stream, FileFacts& facts) {
    *stream = nullptr;
    Failure failure;
    const HANDLE opened =
        open_in(folder, name, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, failure);
    if (opened == INVALID_HANDLE_VALUE) {
        return failure;
    }
    return finish_opening(opened, _O_RDONLY, "rb", stream, facts);
}

// The file is opened sharing deletion, so that the console's handler can
// delete it while the run still writes it; and with the rights to give it
// the old file's access list and read it back. With `owner_only` it shares
// no reading: no other program can open it while the run holds it, before
// and after it has the old file's access list.
Failure create_new_file(const char* path, bool owner_only, std::FILE** stream) {
    *stream = nullptr;
    const DWORD sharing = owner_only ? FILE_SHARE_DELETE : FILE_SHARE_READ | FILE_SHARE_DELETE;
    const HANDLE made = CreateFileA(path, GENERIC_WRITE | READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, sharing,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        return last_failure();
    }
    const Failure failure = make_stream(made, _O_WRONLY, "wb", stream);
    if (!failure.done()) {
        DeleteFileA(path);
    }
    return failure;
}

Failure remove_file(const char* path) { return DeleteFileA(path) != 0 ? Failure{} : last_failure(); }

// The old file's owner and access list, and the attributes a user sets,
// read from the old file open where it is, else from its path as itself,
// never through a link: a program may hold it open so that no one else
// can write it, and reading its settings needs no more than READ_CONTROL.
// Windows has no set-id bits.
Failure copy_file_settings(const char* from_path, std::FILE* from, std::FILE* to, unsigned& mode_after_writing) {
    mode_after_writing = 0;
    HANDLE source = INVALID_HANDLE_VALUE;
    if (from != nullptr) {
        source = handle_of(from);
    } else {
        source = CreateFileA(from_path, READ_CONTROL | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                             AT_THE_NAME, nullptr);
        if (source == INVALID_HANDLE_VALUE) {
            return last_failure();
        }
    }
    const HANDLE target = handle_of(to);
    Failure failure = copy_security(source, target);
    if (failure.done()) {
        failure = copy_attributes(source, target);
    }
    if (from == nullptr) {
        CloseHandle(source);
    }
    return failure;
}

Failure set_mode_after_writing(std::FILE*, unsigned) { return Failure{}; }

// Windows refuses to replace a file while another program has it open
// (another run looking at it, a virus scanner, an indexer); such a handle is
// soon closed, so the rename is tried again for a while. MoveFileEx keeps
// the replaced file whole when it fails, which ReplaceFile without a backup
// does not promise.
Failure replace_file(const char* from, const char* to) {
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) {
            return Failure{};
        }
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            break;
        }
        Sleep(10);
    }
    return failure_after(error);
}

// Every byte the file may ever have; the lock goes with the handle. Wine
// takes it as a Unix record lock, so that POSIX runs' locks and this one
// exclude each other there too.
Failure lock_file(std::FILE* stream) {
    OVERLAPPED whole{};
    return LockFileEx(handle_of(stream), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0 ? Failure{}
                                                                                                      : last_failure();
}

Failure cut_to_length(std::FILE* stream, long length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(handle_of(stream), FileEndOfFileInfo, &end, sizeof end) != 0 ? Failure{}
                                                                                                   : last_failure();
}

// A process that ignores Ctrl-C from its start (its parent said so) is not
// told of it: it stays ignored.
void on_ending_signals(void (*before_ending)()) {
    AcquireSRWLockExclusive(&ending_guard);
    if (before_ending_hook.load() == nullptr) {
        before_ending_hook.store(before_ending);
    }
    ReleaseSRWLockExclusive(&ending_guard);
    install_handler_once();
}

// Safe on the handler's thread: the file is marked for deletion, and goes
// when the process, which holds it open, ends.
void remove_file_while_ending(const char* path) { DeleteFileA(path); }

// Once the process is ending, nothing is begun that its end would cut
// short: the hold waits for the end.
void hold_ending_signals() {
    install_handler_once();
    AcquireSRWLockExclusive(&ending_guard);
    while (ending) {
        ReleaseSRWLockExclusive(&ending_guard);
        Sleep(INFINITE);
    }
    ++hold_depth;
    ReleaseSRWLockExclusive(&ending_guard);
}

// An event that came during the holds ends the process now, as the
// console's handler would have.
void release_ending_signals() {
    AcquireSRWLockExclusive(&ending_guard);
    if (hold_depth > 0 && --hold_depth == 0 && event_waiting) {
        run_hook_before_ending();
        ReleaseSRWLockExclusive(&ending_guard);
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    ReleaseSRWLockExclusive(&ending_guard);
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
        if (is_path_separator(path[at]) || path[at] == ':') {
            length = at + 1;
        }
    }
    return length;
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// The C library's descriptors 0 to 2 and the system's standard handles: a
// descriptor with no handle, or with a handle value that is not open, is
// put on NUL, and so is a standard handle that is missing, so that no file
// the run opens can take the place of one and receive the console's
// messages.
void open_missing_standard_streams() {
    constexpr DWORD STANDARD_HANDLES[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        // The C library marks a descriptor without a handle with -2.
        const std::intptr_t held = _get_osfhandle(descriptor);
        if (held == -1 || held == -2 || !is_open_handle(reinterpret_cast<HANDLE>(held))) {
            const int opened = _open("NUL", descriptor == 0 ? _O_RDONLY : _O_WRONLY);
            // Where a lower one found nothing to open, this lands on it:
            // it stays there, so that no file can take that place.
            if (opened >= 0 && opened != descriptor) {
                _dup2(opened, descriptor);
                if (opened > 2) {
                    _close(opened);
                }
            }
        }
        const HANDLE now_held = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
        if (!is_open_handle(GetStdHandle(STANDARD_HANDLES[descriptor])) && now_held != reinterpret_cast<HANDLE>(-2) &&
            is_open_handle(now_held)) {
            SetStdHandle(STANDARD_HANDLES[descriptor], now_held);
        }
    }
}

// Windows has no file-size limit that ends a process.
void treat_file_size_limit_as_write_error() {}

void read_standard_input_as_bytes() { _setmode(_fileno(stdin), _O_BINARY); }
