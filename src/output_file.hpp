#pragma once

#include <cstdio>

#include "platform.hpp"

// masth.sor while a run writes it. The new content normally goes to a
// temporary file beside it, created for this run alone and given what the
// user set on the old file (owner, group, permissions, access list and
// extended attributes), which takes its place only once all of it has been
// written: a reader never sees half a file, and a failed run leaves the old
// one as it was. Where a rename would undo what the user set up (a symbolic
// link, a file with other names, a device, a pipe, a mount's root, settings
// that cannot be carried over), the file itself is written.
struct OutputFile {
    std::FILE* stream = nullptr;
    const char* path = nullptr;  // the file the run replaces
    char* temporary = nullptr;   // the new content's file; nullptr when `path` is written itself
    bool cut_at_end = false;     // written in place over a regular file: cut to the new length
};

// A stream close, as std::fclose; tests pass one that fails.
using StreamCloser = int (*)(std::FILE* stream);

// Puts the file `from` in the place of `to`, as replace_file does; tests
// pass one that fails or refuses.
using FileReplacer = FileStep (*)(const char* from, const char* to);

// Makes `output` ready to receive the new content of `path`, without
// changing `path`. Returns false, having created and changed nothing, when
// `path` is a folder, is the same file as `input_path` under any name, exists
// but cannot be opened for writing, or when the temporary file cannot be
// made ready for a reason other than the folder's or the file's rights (a
// full disk, an I/O error).
bool open_output(const char* path, const char* input_path, OutputFile& output);

// Flushes and closes the stream and puts the new content in place. Returns
// true when every write, the close and the rename succeeded; where the
// system refuses the rename (a mount's root, a sticky folder), the content
// is copied into `path` in place instead. On failure the temporary file is
// removed and `path` is as it was before the run; a file written in place
// holds whatever reached it.
bool commit_output(OutputFile& output, StreamCloser close = std::fclose, FileReplacer replace = replace_file);

// Closes the stream without putting anything in place: the temporary file is
// removed and `path` keeps its old content. Does nothing after commit_output.
void discard_output(OutputFile& output);
