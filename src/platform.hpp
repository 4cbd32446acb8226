#pragma once

#include <cstdio>

// The few calls that differ between systems, one implementation file per
// system (platform_posix.cpp, platform_win32.cpp). The program asks them of
// the system directly: std::filesystem would do the same, but doubles the
// size of the static program and adds a tenth of a millisecond to every
// run's start. Of what they allocate, only the temporary file's name outlives
// a call.

// What a system call that changes a file came to.
enum class FileStep {
    done,
    refused,  // the system or the user's rights forbid it (EACCES, EPERM, ENOTSUP, EBUSY)
    failed,   // anything else: a full disk, an I/O error
};

// What is at a path that masth.sor may be written to.
enum class PathKind {
    missing,      // nothing, or a name the system cannot look at for want of it
    replaceable,  // a regular file with one name that is not a mount's root
    in_place,     // a symbolic link, a file with other names, a device, a pipe, a mount's root
    folder,       // a folder, or a symbolic link to one
};

// What is at `path`, without following a final symbolic link except to
// tell a link to a folder. A path that cannot be looked at is in_place, so
// that opening it decides.
PathKind path_kind(const char* path);

// Whether anything is at `path`, following symbolic links.
bool path_exists(const char* path);

// Whether `path` names a folder, following symbolic links.
bool path_is_folder(const char* path);

// Whether `a` and `b` name one file, whatever the names; false when either
// is missing.
bool same_file(const char* a, const char* b);

// Whether the existing file `path` may be opened for writing. Creates
// nothing and changes neither the file's content nor its times.
bool can_write(const char* path);

// Opens the existing file `path` for writing without cutting it; a named
// pipe waits for a reader, as any writer does. With `create`, a missing
// file (a symbolic link's absent target) is made. nullptr on failure.
std::FILE* open_for_writing(const char* path, bool create);

// Whether the open stream is a regular file, which can be cut to a length.
bool is_regular_stream(std::FILE* stream);

// Cuts the regular file under `stream` to `length` bytes.
bool cut_to_length(std::FILE* stream, long length);

// Creates a new file beside `path`, named `path` and a part no other run
// uses, for writing only. Until it is removed with remove_temporary, a
// signal that ends the run (or closing the console on Windows) removes it
// first. On done, `*name` is the file's name, allocated with std::malloc,
// and `*stream` the open stream; otherwise both are nullptr and nothing was
// made. refused: the folder takes no new file.
FileStep create_temporary(const char* path, char** name, std::FILE** stream);

// Gives the file under `stream` what the user set on the file `from`: its
// owner and group, access list, extended attributes and permissions, and
// checks that they took. refused: one of them cannot be carried over.
FileStep copy_file_settings(const char* from, std::FILE* stream);

// Puts the file `from` in the place of `to` in one step. refused: the
// system will not put a file at `to` this way (it is the root of a mount),
// so its content must be copied in.
FileStep replace_file(const char* from, const char* to);

// No longer removes `name` on a signal, having removed it from the disk
// when `remove` is set. Then frees `name`.
void remove_temporary(char* name, bool remove);

// Makes a write beyond the process's file-size limit fail like a write to a
// full disk, where the system would otherwise end the process.
void treat_file_size_limit_as_write_error();

// Makes standard input give its bytes as they are: some systems otherwise
// drop CRs and stop at a Ctrl-Z before the program sees them.
void read_standard_input_as_bytes();
