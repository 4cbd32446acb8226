#pragma once

#include "platform.hpp"

// What a run does with masth.ind and masth.sor, decided from facts alone:
// the facts are gathered first (input_file.cpp, output_file.cpp), the plan
// is carried out after, and nothing else decides. Every rule is read here,
// and its table test is tests/file_plan_test.cpp.
//
// The trust rule, the kernel's rule for links in sticky folders extended
// to every folder that others may write: a name in a folder that only its
// owner may change was put there by that owner, and is the owner's choice;
// in a folder others may write, a name is trusted only when it belongs to
// the user who runs the program or to the folder's owner. It holds at every
// step of the way to a file: for the name itself, for every link on the
// way, and for every folder a link's target passes through.

// One name met on the way to a file: the folder that holds it, and what is
// there.
struct PathStep {
    FolderFacts folder;
    FileFacts object;
};

// How the walk along a name's links ended.
enum class WalkEnd {
    complete,  // the last step is the file itself, or nothing (FileType::missing)
    too_long,  // more links or steps than a walk takes
    failed,    // a step could not be looked at: the walk's failure says why
};

// The steps from a name to its file, link by link and folder by folder.
// Step 0 is the name in the folder where the run looks for it.
constexpr int MAX_PATH_STEPS = 64;
struct PathFacts {
    int count = 0;
    WalkEnd end = WalkEnd::complete;
    Failure failure{};  // with WalkEnd::failed
    PathStep steps[MAX_PATH_STEPS];
};

// What is known when masth.sor is made ready.
struct OutputFacts {
    User runner;
    const PathFacts* path = nullptr;  // masth.sor, step by step
    bool is_input = false;            // the file it leads to is masth.ind itself
    // What the system refused so far while the plan was carried out:
    bool in_use = false;            // another program holds the file so that no one else may write it (Windows)
    Failure temporary_refused;      // neither temporary name was taken, or the folder takes no new file
    bool settings_refused = false;  // a setting of the old file cannot be given to a new one
};

enum class OutputAction {
    replace,                // a temporary file with the old file's settings, renamed over it
    replace_with_defaults,  // a temporary file with the user's defaults, renamed over what is there
    write_in_place,         // the file itself, opened without cutting, under the lock
    create_target,          // the missing file the user's own link names, made where the link leads
    create_directly,        // no masth.sor and no temporary name: masth.sor itself, made new
    refuse,                 // nothing is opened or made: `refusal` says why
};

enum class OutputRefusal {
    none,
    folder,    // masth.sor is a folder, or leads to one
    is_input,  // masth.sor is masth.ind under another name
    foreign,   // another user's name in a sticky folder, which the run may not replace
    in_use,    // another program holds it open (Windows)
    system,    // a step failed for the reason `failure` gives
};

struct OutputPlan {
    OutputAction action = OutputAction::refuse;
    OutputRefusal refusal = OutputRefusal::none;
    Failure failure{};                          // with OutputRefusal::system
    FileType foreign_type = FileType::missing;  // with OutputRefusal::foreign: what the name is
    bool foreign_has_other_names = false;       // with OutputRefusal::foreign: a file with other hard links
    int target_step = 0;                        // the step whose name is written, replaced or made
    bool carry_settings = false;                // replace: the new file gets the old one's settings
    bool copy_if_rename_refused = false;        // replace: where the system refuses the rename, copy into it
    bool wait_for_reader = false;               // write_in_place over a named pipe
    bool cut_at_end = false;                    // write_in_place over a regular file: cut to the new length
    bool hold_signals = false;  // written in place over a regular file: from the first byte on, the ending
                                // signals wait until the run ends, so that the file is never left cut short
};

OutputPlan decide_output(const OutputFacts& facts);

// What a run does with masth.ind.
enum class InputAction {
    read,     // the file the last step names
    missing,  // nothing readable is there: the console's missing-file message
    refuse,   // a step on the way is not trusted, or the file has other names where others may write: `refused_step`
};

struct InputPlan {
    InputAction action = InputAction::missing;
    int refused_step = 0;
};

InputPlan decide_input(const PathFacts& path, const User& runner);
