#pragma once

#include <cstddef>
#include <cstdio>

#include "platform.hpp"

// masth.sor while a run writes it. The new content normally goes to a
// temporary file beside it, created for this run alone and given what the
// user set on the old file (owner, group, permissions, access list and
// extended attributes), which takes its place only once all of it has been
// written: a reader never sees half a file, and a failed run leaves the old
// one as it was. Where a rename would undo what the user set up (the user's
// own symbolic link, a file with other names in a folder no one else may
// write, a device, a pipe, a mount's root, settings that cannot be carried
// over), the file itself is written, under a lock that makes runs at once
// take turns. In a folder that others may write, a symbolic link of anyone
// but the user, or of the folder's owner, is replaced like a file and never
// followed, and so is a file with other names.

// Why masth.sor could not be made ready or put in place.
enum class OutputFailure {
    none,
    system,        // a step failed for the reason that `error` holds (a full disk, an I/O error)
    in_use,        // another program holds masth.sor open and lets no one else write it
    foreign_link,  // another user's symbolic link in a sticky folder, which the run may not replace
};

struct OutputFile {
    std::FILE* stream = nullptr;
    const char* path = nullptr;  // the file the run replaces
    char* temporary = nullptr;   // the new content's file; nullptr when `path` is written itself
    bool cut_at_end = false;     // written in place over a regular file: cut to the new length
    // What was at `path` when the run began (missing, or the file found
    // there): where a rename is refused, the content is copied into it
    // instead, if that is allowed and it is still that file.
    FileFacts replaced{};
    bool may_copy_in_place = false;
    OutputFailure failure = OutputFailure::none;
    int error = 0;                // the system's number for the failure, with OutputFailure::system
    char* left_behind = nullptr;  // a temporary file that could not be removed: the caller names it and frees it
    int left_behind_error = 0;    // why it could not be removed
};

// A stream close, as std::fclose; tests pass one that fails.
using StreamCloser = int (*)(std::FILE* stream);

// Puts the file `from` in the place of `to`, as replace_file does; tests
// pass one that fails or refuses.
using FileReplacer = Failure (*)(const char* from, const char* to);

// Makes `output` ready to receive the new content of `path`, without
// changing `path`. Returns false, having created and changed nothing and
// with `failure` saying why where it can, when `path` is a folder (or the
// user's link to one), is the same file as `input_path` under any name,
// exists but may not be written, is another user's link that a sticky
// folder keeps, or when the temporary file cannot be made ready for a
// reason other than the folder's or the file's rights or the file system's
// names (a full disk, an I/O error).
bool open_output(const char* path, const char* input_path, OutputFile& output);

// Flushes and closes the stream and puts the new content in place. Returns
// true when every write, the close and the rename succeeded; where the
// system refuses the rename (a mount's root, a sticky folder, a file that
// another program holds open on Windows), the content is copied into `path`
// in place instead, where that is allowed. On failure, with `failure`
// saying why, the temporary file is removed and `path` is as it was before
// the run; a file written in place holds whatever reached it. From the
// step that puts the content in place on, the signals that end a run wait
// until the process ends.
bool commit_output(OutputFile& output, StreamCloser close = std::fclose, FileReplacer replace = replace_file);

// Closes the stream without putting anything in place: the temporary file is
// removed and `path` keeps its old content. Does nothing after commit_output.
void discard_output(OutputFile& output);

// The name of a temporary file beside `path`, in `name` of `size` bytes: `path`,
// a dot, `process` in decimal, a dash, `random` as 16 hex digits and ".tmp";
// or, `short_form`, the folder part of `path` followed by "MS", the low 24
// bits of `random` as six hex digits and ".TMP", a name that file systems of
// 8.3 names take. Returns the name's length, cut short when `size` is too
// small; a `size` of strlen(path) + TEMPORARY_NAME_ROOM is enough for both.
constexpr std::size_t TEMPORARY_NAME_ROOM = 48;
std::size_t temporary_name(char* name, std::size_t size, const char* path, unsigned long process,
                           unsigned long long random, bool short_form);
