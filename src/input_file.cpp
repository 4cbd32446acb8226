#include "input_file.hpp"

#include <cerrno>

#include "path_walk.hpp"

namespace {

// How often masth.ind is walked afresh when it changed while it was looked
// at (a link or folder put in place of another).
constexpr int LOOKS = 8;

// The walk of the file, while the plan is made.
PathWalk& walk = shared_walk;

enum class Opening { opened, failed, changed };

Opening open_walked(InputFile& input) {
    const InputPlan plan = decide_input(walk.facts, current_user());
    if (plan.action == InputAction::refuse) {
        input.failure = InputFailure::refused;
        const FileFacts& refused = walk.facts.steps[plan.refused_step].object;
        input.refused_type = refused.type;
        input.refused_has_other_names = refused.type == FileType::regular && refused.links > 1;
        input.refused_step = plan.refused_step == 0                      ? RefusedStep::the_name
                             : plan.refused_step == walk.facts.count - 1 ? RefusedStep::the_file
                                                                         : RefusedStep::on_the_way;
        return Opening::failed;
    }
    if (plan.action == InputAction::missing) {
        if (walk.facts.end == WalkEnd::failed && walk.facts.failure.kind == FailureKind::changed) {
            return Opening::changed;
        }
        input.failure = InputFailure::missing;
        input.error = walk.facts.failure;
        if (walk.facts.end == WalkEnd::too_long) {
            input.error = Failure{FailureKind::other, ELOOP};
        } else if (walk.facts.end == WalkEnd::complete && walk.facts.count > 0) {
            const FileType type = walk.facts.steps[walk.facts.count - 1].object.type;
            input.error =
                type == FileType::folder ? Failure{FailureKind::other, EISDIR} : Failure{FailureKind::gone, ENOENT};
        }
        return Opening::failed;
    }
    const FileFacts& seen = walk.facts.steps[walk.facts.count - 1].object;
    const Failure opening = open_for_reading_in(last_folder(walk), walk.name, &input.stream, input.facts);
    if (opening.kind == FailureKind::changed || opening.kind == FailureKind::gone) {
        return Opening::changed;
    }
    if (!opening.done()) {
        input.failure = InputFailure::missing;
        input.error = opening;
        return Opening::failed;
    }
    // Another file renamed into its place meanwhile (an editor's save) is
    // read as well, as long as it is of the kind the plan judged: the open
    // takes no link, and the plan reads a file whoever made it. Where each
    // look takes long (wine), a name renamed over again and again would
    // otherwise never be read.
    if (input.facts.type != seen.type) {
        std::fclose(input.stream);
        input.stream = nullptr;
        return Opening::changed;
    }
    return Opening::opened;
}

}  // namespace

bool open_input(const char* path, InputFile& input) {
    input = InputFile{};
    for (int look = 0; look < LOOKS; ++look) {
        walk_path(path, walk);
        const Opening opening = open_walked(input);
        close_walk(walk);
        if (opening != Opening::changed) {
            return opening == Opening::opened;
        }
    }
    input.failure = InputFailure::missing;
    input.error = Failure{FailureKind::changed, 0};
    return false;
}
