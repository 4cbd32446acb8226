#pragma once

#include <cstddef>
#include <cstdio>

// The few calls that differ between systems, one implementation file per
// system (platform_posix.cpp, platform_win32.cpp). They say what the system
// has and do what they are asked; what to make of it is decided above them
// (output_file.cpp). The program asks them of the system directly:
// std::filesystem would do the same, but doubles the size of the static
// program and adds a tenth of a millisecond to every run's start.

// What became of a step: done, or the kind of its failure. After a failure
// errno holds the system's own number for it, on every system, so that a
// message can name it.
enum class Failure {
    none,           // done
    no_permission,  // the user's rights or the system's rules forbid it (EACCES, EPERM, ENOTSUP)
    no_space,       // no free space, inode or quota is left (ENOSPC, EDQUOT)
    name_refused,   // no file can be made under that name: one is there, or the file system takes no such name
    in_use,         // another program or a mount holds the file (EBUSY, ETXTBSY; on Windows a sharing violation)
    cross_device,   // the two names are on different devices (EXDEV)
    other,          // anything else: an I/O error, a file that is not there
};

enum class FileType { missing, regular, folder, symbolic_link, device, pipe, other };

// What the system says of one file. `device` and `number` name the file
// whatever its names; `changed` moves with every change to the file, its
// content, its settings or a rename of it (the status change time; 0 on
// Windows).
struct FileFacts {
    FileType type = FileType::missing;
    unsigned long links = 0;  // its names; 0 once another file has taken its last one
    unsigned long owner = 0;  // the user it belongs to
    bool mount_root = false;  // mounted over a name in its folder (a container's bind mount)
    unsigned long long device = 0;
    unsigned long long number = 0;
    long long changed = 0;
};

// What the system says of a folder.
struct FolderFacts {
    unsigned long owner = 0;  // the user it belongs to
    unsigned mode = 0;  // its permission bits as POSIX numbers them: 020 group and 02 others may write, 01000 sticky
};

// The user who may replace any file, whatever a folder's sticky bit says.
constexpr unsigned long SUPERUSER = 0;

// The user the program runs as. On Windows every file and folder is
// reported as this user's: there the access lists decide instead.
unsigned long current_user();

// What is at `path`, a final symbolic link not followed. A path with
// nothing at it is FileType::missing and no failure.
Failure look_at(const char* path, FileFacts& facts);

// What the folder that holds `path` is.
Failure look_at_folder_of(const char* path, FolderFacts& facts);

// Whether `path` names a folder, following symbolic links.
bool path_is_folder(const char* path);

// Whether `a` and `b` name one file, whatever the names, following symbolic
// links; false when either is missing.
bool same_file(const char* a, const char* b);

// Opens the existing file `path` for writing without cutting it, never
// through a final symbolic link, and says in `facts` what it opened. A
// named pipe with no reader makes it fail at once, unless `wait` is set:
// then it waits for a reader, as any writer does. On failure `*stream` is
// nullptr.
Failure open_existing(const char* path, bool wait, std::FILE** stream, FileFacts& facts);

// Opens for writing, without cutting it, the file that the symbolic link
// `path` names, as long as `path` is still the link `link` was taken from
// (a link put in its place meanwhile is never followed); a missing target is
// created. Says in `facts` what it opened. On failure `*stream` is nullptr.
Failure open_link_target(const char* path, const FileFacts& link, std::FILE** stream, FileFacts& facts);

// Creates the new file `name` for writing only; a file or link already
// there is a refused name. Until remove_temporary or release_temporary is
// called with the same pointer, a signal that ends the run (or closing the console on Windows)
// removes it first. On failure `*stream` is nullptr and nothing was made.
Failure create_temporary(const char* name, std::FILE** stream);

// As create_temporary, for a file that stays: no signal removes it.
Failure create_new_file(const char* name, std::FILE** stream);

// Removes the temporary file `name` from the disk, and no signal removes it
// any longer. Says how the removal went.
Failure remove_temporary(const char* name);

// No signal removes the temporary file `name` any longer: it has taken
// another's place, or is gone.
void release_temporary(const char* name);

// Gives the new file under `to` what the user set on the file `from_path`,
// read from `from` where that is the file open (else from the path, never
// through a final symbolic link): its owner and group, access list,
// extended attributes and permissions; and checks that they took.
// no_permission: one of them cannot be carried over.
Failure copy_file_settings(const char* from_path, std::FILE* from, std::FILE* to);

// Puts the file `from` in the place of `to` in one step.
Failure replace_file(const char* from, const char* to);

// Waits until no other process holds a lock on the file under `stream`,
// then holds one until the stream is closed.
Failure lock_file(std::FILE* stream);

// Cuts the regular file under `stream` to `length` bytes.
Failure cut_to_length(std::FILE* stream, long length);

// From here until the process ends, the signals that end a run (Ctrl-C and
// closing the console on Windows) wait: none of them ends the process, so
// that it ends as the run decides.
void hold_ending_signals();

// The process's number, and a number that no other run is likely to draw,
// for the names of temporary files.
unsigned long process_id();
unsigned long long random_number();

// How much of `path` names its folder, the last separator included: 0 for
// a bare name.
std::size_t folder_length(const char* path);

// Makes a write beyond the process's file-size limit fail like a write to a
// full disk, where the system would otherwise end the process.
void treat_file_size_limit_as_write_error();

// Makes standard input give its bytes as they are: some systems otherwise
// drop CRs and stop at a Ctrl-Z before the program sees them.
void read_standard_input_as_bytes();
