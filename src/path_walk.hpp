#pragma once

#include <cstddef>

#include "file_plan.hpp"
#include "platform.hpp"

// Follows a name to its file one step at a time, as the system would, but
// looking at every step on the way and never letting the system follow a
// link: each link is read and its target walked name by name, each folder
// is opened where it was looked at, so that what the plan judges is what
// the run then opens.

constexpr int MAX_LINKS = 40;           // links followed in one walk, as Linux's own limit goes
constexpr std::size_t NAME_ROOM = 256;  // the longest name in a folder, and its terminator

// The parts a walk of a plain name touches come first, so that they share
// pages.
struct PathWalk {
    Folder start;                 // the folder of step 0, open until close_walk
    Folder end;                   // the folder of the last step, where it is not `start`
    bool ends_elsewhere = false;  // the last step is in `end`, not `start`
    char name[NAME_ROOM] = {};    // the last step's name
    PathFacts facts;
};

// The walk that the run's files share: one walk at a time is all a run
// needs, and one kept for all touches the fewest pages. Static, so that a
// small stack is enough for the run.
extern PathWalk shared_walk;  // NOLINT(bugprone-dynamic-static-initializers): all of it starts zero

// Walks `path`, a name in the folder its folder part names, into `walk`.
// The facts say how far it got; a walk whose link or folder changed while
// it was looked at ends failed with FailureKind::changed, and is worth
// walking again.
void walk_path(const char* path, PathWalk& walk);

// The folder that holds the last step's name.
const Folder& last_folder(const PathWalk& walk);

// Closes the folders the walk holds open.
void close_walk(PathWalk& walk);
