#pragma once

#include <cstdio>

// masth.sor while a run writes it. The new content normally goes to a
// temporary file beside it, created for this run alone, which takes its place
// only once all of it has been written: a reader never sees half a file, and
// a failed run leaves the old one as it was. Where a rename would undo what
// the user set up (a symbolic link, a file with other hard links, a device or
// a pipe), the file itself is written, as it always was.
struct OutputFile {
    std::FILE* stream = nullptr;
    const char* path = nullptr;  // the file the run replaces
    char temporary[64] = {};     // the new content's file; empty when `path` is written itself
    bool cut_at_end = false;     // written in place over a regular file: cut to the new length
};

// A stream close, as std::fclose; tests pass one that fails.
using StreamCloser = int (*)(std::FILE* stream);

// Puts the file `from` in the place of `to`, replacing it in one step; true
// on success. Tests pass one that fails.
using FileReplacer = bool (*)(const char* from, const char* to);

// The platform's replacing rename.
bool replace_file(const char* from, const char* to);

// Makes `output` ready to receive the new content of `path`, without
// changing `path`. Returns false, having created and changed nothing, when
// `path` is a folder, is the same file as `input_path` under any name, exists
// but cannot be opened for writing, or cannot be created.
bool open_output(const char* path, const char* input_path, OutputFile& output);

// Flushes and closes the stream and puts the new content in place. Returns
// true when every write, the close and the rename succeeded. On failure the
// temporary file is removed and `path` is as it was before the run; a file
// written in place holds whatever reached it.
bool commit_output(OutputFile& output, StreamCloser close = std::fclose, FileReplacer replace = replace_file);

// Closes the stream without putting anything in place: the temporary file is
// removed and `path` keeps its old content. Does nothing after commit_output.
void discard_output(OutputFile& output);

// Makes a write beyond the process's file-size limit fail like a write to a
// full disk, where the platform would otherwise end the process.
void treat_file_size_limit_as_write_error();

// Whether `path` names a folder. Some systems open a folder as if it were a
// file, so the index is turned away by its type before it is opened.
bool is_folder(const char* path);
