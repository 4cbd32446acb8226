#include "output_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "path_walk.hpp"
#include "temporary_files.hpp"

namespace {

// How often masth.sor is looked at afresh when it changed between a look
// and the open that follows (another run's rename, a link put in its
// place): each change is another run's progress, so that this is more
// than the runs a folder sees at once, and never without end.
constexpr int LOOKS = 100;

// How many names a temporary file may be tried under.
constexpr int NAME_ATTEMPTS = 100;

// What one attempt to carry out a plan came to.
enum class Outcome {
    ready,    // the stream is open, as the plan says
    failed,   // the run cannot write masth.sor
    changed,  // masth.sor is no longer what was looked at: look again
    learned,  // the system refused a step the plan has a rule for: decide again
};

// The walk of the file, while the plan is made.
PathWalk& walk = shared_walk;

Outcome failed(OutputFile& output, const Failure& why) {
    output.failure = OutputFailure::system;
    output.error = why;
    return Outcome::failed;
}

Failure last_error() { return Failure{FailureKind::other, errno}; }

// A failed open: the file changed since it was looked at, or it cannot be
// opened.
Outcome failed_to_open(OutputFile& output, const Failure& why) {
    return why.kind == FailureKind::changed || why.kind == FailureKind::gone ? Outcome::changed : failed(output, why);
}

void close_stream(std::FILE*& stream) {
    if (stream != nullptr) {
        std::fclose(stream);
        stream = nullptr;
    }
}

// The temporary file is removed, and no longer the run's. One that cannot
// be removed is kept for the run to name.
void remove_temporary_file(OutputFile& output) {
    const Failure removed = remove_temporary(output.temporary);
    if (!removed.done() && output.left_behind == nullptr) {
        output.left_behind = output.temporary;
        output.left_behind_error = removed;
    } else {
        std::free(output.temporary);
    }
    output.temporary = nullptr;
}

void drop_temporary(OutputFile& output) {
    close_stream(output.stream);
    remove_temporary_file(output);
}

// Creates the temporary file beside masth.sor under a name that no other
// run has; one that is to get the old file's settings is the user's alone
// until it has them, so that no one opens it before. Where the file system
// refuses the long name, a short one (8.3) keeps the replacement whole.
// name_refused: it took neither.
Failure make_temporary(OutputFile& output) {
    const std::size_t size = std::strlen(output.path) + TEMPORARY_NAME_ROOM;
    char* name = static_cast<char*>(std::malloc(size));
    if (name == nullptr) {
        return Failure{FailureKind::other, ENOMEM};
    }
    const unsigned long process = process_id();
    bool short_form = false;
    Failure made{FailureKind::name_refused, EEXIST};
    for (int attempt = 0; attempt < NAME_ATTEMPTS && made.kind == FailureKind::name_refused; ++attempt) {
        temporary_name(name, size, output.path, process, random_number(), short_form);
        made = create_temporary(name, output.plan.carry_settings, &output.stream);
        // A name taken by another run is tried again in the same form; a
        // name the file system refuses, in the short form once.
        FileFacts there;
        if (made.kind == FailureKind::name_refused &&
            look_in(output.folder, name + folder_length(name), there).done() && there.type == FileType::missing) {
            if (short_form) {
                break;
            }
            short_form = true;
        }
    }
    if (made.done()) {
        output.temporary = name;
    } else {
        std::free(name);
    }
    return made;
}

// Whether the system refused the temporary file for a reason the plan has
// a rule for: the folder takes no new file, or no such name.
bool is_refusal(const Failure& failure) {
    return failure.kind == FailureKind::name_refused || failure.kind == FailureKind::no_permission;
}

// The plan's file, opened without cutting, under the lock: runs at once
// that write one file in place take turns, so that it ends up as one run's
// whole index. A file that takes no lock is written all the same.
Outcome write_in_place(OutputFile& output, OutputFacts& facts, const Folder& folder, const char* name,
                       const PathStep& step) {
    FileFacts opened;
    const Failure opening = open_for_writing_in(folder, name, output.plan.wait_for_reader, &output.stream, opened);
    if (opening.kind == FailureKind::in_use && !facts.in_use) {
        facts.in_use = true;
        return Outcome::learned;
    }
    if (!opening.done()) {
        return failed_to_open(output, opening);
    }
    if (!same_identity(opened, step.object)) {
        close_stream(output.stream);
        return Outcome::changed;
    }
    lock_file(output.stream);
    return Outcome::ready;
}

// A file made new for the content, where the plan says: the missing target
// of the user's link, or masth.sor itself.
Outcome create_in_place(OutputFile& output, const Folder& folder, const char* name) {
    const Failure made = create_in(folder, name, &output.stream);
    if (made.kind == FailureKind::name_refused) {
        return Outcome::changed;  // something is there now: look again
    }
    if (!made.done()) {
        return failed(output, made);
    }
    lock_file(output.stream);
    return Outcome::ready;
}

// masth.sor through a temporary file, which takes the settings of the old
// file where the plan says so, read from the old file open (from the path
// where another program holds it). A refused temporary name or setting is
// a fact for the plan; any other failure ends the run, for writing in place
// would then risk a torn masth.sor for nothing.
Outcome replace(OutputFile& output, OutputFacts& facts, const PathStep& step) {
    std::FILE* existing = nullptr;
    if (output.plan.carry_settings && !facts.in_use) {
        FileFacts opened;
        const Failure opening = open_for_writing_in(output.folder, output.name, false, &existing, opened);
        if (opening.kind == FailureKind::in_use && !facts.in_use) {
            facts.in_use = true;
            return Outcome::learned;
        }
        if (!opening.done()) {
            return failed_to_open(output, opening);
        }
        if (!same_identity(opened, step.object)) {
            close_stream(existing);
            return Outcome::changed;
        }
    }
    const Failure made = make_temporary(output);
    if (!made.done()) {
        close_stream(existing);
        if (is_refusal(made) && facts.temporary_refused.done()) {
            facts.temporary_refused = made;
            return Outcome::learned;
        }
        return failed(output, made);
    }
    if (output.plan.carry_settings) {
        const Failure carried = copy_file_settings(output.path, existing, output.stream, output.mode_after_writing);
        close_stream(existing);
        if (!carried.done()) {
            drop_temporary(output);
            if (carried.kind == FailureKind::no_permission && !facts.settings_refused) {
                facts.settings_refused = true;
                return Outcome::learned;
            }
            return failed(output, carried);
        }
    }
    output.replaced = step;
    return Outcome::ready;
}

// Carries out what decide_output makes of the facts, deciding again when
// the system refuses a step that the plan has a rule for. Each refusal is
// learned once, so that the plans come to an end.
Outcome make_ready(OutputFile& output, const FileFacts& input) {
    OutputFacts facts;
    facts.runner = current_user();
    facts.path = &walk.facts;
    const PathFacts& path = walk.facts;
    if (path.count > 0 && input.type != FileType::missing) {
        const FileFacts& end = path.steps[path.count - 1].object;
        facts.is_input = end.type != FileType::missing && same_identity(end, input);
    }
    for (;;) {
        output.plan = decide_output(facts);
        const OutputPlan& plan = output.plan;
        const PathStep& target = path.steps[plan.target_step];
        Outcome outcome = Outcome::failed;
        switch (plan.action) {
            case OutputAction::refuse:
                if (plan.refusal == OutputRefusal::system) {
                    return plan.failure.kind == FailureKind::changed ? Outcome::changed : failed(output, plan.failure);
                }
                output.failure = OutputFailure::refused;
                return Outcome::failed;
            case OutputAction::replace:
            case OutputAction::replace_with_defaults:
                outcome = replace(output, facts, path.steps[0]);
                break;
            case OutputAction::write_in_place:
                outcome = write_in_place(output, facts, last_folder(walk), walk.name, target);
                break;
            case OutputAction::create_target:
                outcome = create_in_place(output, last_folder(walk), walk.name);
                break;
            case OutputAction::create_directly:
                outcome = create_in_place(output, output.folder, output.name);
                output.replaced = path.steps[0];
                break;
        }
        if (outcome != Outcome::learned) {
            return outcome;
        }
    }
}

// How the content's last step goes.
enum class Finish {
    temporary,     // the temporary file: the set-id bits are set now, after the content
    cut,           // a regular file written in place: cut to the new content's length
    as_it_stands,  // a device or a pipe
};

// Writes out what the stream holds and finishes the file as `finish` says;
// false, with the reason noted, when any of it failed.
bool finish_writing(OutputFile& output, Finish finish) {
    if (std::fflush(output.stream) != 0 || std::ferror(output.stream) != 0) {
        failed(output, last_error());
        return false;
    }
    Failure finished{};
    if (finish == Finish::cut) {
        const long length = std::ftell(output.stream);
        finished = length < 0 ? last_error() : cut_to_length(output.stream, length);
    } else if (finish == Finish::temporary && output.mode_after_writing != 0) {
        finished = set_mode_after_writing(output.stream, output.mode_after_writing);
    }
    if (!finished.done()) {
        failed(output, finished);
        return false;
    }
    return true;
}

void hold_signals_until_the_end(OutputFile& output) {
    if (output.signal_holds == 0) {
        hold_ending_signals();
        ++output.signal_holds;
    }
}

// What a copy of the new content into masth.sor came to.
enum class Copy { copied, failed, changed };

// Copies the finished temporary file into masth.sor in place, cut to its
// length: for a masth.sor that the system will not let a rename replace.
// Only the file found when the plan was made is written, never a link or a
// file put in its place since.
Copy copy_in_place(OutputFile& output) {
    // Static, so that a small stack is enough for the run.
    static char buffer[16384];
    std::FILE* target = nullptr;
    if (output.replaced.object.type == FileType::missing) {
        const Failure made = create_in(output.folder, output.name, &target);
        if (made.kind == FailureKind::name_refused) {
            return Copy::changed;
        }
        if (!made.done()) {
            failed(output, made);
            return Copy::failed;
        }
    } else {
        FileFacts opened;
        const Failure opening = open_for_writing_in(output.folder, output.name, false, &target, opened);
        if (!opening.done()) {
            failed_to_open(output, opening);
            return opening.kind == FailureKind::changed || opening.kind == FailureKind::gone ? Copy::changed
                                                                                             : Copy::failed;
        }
        if (!same_identity(opened, output.replaced.object)) {
            std::fclose(target);
            return Copy::changed;
        }
    }
    std::FILE* source = std::fopen(output.temporary, "rb");
    if (source == nullptr) {
        failed(output, last_error());
        std::fclose(target);
        return Copy::failed;
    }
    lock_file(target);
    output.stream = target;
    bool copied = true;
    // A short read is the end of the file or an error: nothing is read
    // past it.
    for (std::size_t got = sizeof buffer; copied && got == sizeof buffer;) {
        got = std::fread(buffer, 1, sizeof buffer, source);
        copied =
            std::fwrite(buffer, 1, got, output.stream) == got && (got == sizeof buffer || std::ferror(source) == 0);
    }
    if (!copied) {
        failed(output, last_error());
    }
    std::fclose(source);
    copied = copied && finish_writing(output, Finish::cut);
    if (std::fclose(output.stream) != 0 && copied) {
        failed(output, last_error());
        copied = false;
    }
    output.stream = nullptr;
    return copied ? Copy::copied : Copy::failed;
}

// masth.sor changed while the rename was refused: another run's rename may
// have put a whole file of its own there. The plan for what is there now
// says whether the rename is worth trying again over it.
bool plan_again(OutputFile& output) {
    walk_path(output.path, walk);
    OutputFacts facts;
    facts.runner = current_user();
    facts.path = &walk.facts;
    const OutputPlan plan = decide_output(facts);
    const bool again = walk.facts.count > 0 &&
                       (plan.action == OutputAction::replace || plan.action == OutputAction::replace_with_defaults);
    if (again) {
        output.replaced = walk.facts.steps[0];
        output.plan.copy_if_rename_refused = plan.copy_if_rename_refused;
    }
    close_walk(walk);
    return again;
}

// Writes a name into `bytes` of `size`, keeping room for its terminator,
// and counts all of it, as snprintf does.
struct NameWriter {
    char* bytes;
    std::size_t size;
    std::size_t length;

    void put(const char* text, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, ++length) {
            if (length + 1 < size) {
                bytes[length] = text[i];
            }
        }
    }
    void put_hex(unsigned long long value, int digits, const char (&alphabet)[17]) {
        char text[16] = {};
        for (int i = digits - 1; i >= 0; --i, value >>= 4U) {
            text[i] = alphabet[value & 0xFU];
        }
        put(text, static_cast<std::size_t>(digits));
    }
    void put_decimal(unsigned long value) {
        char text[24];
        std::size_t count = 0;
        do {
            text[sizeof text - 1 - count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        put(text + sizeof text - count, count);
    }
};

}  // namespace

std::size_t temporary_name(char* name, std::size_t size, const char* path, unsigned long process,
                           unsigned long long random, bool short_form) {
    // Written by hand: snprintf's formatting costs a run more pages of
    // memory than the name is worth. Every long name has the same length:
    // the random part is written in full.
    NameWriter out{name, size, 0};
    if (short_form) {
        out.put(path, folder_length(path));
        out.put("MS", 2);
        out.put_hex(random & 0xFFFFFFULL, 6, "0123456789ABCDEF");
        out.put(".TMP", 4);
    } else {
        out.put(path, std::strlen(path));
        out.put(".", 1);
        out.put_decimal(process);
        out.put("-", 1);
        out.put_hex(random, 16, "0123456789abcdef");
        out.put(".tmp", 4);
    }
    if (size > 0) {
        name[out.length < size ? out.length : size - 1] = '\0';
    }
    return out.length;
}

bool open_output(const char* path, const FileFacts& input, OutputFile& output) {
    output = OutputFile{};
    output.path = path;
    output.name = path + folder_length(path);
    for (int look = 0; look < LOOKS; ++look) {
        walk_path(path, walk);
        // The folder of masth.sor stays open for the commit; the walk's
        // other folders close now.
        output.folder = walk.start;
        const Outcome outcome = make_ready(output, input);
        walk.start = Folder{};
        close_walk(walk);
        if (outcome != Outcome::changed) {
            if (outcome != Outcome::ready) {
                close_folder(output.folder);
            }
            return outcome == Outcome::ready;
        }
        close_folder(output.folder);
        output.failure = OutputFailure::none;
    }
    output.failure = OutputFailure::kept_changing;
    return false;
}

void begin_writing(OutputFile& output) {
    if (output.plan.hold_signals && output.temporary == nullptr) {
        hold_signals_until_the_end(output);
    }
}

bool commit_output(OutputFile& output, StreamCloser close, FileReplacer replace) {
    if (output.stream == nullptr) {
        return false;
    }
    const bool in_place = output.temporary == nullptr;
    if (in_place) {
        // From the last bytes on, no signal ends the run: status 0 then
        // always means masth.sor is complete.
        hold_signals_until_the_end(output);
    }
    const Finish finish = !in_place ? Finish::temporary : output.plan.cut_at_end ? Finish::cut : Finish::as_it_stands;
    bool done = finish_writing(output, finish);
    // The close writes out what the stream still holds; a failure here (a
    // full disk, say) means the new content is incomplete.
    if (close(output.stream) != 0 && done) {
        failed(output, last_error());
        done = false;
    }
    output.stream = nullptr;
    if (in_place || !done) {
        if (!in_place) {
            remove_temporary_file(output);
        }
        close_folder(output.folder);
        return done;
    }
    // From the rename on, no signal ends the run before it is over: one that
    // comes has masth.sor whole, old or new, and status 0 means the new file
    // is in place.
    hold_signals_until_the_end(output);
    bool committed = false;
    for (int attempt = 0; attempt < LOOKS; ++attempt) {
        const Failure renamed = replace(output.temporary, output.path);
        if (renamed.done()) {
            release_temporary(output.temporary);
            std::free(output.temporary);
            output.temporary = nullptr;
            output.failure = OutputFailure::none;
            close_folder(output.folder);
            return true;
        }
        failed(output, renamed);
        const bool refused = renamed.kind == FailureKind::in_use || renamed.kind == FailureKind::no_permission ||
                             renamed.kind == FailureKind::cross_device;
        if (!refused || !output.plan.copy_if_rename_refused) {
            break;
        }
        const Copy copy = copy_in_place(output);
        if (copy == Copy::copied) {
            output.failure = OutputFailure::none;
            committed = true;
            break;
        }
        if (copy == Copy::failed || !plan_again(output)) {
            if (copy == Copy::changed) {
                output.failure = OutputFailure::kept_changing;
            }
            break;
        }
    }
    remove_temporary_file(output);
    close_folder(output.folder);
    return committed;
}

void discard_output(OutputFile& output) {
    close_stream(output.stream);
    if (output.temporary != nullptr) {
        remove_temporary_file(output);
    }
    close_folder(output.folder);
}

void release_held_signals(OutputFile& output) {
    for (; output.signal_holds > 0; --output.signal_holds) {
        release_ending_signals();
    }
}
