#include "path_walk.hpp"

#include <cerrno>
#include <cstring>

namespace {

// The names still to walk: the rest of the path, with the target of each
// link met put in front of what followed it. Static, so that a small stack
// is enough for the run; a path longer than this is too long to walk.
constexpr std::size_t PENDING_ROOM = 8192;
char pending[PENDING_ROOM];
char link_text[PENDING_ROOM];

// Skips separators and "." names at `at`; returns where the next name
// begins, or the end of `text`.
std::size_t next_name_at(const char* text, std::size_t at) {
    for (;;) {
        while (text[at] != '\0' && is_path_separator(text[at])) {
            ++at;
        }
        const bool dot = text[at] == '.' && (text[at + 1] == '\0' || is_path_separator(text[at + 1]));
        if (!dot) {
            return at;
        }
        ++at;
    }
}

std::size_t name_length(const char* text, std::size_t at) {
    std::size_t end = at;
    while (text[end] != '\0' && !is_path_separator(text[end])) {
        ++end;
    }
    return end - at;
}

void end_walk(PathWalk& walk, WalkEnd end, const Failure& failure = Failure{}) {
    walk.facts.end = end;
    walk.facts.failure = failure;
}

Failure error(int number) { return Failure{FailureKind::other, number}; }

// Moves the walk into `folder`, leaving the one it was in.
void enter(PathWalk& walk, Folder& folder) {
    if (walk.ends_elsewhere) {
        close_folder(walk.end);
    }
    walk.end = folder;
    walk.ends_elsewhere = true;
    folder = Folder{};
}

const Folder& here(const PathWalk& walk) { return walk.ends_elsewhere ? walk.end : walk.start; }

}  // namespace

PathWalk shared_walk;

const Folder& last_folder(const PathWalk& walk) { return here(walk); }

void close_walk(PathWalk& walk) {
    if (walk.ends_elsewhere) {
        close_folder(walk.end);
        walk.ends_elsewhere = false;
    }
    close_folder(walk.start);
}

void walk_path(const char* path, PathWalk& walk) {
    // The steps are written as they are taken: clearing all of them would
    // touch pages a walk of one name never needs.
    walk.facts.count = 0;
    walk.facts.end = WalkEnd::complete;
    walk.facts.failure = Failure{};
    walk.ends_elsewhere = false;
    walk.name[0] = '\0';
    const Failure opened = open_folder_of(path, walk.start);
    if (!opened.done()) {
        end_walk(walk, WalkEnd::failed, opened);
        return;
    }
    const std::size_t given = std::strlen(path + folder_length(path));
    if (given >= PENDING_ROOM) {
        end_walk(walk, WalkEnd::failed, error(ENAMETOOLONG));
        return;
    }
    std::memcpy(pending, path + folder_length(path), given + 1);
    int links = 0;
    std::size_t at = next_name_at(pending, 0);
    for (;;) {
        // A path that ends after a folder ("sub/", ".") names that folder.
        const std::size_t length = name_length(pending, at);
        const char* const name = length == 0 ? "." : pending + at;
        if (length >= NAME_ROOM) {
            end_walk(walk, WalkEnd::failed, error(ENAMETOOLONG));
            return;
        }
        std::memcpy(walk.name, name, length == 0 ? 1 : length);
        walk.name[length == 0 ? 1 : length] = '\0';
        const std::size_t rest = next_name_at(pending, at + length);
        const bool last = pending[rest] == '\0';
        // A name followed by a separator ("sub/") names a folder, as the
        // system takes it: a file there is not one.
        const bool names_a_folder = pending[at + length] != '\0';

        if (walk.facts.count == MAX_PATH_STEPS) {
            end_walk(walk, WalkEnd::too_long);
            return;
        }
        PathStep& step = walk.facts.steps[walk.facts.count];
        Failure looked = look_at_folder(here(walk), step.folder);
        if (looked.done()) {
            looked = look_in(here(walk), walk.name, step.object);
        }
        if (!looked.done()) {
            end_walk(walk, WalkEnd::failed, looked);
            return;
        }
        ++walk.facts.count;

        if (step.object.type == FileType::symbolic_link) {
            if (++links > MAX_LINKS) {
                end_walk(walk, WalkEnd::too_long);
                return;
            }
            const Failure read = read_link_in(here(walk), walk.name, step.object, link_text, sizeof link_text);
            if (!read.done()) {
                end_walk(walk, WalkEnd::failed, read);
                return;
            }
            // The link's target takes its place in front of what followed
            // its name, separator and all, from the root where it is
            // absolute.
            const std::size_t after = at + length;
            const std::size_t target = std::strlen(link_text);
            const std::size_t left = std::strlen(pending + after);
            if (target + left >= PENDING_ROOM) {
                end_walk(walk, WalkEnd::failed, error(ENAMETOOLONG));
                return;
            }
            std::memmove(pending + target, pending + after, left + 1);
            std::memcpy(pending, link_text, target);
            if (target > 0 && is_path_separator(link_text[0])) {
                Folder root;
                const Failure rooted = open_root_folder(root);
                if (!rooted.done()) {
                    end_walk(walk, WalkEnd::failed, rooted);
                    return;
                }
                enter(walk, root);
            }
            at = next_name_at(pending, 0);
            continue;
        }
        if ((!last || names_a_folder) && step.object.type != FileType::folder) {
            end_walk(walk, WalkEnd::failed, error(step.object.type == FileType::missing ? ENOENT : ENOTDIR));
            return;
        }
        if (last) {
            end_walk(walk, WalkEnd::complete);
            return;
        }
        Folder inner;
        const Failure entered = open_folder_in(here(walk), walk.name, step.object, inner);
        if (!entered.done()) {
            end_walk(walk, WalkEnd::failed, entered);
            return;
        }
        enter(walk, inner);
        at = rest;
    }
}
