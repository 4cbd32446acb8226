#pragma once

#include <cstddef>
#include <cstdio>

#include "file_plan.hpp"
#include "platform.hpp"

// masth.sor while a run writes it. The facts of what masth.sor is, step by
// step to the file it leads to, are gathered here, decide_output (see
// file_plan.hpp) makes the plan, and the plan is carried out here. The new
// content normally goes to a temporary file beside masth.sor, which takes
// its place only once all of it has been written: readers see the old file
// or the new one, never half of one, and a failed run leaves the old one as
// it was. Where the plan says so, masth.sor (or the file the user's own link
// leads to) is written in place instead, under a lock that makes runs at
// once take turns, with the ending signals held from its first byte on.

// Why masth.sor could not be made ready or put in place.
enum class OutputFailure {
    none,
    refused,        // the plan refused: its `refusal` says why
    system,         // a step failed: `error` says why (a full disk, an I/O error)
    kept_changing,  // masth.sor changed under every look the run took
};

struct OutputFile {
    std::FILE* stream = nullptr;
    const char* path = nullptr;  // the file the run replaces
    const char* name = nullptr;  // its last name, in `folder`
    Folder folder;               // the folder of `path`, open until the commit or the discard
    char* temporary = nullptr;   // the new content's file; nullptr when written in place
    OutputPlan plan;
    PathStep replaced;                // what was at `path` when the plan was made
    unsigned mode_after_writing = 0;  // set-id bits to set once the content is written
    int signal_holds = 0;             // holds of the ending signals that last until the run ends
    OutputFailure failure = OutputFailure::none;
    Failure error{};              // with OutputFailure::system
    char* left_behind = nullptr;  // a temporary file that could not be removed: the caller names it and frees it
    Failure left_behind_error{};  // why it could not be removed
};

// A stream close, as std::fclose; tests pass one that fails.
using StreamCloser = int (*)(std::FILE* stream);

// Puts the file `from` in the place of `to`, as replace_file does; tests
// pass one that fails or refuses.
using FileReplacer = Failure (*)(const char* from, const char* to);

// Makes `output` ready to receive the new content of `path`, as the plan
// says, without changing what `path` leads to. `input` is what masth.ind
// was found to be when it was opened (FileType::missing for none): a
// masth.sor that leads to that file is refused. Returns false, having
// created and changed nothing, with `failure` saying why.
bool open_output(const char* path, const FileFacts& input, OutputFile& output);

// Called before the first byte of the new content is written: where the
// plan writes a regular file in place, the ending signals are held from
// here until the run ends (see release_held_signals).
void begin_writing(OutputFile& output);

// Flushes and closes the stream and puts the new content in place. Returns
// true when every write, the close and the rename succeeded; where the
// system refuses the rename (a mount's root, a sticky folder, a file that
// another program holds open on Windows), the content is copied into
// `path` in place instead, where the plan allows it. On failure, with
// `failure` saying why, the temporary file is removed and `path` is as it
// was before the run; a file written in place holds whatever reached it.
// From the step that puts the content in place on, the signals that end a
// run are held until release_held_signals.
bool commit_output(OutputFile& output, StreamCloser close = std::fclose, FileReplacer replace = replace_file);

// Closes the stream without putting anything in place: the temporary file is
// removed and `path` keeps its old content. Does nothing after commit_output.
void discard_output(OutputFile& output);

// The run is over: a signal held while masth.sor was put in place takes
// effect now, and ends the process.
void release_held_signals(OutputFile& output);

// The name of a temporary file beside `path`, in `name` of `size` bytes: `path`,
// a dot, `process` in decimal, a dash, `random` as 16 hex digits and ".tmp";
// or, `short_form`, the folder part of `path` followed by "MS", the low 24
// bits of `random` as six hex digits and ".TMP", a name that file systems of
// 8.3 names take. Returns the name's length, cut short when `size` is too
// small; a `size` of strlen(path) + TEMPORARY_NAME_ROOM is enough for both.
constexpr std::size_t TEMPORARY_NAME_ROOM = 48;
std::size_t temporary_name(char* name, std::size_t size, const char* path, unsigned long process,
                           unsigned long long random, bool short_form);
