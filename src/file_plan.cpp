#include "file_plan.hpp"

#include <cerrno>

namespace {

// Whether only the folder's owner may change its names, as far as the
// system tells.
bool is_private(const FolderFacts& folder) { return folder.writers_known && !folder.others_may_write; }

// Whether the step's name belongs to the user or to the folder's owner.
bool belongs_to_runner_or_folder_owner(const PathStep& step, const User& runner) {
    if (!step.object.owner_known || !runner.known) {
        return false;
    }
    return step.object.owner == runner.id || (step.folder.owner_known && step.object.owner == step.folder.owner);
}

// The trust rule for one name: put there by the folder's owner, or by the
// user or the folder's owner where others may write the folder. Unknown
// facts trust nothing.
bool is_trusted(const PathStep& step, const User& runner) {
    return is_private(step.folder) || belongs_to_runner_or_folder_owner(step, runner);
}

// Whether the system tells that someone the rule does not trust may have
// put the name there. A file the system tells too little of is not counted
// as planted: it is replaced, keeping what was set on it, as the user's own.
bool is_known_to_be_planted(const PathStep& step, const User& runner) {
    return step.folder.writers_known && step.folder.others_may_write && step.object.owner_known && runner.known &&
           !belongs_to_runner_or_folder_owner(step, runner);
}

// Whether the user may take the step's name away: a sticky folder keeps
// another user's names from anyone but that user, the folder's owner and
// the superuser. Elsewhere the system's answer to the attempt decides.
bool may_replace(const PathStep& step, const User& runner) {
    if (!step.folder.writers_known || !step.folder.sticky) {
        return true;
    }
    if (!runner.known) {
        return false;
    }
    return runner.id == SUPERUSER || (step.object.owner_known && runner.id == step.object.owner) ||
           (step.folder.owner_known && runner.id == step.folder.owner);
}

OutputPlan refusal(OutputRefusal why) {
    OutputPlan plan;
    plan.refusal = why;
    return plan;
}

OutputPlan failure(const Failure& why) {
    OutputPlan plan = refusal(OutputRefusal::system);
    plan.failure = why;
    return plan;
}

OutputPlan failure(int error) { return failure(Failure{FailureKind::other, error}); }

// A new masth.sor with the user's defaults in the place of the name at
// step 0, which is never opened: nothing of what it is, or leads to, is
// written, read or lent to the new file.
OutputPlan replace_with_defaults(const OutputFacts& facts) {
    const PathStep& step = facts.path->steps[0];
    if (!may_replace(step, facts.runner)) {
        OutputPlan plan = refusal(OutputRefusal::foreign);
        plan.foreign_type = step.object.type;
        plan.foreign_has_other_names = step.object.type == FileType::regular && step.object.links > 1;
        return plan;
    }
    if (!facts.temporary_refused.done()) {
        return failure(facts.temporary_refused);
    }
    OutputPlan plan;
    plan.action = OutputAction::replace_with_defaults;
    return plan;
}

// The file at step `at` itself, opened without cutting, under the lock.
OutputPlan write_in_place(const PathStep& step, int at) {
    OutputPlan plan;
    plan.action = OutputAction::write_in_place;
    plan.target_step = at;
    plan.wait_for_reader = step.object.type == FileType::pipe;
    plan.cut_at_end = step.object.type == FileType::regular;
    plan.hold_signals = plan.cut_at_end;
    return plan;
}

// masth.sor is not there: a temporary file renamed into its place, or,
// where the folder takes no temporary name, masth.sor itself.
OutputPlan make_new(const OutputFacts& facts) {
    OutputPlan plan;
    if (!facts.temporary_refused.done()) {
        plan.action = OutputAction::create_directly;
        plan.hold_signals = true;
        plan.cut_at_end = true;
        return plan;
    }
    plan.action = OutputAction::replace_with_defaults;
    plan.copy_if_rename_refused = true;
    return plan;
}

// masth.sor as a file of its own, not a link.
OutputPlan judge_name(const OutputFacts& facts) {
    const PathStep& step = facts.path->steps[0];
    const FileFacts& file = step.object;
    const User& runner = facts.runner;
    if (file.type == FileType::missing) {
        return make_new(facts);
    }
    if (file.type == FileType::folder) {
        return refusal(OutputRefusal::folder);
    }
    if (facts.is_input) {
        return refusal(OutputRefusal::is_input);
    }
    if (file.type != FileType::regular) {
        // A pipe, a device or a socket is written as it is, as any writer
        // would; one that someone else may have planted is replaced unopened,
        // for opening it may wait for ever, or hand the index to its planter.
        if (!is_trusted(step, runner)) {
            return replace_with_defaults(facts);
        }
        return facts.in_use ? refusal(OutputRefusal::in_use) : write_in_place(step, 0);
    }
    // A file mounted over the name cannot be renamed over.
    if (file.mount_root) {
        return facts.in_use ? refusal(OutputRefusal::in_use) : write_in_place(step, 0);
    }
    // Whoever may write the folder may have made masth.sor another name of
    // any file: that file is neither written nor lends its settings.
    if (file.links > 1) {
        if (!is_private(step.folder)) {
            return replace_with_defaults(facts);
        }
        return facts.in_use ? refusal(OutputRefusal::in_use) : write_in_place(step, 0);
    }
    // A file that another user may have put there gives that user nothing
    // of the new index: neither its owner nor its permissions.
    if (is_known_to_be_planted(step, runner)) {
        return replace_with_defaults(facts);
    }
    // Held open by another program, it may let go by the commit: a rename
    // needs no writing, and the settings are read by the path. Where there
    // is no temporary file, or the settings cannot go to one, there is no
    // way around it.
    if (facts.in_use) {
        if (!facts.temporary_refused.done() || facts.settings_refused) {
            return refusal(OutputRefusal::in_use);
        }
        OutputPlan plan;
        plan.action = OutputAction::replace;
        plan.carry_settings = true;
        plan.copy_if_rename_refused = true;
        return plan;
    }
    // Where the folder takes no temporary file, or a setting cannot be
    // carried over, the file is written in place rather than stripped; but
    // only a file the rule trusts. One that the system tells too little of
    // may be another user's, or a link that the system does not show (wine
    // shows a Unix link as the file it leads to): it is replaced with the
    // user's defaults, never written.
    if (!facts.temporary_refused.done() || facts.settings_refused) {
        return is_trusted(step, runner) ? write_in_place(step, 0) : replace_with_defaults(facts);
    }
    OutputPlan plan;
    plan.action = OutputAction::replace;
    plan.carry_settings = true;
    plan.copy_if_rename_refused = true;
    return plan;
}

// masth.sor is a link that the rule trusts: it is followed step by step to
// the file it leads to, which is written in place, so that the link stays.
// A step on the way that the rule does not trust, or a file at its end that
// someone else may have put there, has the link itself replaced.
OutputPlan follow_link(const OutputFacts& facts) {
    const PathFacts& path = *facts.path;
    const User& runner = facts.runner;
    const int last = path.count - 1;
    // The steps on the way; where the walk stopped short, the step it
    // stopped at is one of them.
    const int on_the_way = path.end == WalkEnd::complete ? last : path.count;
    for (int at = 1; at < on_the_way; ++at) {
        if (!is_trusted(path.steps[at], runner)) {
            return replace_with_defaults(facts);
        }
    }
    if (path.end == WalkEnd::too_long) {
        return failure(ELOOP);
    }
    if (path.end == WalkEnd::failed) {
        // Where the system does not say where a link leads, it is not
        // followed.
        return path.failure.kind == FailureKind::not_told ? replace_with_defaults(facts) : failure(path.failure);
    }
    const PathStep& end = path.steps[last];
    if (end.object.type == FileType::folder) {
        return refusal(OutputRefusal::folder);
    }
    if (facts.is_input) {
        return refusal(OutputRefusal::is_input);
    }
    if (end.object.type == FileType::missing) {
        // The user's own link to a file not made yet: the file is made where
        // the link leads, never through a link put there meanwhile.
        OutputPlan plan;
        plan.action = OutputAction::create_target;
        plan.target_step = last;
        plan.cut_at_end = true;
        plan.hold_signals = true;
        return plan;
    }
    if (!is_trusted(end, runner)) {
        // A hard link there passes the rule only in a folder no one else may
        // write: whoever may write it may have made it a name of any file.
        return replace_with_defaults(facts);
    }
    if (end.object.type == FileType::regular && end.object.links > 1 && !is_private(end.folder)) {
        return replace_with_defaults(facts);
    }
    return facts.in_use ? refusal(OutputRefusal::in_use) : write_in_place(end, last);
}

}  // namespace

OutputPlan decide_output(const OutputFacts& facts) {
    const PathFacts& path = *facts.path;
    if (path.count == 0) {
        return failure(path.end == WalkEnd::failed ? path.failure : Failure{FailureKind::other, EIO});
    }
    const PathStep& name = path.steps[0];
    if (name.object.type != FileType::symbolic_link) {
        return judge_name(facts);
    }
    // A link that someone else may have planted is replaced like a file and
    // never followed.
    if (!is_trusted(name, facts.runner)) {
        return replace_with_defaults(facts);
    }
    return follow_link(facts);
}

InputPlan decide_input(const PathFacts& path, const User& runner) {
    InputPlan plan;
    const int last = path.count - 1;
    // Every link and folder on the way must pass the rule; the file is read
    // as it is, whoever wrote it, unless it has other names. Where the walk
    // stopped short, the step it stopped at is on the way.
    const int on_the_way = path.end == WalkEnd::complete ? last : path.count;
    for (int at = 0; at < on_the_way; ++at) {
        if (!is_trusted(path.steps[at], runner)) {
            plan.action = InputAction::refuse;
            plan.refused_step = at;
            return plan;
        }
    }
    if (path.count == 0 || path.end != WalkEnd::complete) {
        return plan;
    }
    const PathStep& end = path.steps[last];
    // Whoever may write the folder may have made masth.ind another name of
    // any file, one the user may read and that user may not: it is not
    // read into masth.sor, as it would never be written.
    if (end.object.type == FileType::regular && end.object.links > 1 && !is_private(end.folder)) {
        plan.action = InputAction::refuse;
        plan.refused_step = last;
        return plan;
    }
    if (end.object.type != FileType::missing && end.object.type != FileType::folder) {
        plan.action = InputAction::read;
    }
    return plan;
}
