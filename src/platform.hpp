#pragma once

#include <cstddef>
#include <cstdio>

// The few calls that differ between systems, one implementation file per
// system (platform_posix.cpp, platform_win32.cpp). They report what the
// system says and do what they are asked; what to make of it is decided
// above them (file_plan.cpp). A fact that a system cannot tell is reported
// as unknown, never made up to steer a decision. The program asks them of
// the system directly: std::filesystem would do the same, but doubles the
// size of the static program and adds a tenth of a millisecond to every
// run's start.

// The kind of a step's failure.
enum class FailureKind {
    none,           // done
    no_permission,  // the user's rights or the system's rules forbid it (EACCES, EPERM, ENOTSUP)
    no_space,       // no free space, inode or quota is left (ENOSPC, EDQUOT)
    name_refused,   // no file can be made under that name: one is there, or the file system takes no such name
    in_use,         // another program or a mount holds the file (EBUSY, ETXTBSY; on Windows a sharing violation)
    cross_device,   // the two names are on different devices (EXDEV)
    gone,           // nothing is there under that name (ENOENT)
    changed,        // what is there is no longer what was looked at
    not_told,       // the system does not say (where a Windows link leads)
    other,          // anything else: an I/O error, too many open files
};

// What became of a step: done, or the kind of its failure with the
// system's own number for it, as errno numbers it on every system, so that
// a message can name it.
struct Failure {
    FailureKind kind = FailureKind::none;
    int error = 0;

    bool done() const { return kind == FailureKind::none; }
};

enum class FileType { missing, regular, folder, symbolic_link, device, pipe, socket, other };

// What the system says of one file. `device` and `number` name the file
// whatever its names; `changed` moves with every change to the file, its
// content, its settings or a rename of it (the status change time; 0 on
// Windows, which tells no such time).
struct FileFacts {
    FileType type = FileType::missing;
    unsigned long links = 0;   // its names; 0 once another file has taken its last one
    bool owner_known = false;  // Windows tells no owner the rules could compare
    unsigned long owner = 0;   // the user it belongs to
    bool mount_root = false;   // mounted over a name in its folder (a container's bind mount)
    unsigned long long device = 0;
    unsigned long long number = 0;
    long long changed = 0;
};

// Whether two looks found one file: the same device and number.
inline bool same_identity(const FileFacts& a, const FileFacts& b) {
    return a.device == b.device && a.number == b.number;
}

// What the system says of a folder: who may add, remove and rename the
// names in it.
struct FolderFacts {
    bool owner_known = false;
    unsigned long owner = 0;
    bool writers_known = false;     // whether the two below are what the system says
    bool others_may_write = false;  // users besides its owner may (POSIX: the group or other write bit)
    bool sticky = false;            // a name goes only by its owner's, the folder owner's or the superuser's hand
};

// The user the program runs as. Windows tells no user id the rules could
// compare with owners.
struct User {
    bool known = false;
    unsigned long id = 0;
};
User current_user();

// The user who may replace any file, whatever a folder's sticky bit says.
constexpr unsigned long SUPERUSER = 0;

// A folder to look up names in. Where the system can (POSIX) it is held
// open, so that a name is looked up in the very folder that was judged,
// whatever happens to the folder's path meanwhile; elsewhere (Windows) it
// is the folder's path.
struct Folder {
    bool open = false;     // the two below say which folder: a Folder{} is none
    int descriptor = 0;    // POSIX: the open folder
    char* path = nullptr;  // Windows: its path with its last separator, from std::malloc
};

// Opens the folder that holds `path` (the current folder for a bare name),
// through the links its folder part names, as the caller wrote it.
Failure open_folder_of(const char* path, Folder& folder);

// Opens the root folder, where an absolute link's target starts. not_told
// where the system has no one root (Windows).
Failure open_root_folder(Folder& folder);

// Opens the folder `name` in `within`, never through a link, as long as it
// is the folder `seen` tells of (changed otherwise).
Failure open_folder_in(const Folder& within, const char* name, const FileFacts& seen, Folder& folder);

void close_folder(Folder& folder);

// Who may change the names in `folder`.
Failure look_at_folder(const Folder& folder, FolderFacts& facts);

// What is at `name` in `folder`, a link not followed. A name with nothing
// at it is FileType::missing and no failure.
Failure look_in(const Folder& folder, const char* name, FileFacts& facts);

// The text of the symbolic link `name` in `folder`, terminated, into
// `target` of `size` bytes, as long as the link is still the one `seen`
// tells of (changed otherwise, even after a swap and back); name_refused
// when the text does not fit. not_told where the system does not say where
// a link leads (Windows).
Failure read_link_in(const Folder& folder, const char* name, const FileFacts& seen, char* target, std::size_t size);

// Opens the existing `name` in `folder` for writing without cutting it,
// never through a link, and says in `facts` what it opened. A named pipe
// with no reader makes it fail at once, unless `wait` is set: then it waits
// for a reader, as any writer does. On failure `*stream` is nullptr.
Failure open_for_writing_in(const Folder& folder, const char* name, bool wait, std::FILE** stream, FileFacts& facts);

// Creates the new file `name` in `folder` for writing, never through a
// link: anything already there, a link among them, is a refused name.
Failure create_in(const Folder& folder, const char* name, std::FILE** stream);

// Opens `name` in `folder` for reading, never through a link, and says in
// `facts` what it opened. A named pipe waits for its writer.
Failure open_for_reading_in(const Folder& folder, const char* name, std::FILE** stream, FileFacts& facts);

// Creates the new file at `path` for writing only; a file or link already
// there is a refused name. With `owner_only`, no one but the user may open
// it until its permissions are set (another file's settings are to be
// given to it); otherwise it gets the user's defaults. On failure `*stream`
// is nullptr and nothing was made.
Failure create_new_file(const char* path, bool owner_only, std::FILE** stream);

// Removes the file at `path`.
Failure remove_file(const char* path);

// Gives the new file under `to` what the user set on the file `from_path`,
// read from `from` where that is the file open (else from the path, never
// through a final link): its owner and group, access list, extended
// attributes and permissions, and checks that they took. The set-id bits
// do not survive a write by a user without the right to keep them, so
// they are left for later: `mode_after_writing` is the mode that
// set_mode_after_writing gives the file once its content is written, or 0
// for none. no_permission: one of them cannot be carried over.
Failure copy_file_settings(const char* from_path, std::FILE* from, std::FILE* to, unsigned& mode_after_writing);

// Sets the mode `mode` that copy_file_settings left for after the writing.
Failure set_mode_after_writing(std::FILE* stream, unsigned mode);

// Puts the file `from` in the place of `to` in one step.
Failure replace_file(const char* from, const char* to);

// Waits until no other process holds a lock on any byte of the file under
// `stream`, then holds one on all of it until the stream is closed: the
// same lock on every system and in every build, so that every run of any
// build takes its turn. A file that takes no lock is reported as such.
Failure lock_file(std::FILE* stream);

// Cuts the regular file under `stream` to `length` bytes.
Failure cut_to_length(std::FILE* stream, long length);

// From now on a signal that ends the process (on Windows: Ctrl-C, Ctrl-Break
// and closing the console) first calls `before_ending`, which may only do
// what a signal handler may, and then ends the process as it would have
// ended it, with a core where it dumps one. A signal ignored when the run
// began stays ignored. Called again, it does nothing.
void on_ending_signals(void (*before_ending)());

// Removes the file at `path` for `before_ending`: safe in a signal handler.
void remove_file_while_ending(const char* path);

// Holds the signals that end a run: one that comes waits, and takes effect
// when the last hold is released. Holds nest.
void hold_ending_signals();
void release_ending_signals();

// The process's number, and a number that no other run is likely to draw,
// for the names of temporary files.
unsigned long process_id();
unsigned long long random_number();

// How much of `path` names its folder, the last separator included: 0 for
// a bare name.
std::size_t folder_length(const char* path);

// Whether the character `c` separates the names in a path.
bool is_path_separator(char c);

// Opens standard input, output and error on the null device where one of
// them is closed, so that no file the run opens takes its place and
// receives the console's messages.
void open_missing_standard_streams();

// Makes a write beyond the process's file-size limit fail like a write to a
// full disk, where the system would otherwise end the process.
void treat_file_size_limit_as_write_error();

// Makes standard input give its bytes as they are: some systems otherwise
// drop CRs and stop at a Ctrl-Z before the program sees them.
void read_standard_input_as_bytes();
