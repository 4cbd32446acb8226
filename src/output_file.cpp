#include "output_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// How often masth.sor is looked at afresh when it changed between a look
// and the open that follows (another run's rename, a link put in its
// place): often enough for runs at once, never without end.
constexpr int LOOKS = 8;

// How many names a temporary file may be tried under.
constexpr int NAME_ATTEMPTS = 100;

// What one attempt to make masth.sor ready came to.
enum class Opening { ready, failed, changed };

bool same_identity(const FileFacts& a, const FileFacts& b) { return a.device == b.device && a.number == b.number; }

// Whether users besides the folder's owner may add, remove and rename its
// names.
bool others_may_write(const FolderFacts& folder) { return (folder.mode & 022U) != 0; }

// Keeps the system's reason for the failed step, for the run's message.
void note_failure(OutputFile& output) {
    output.failure = OutputFailure::system;
    output.error = errno;
}

Opening failed(OutputFile& output) {
    note_failure(output);
    return Opening::failed;
}

// Whether `path` now holds something else than `seen`, in which case a
// failed open is not the file's own fault. errno is kept.
bool changed_since(const char* path, const FileFacts& seen) {
    const int error = errno;
    FileFacts now;
    const bool changed = look_at(path, now) != Failure::none || now.type != seen.type || !same_identity(now, seen) ||
                         now.changed != seen.changed;
    errno = error;
    return changed;
}

// Whether a file is at `name` (a name refused for being taken). errno is
// kept.
bool is_taken(const char* name) {
    const int error = errno;
    FileFacts there;
    const bool taken = look_at(name, there) == Failure::none && there.type != FileType::missing;
    errno = error;
    return taken;
}

// The temporary file has taken masth.sor's place: it is no longer the run's.
void release_temporary_file(OutputFile& output) {
    release_temporary(output.temporary);
    std::free(output.temporary);
    output.temporary = nullptr;
}

// The temporary file is removed, and no longer the run's. One that cannot
// be removed is kept for the run to name.
void remove_temporary_file(OutputFile& output) {
    if (remove_temporary(output.temporary) != Failure::none && output.left_behind == nullptr) {
        output.left_behind = output.temporary;
        output.left_behind_error = errno;
    } else {
        std::free(output.temporary);
    }
    output.temporary = nullptr;
}

void drop_temporary(OutputFile& output) {
    const int error = errno;
    if (output.stream != nullptr) {
        std::fclose(output.stream);
        output.stream = nullptr;
    }
    remove_temporary_file(output);
    errno = error;
}

void close_keeping_errno(std::FILE* stream) {
    const int error = errno;
    std::fclose(stream);
    errno = error;
}

// Creates the temporary file beside masth.sor under a name that no other
// run has. Where the file system refuses the long name, a short one (8.3)
// keeps the replacement whole. name_refused: it took neither.
Failure make_temporary(OutputFile& output) {
    const std::size_t size = std::strlen(output.path) + TEMPORARY_NAME_ROOM;
    char* name = static_cast<char*>(std::malloc(size));
    if (name == nullptr) {
        return Failure::other;
    }
    const unsigned long process = process_id();
    bool short_form = false;
    Failure made = Failure::name_refused;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && made == Failure::name_refused; ++attempt) {
        temporary_name(name, size, output.path, process, random_number(), short_form);
        made = create_temporary(name, &output.stream);
        if (made == Failure::name_refused && !is_taken(name)) {
            if (short_form) {
                break;
            }
            short_form = true;
        }
    }
    if (made == Failure::none) {
        output.temporary = name;
    } else {
        const int error = errno;
        std::free(name);
        errno = error;
    }
    return made;
}

// Writes masth.sor itself, through `stream`, the file `facts` tells of.
// Opening it without cutting changed nothing, so a run that fails before
// writing leaves it as it was; a regular file is cut to the new content's
// length when the run commits, a device never. Runs at once that write one
// file in place take turns, so that it ends up as one run's whole index; a
// file that takes no lock is written all the same.
Opening write_in_place(OutputFile& output, std::FILE* stream, const FileFacts& facts) {
    output.stream = stream;
    output.cut_at_end = facts.type == FileType::regular;
    lock_file(stream);
    return Opening::ready;
}

// masth.sor through a temporary file, which takes the settings of the old
// file when `carry` is set (read from `existing`, the old file open, or
// else from the path). Where the folder takes no new file, the file system
// neither temporary name, or a setting cannot be carried over, the old file
// is written in place instead, as long as `in_place` allows it and it is
// open. Any other failure ends the run, for writing in place would then
// risk a torn masth.sor for nothing.
Opening replace(OutputFile& output, std::FILE* existing, const FileFacts& facts, bool carry, bool in_place) {
    Failure failure = make_temporary(output);
    if (failure == Failure::none && carry) {
        failure = copy_file_settings(output.path, existing, output.stream);
        if (failure != Failure::none) {
            drop_temporary(output);
        }
    }
    if (failure == Failure::none) {
        if (existing != nullptr) {
            std::fclose(existing);
        }
        output.replaced = facts;
        output.may_copy_in_place = in_place;
        return Opening::ready;
    }
    if (in_place && existing != nullptr && (failure == Failure::no_permission || failure == Failure::name_refused)) {
        return write_in_place(output, existing, facts);
    }
    note_failure(output);
    if (existing != nullptr) {
        close_keeping_errno(existing);
    }
    return Opening::failed;
}

// No masth.sor yet: a temporary file that becomes it; or, where the file
// system takes no temporary name, masth.sor itself, for there is nothing
// to lose.
Opening open_new(OutputFile& output) {
    const Failure made = make_temporary(output);
    if (made == Failure::none) {
        output.replaced = FileFacts{};
        output.may_copy_in_place = true;
        return Opening::ready;
    }
    if (made != Failure::name_refused) {
        return failed(output);
    }
    std::FILE* created = nullptr;
    const Failure creation = create_new_file(output.path, &created);
    if (creation != Failure::none) {
        return creation == Failure::name_refused && is_taken(output.path) ? Opening::changed : failed(output);
    }
    FileFacts facts;
    facts.type = FileType::regular;
    return write_in_place(output, created, facts);
}

// A file that is not a link: opened as it is, never through a link that
// took its place meanwhile, and judged by what was opened.
Opening open_existing_file(OutputFile& output, const FileFacts& seen, const char* input_path) {
    if (same_file(output.path, input_path)) {
        return Opening::failed;  // writing it would destroy the index while it is read
    }
    std::FILE* existing = nullptr;
    FileFacts opened;
    const Failure opening = open_existing(output.path, seen.type == FileType::pipe, &existing, opened);
    if (opening == Failure::in_use) {
        // Another program holds it so that no one else may write it (on
        // Windows): it may have let go by the commit, and a rename needs no
        // writing.
        if (seen.type == FileType::regular && seen.links <= 1) {
            return replace(output, nullptr, seen, true, true);
        }
        output.failure = OutputFailure::in_use;
        return Opening::failed;
    }
    if (opening != Failure::none) {
        return changed_since(output.path, seen) ? Opening::changed : failed(output);
    }
    if (!same_identity(opened, seen)) {
        std::fclose(existing);
        return Opening::changed;
    }
    if (opened.type == FileType::regular && !opened.mount_root) {
        // A file whose name another run's rename has just taken has no
        // name left, and is replaced in turn.
        if (opened.links <= 1) {
            return replace(output, existing, opened, true, true);
        }
        FolderFacts folder;
        if (look_at_folder_of(output.path, folder) != Failure::none) {
            note_failure(output);
            close_keeping_errno(existing);
            return Opening::failed;
        }
        // Whoever may write the folder may have made masth.sor another
        // name of any file: it is neither written nor given that file's
        // settings.
        if (others_may_write(folder)) {
            return replace(output, existing, opened, false, false);
        }
    }
    return write_in_place(output, existing, opened);
}

// A symbolic link is followed only when it belongs to the user who runs
// the program, or to the folder's owner where no one else may write the
// folder: the kernel's rule for sticky folders, for every folder that
// others may write. Any other link is replaced as a file would be, its
// target never opened, and the new masth.sor gets the user's defaults, as
// `sed -i` gives them; where the sticky bit keeps another user's link, the
// run ends.
Opening open_through_link(OutputFile& output, const FileFacts& seen, const char* input_path) {
    FolderFacts folder;
    if (look_at_folder_of(output.path, folder) != Failure::none) {
        return failed(output);
    }
    const unsigned long runner = current_user();
    if (seen.owner == runner || (!others_may_write(folder) && seen.owner == folder.owner)) {
        if (path_is_folder(output.path) || same_file(output.path, input_path)) {
            return Opening::failed;
        }
        std::FILE* target = nullptr;
        FileFacts facts;
        if (open_link_target(output.path, seen, &target, facts) != Failure::none) {
            return changed_since(output.path, seen) ? Opening::changed : failed(output);
        }
        return write_in_place(output, target, facts);
    }
    if ((folder.mode & 01000U) != 0 && runner != folder.owner && runner != SUPERUSER) {
        output.failure = OutputFailure::foreign_link;
        return Opening::failed;
    }
    return replace(output, nullptr, seen, false, false);
}

// Writes out what the stream holds and, written in place over a regular
// file, cuts it to the new content's length; false, with the reason noted,
// when any of it failed.
bool finish_writing(OutputFile& output) {
    if (std::fflush(output.stream) != 0 || std::ferror(output.stream) != 0) {
        note_failure(output);
        return false;
    }
    if (!output.cut_at_end) {
        return true;
    }
    const long length = std::ftell(output.stream);
    if (length < 0 || cut_to_length(output.stream, length) != Failure::none) {
        note_failure(output);
        return false;
    }
    return true;
}

// What a copy of the new content into masth.sor came to.
enum class Copy { copied, failed, changed };

// masth.sor is no longer the file found at the start: another run's rename
// has put a whole file of its own there, which the rename is tried on
// again. Anything else there is never written.
Copy take_turn_after(OutputFile& output, const FileFacts& now) {
    if (now.type == FileType::regular && now.links <= 1 && !now.mount_root) {
        output.replaced = now;
        return Copy::changed;
    }
    errno = EAGAIN;
    note_failure(output);
    return Copy::failed;
}

// Copies the finished temporary file into masth.sor in place, cut to its
// length: for a masth.sor that the system will not let a rename replace.
// Only the file found at the start is written, never a link or a file put
// in its place since.
Copy copy_in_place(OutputFile& output) {
    // Static, so that a small stack is enough for the run.
    static char buffer[16384];
    std::FILE* target = nullptr;
    FileFacts facts;
    Failure opening = Failure::none;
    if (output.replaced.type == FileType::missing) {
        opening = create_new_file(output.path, &target);
        facts.type = FileType::regular;
        if (opening == Failure::name_refused && is_taken(output.path)) {
            FileFacts now;
            return look_at(output.path, now) == Failure::none ? take_turn_after(output, now) : Copy::failed;
        }
    } else {
        opening = open_existing(output.path, false, &target, facts);
        if (opening == Failure::none && !same_identity(facts, output.replaced)) {
            std::fclose(target);
            return take_turn_after(output, facts);
        }
    }
    if (opening != Failure::none) {
        if (opening == Failure::in_use) {
            output.failure = OutputFailure::in_use;
        } else {
            note_failure(output);
        }
        return Copy::failed;
    }
    std::FILE* source = std::fopen(output.temporary, "rb");
    if (source == nullptr) {
        note_failure(output);
        std::fclose(target);
        return Copy::failed;
    }
    write_in_place(output, target, facts);
    bool copied = true;
    while (copied) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, source);
        if (got == 0) {
            copied = std::ferror(source) == 0;
            break;
        }
        copied = std::fwrite(buffer, 1, got, output.stream) == got;
    }
    if (!copied) {
        note_failure(output);
    }
    std::fclose(source);
    copied = copied && finish_writing(output);
    if (std::fclose(output.stream) != 0 && copied) {
        note_failure(output);
        copied = false;
    }
    output.stream = nullptr;
    return copied ? Copy::copied : Copy::failed;
}

}  // namespace

std::size_t temporary_name(char* name, std::size_t size, const char* path, unsigned long process,
                           unsigned long long random, bool short_form) {
    // Every long name has the same length: the random part is written in
    // full.
    const int length = short_form ? std::snprintf(name, size, "%.*sMS%06llX.TMP", static_cast<int>(folder_length(path)),
                                                  path, random & 0xFFFFFFULL)
                                  : std::snprintf(name, size, "%s.%lu-%016llx.tmp", path, process, random);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

bool open_output(const char* path, const char* input_path, OutputFile& output) {
    output = OutputFile{};
    output.path = path;
    for (int look = 0; look < LOOKS; ++look) {
        FileFacts seen;
        if (look_at(path, seen) != Failure::none) {
            note_failure(output);
            return false;
        }
        Opening opening = Opening::failed;
        switch (seen.type) {
            case FileType::missing:
                opening = open_new(output);
                break;
            case FileType::folder:
                return false;
            case FileType::symbolic_link:
                opening = open_through_link(output, seen, input_path);
                break;
            case FileType::regular:
            case FileType::device:
            case FileType::pipe:
            case FileType::other:
                opening = open_existing_file(output, seen, input_path);
                break;
        }
        if (opening != Opening::changed) {
            return opening == Opening::ready;
        }
    }
    return false;
}

bool commit_output(OutputFile& output, StreamCloser close, FileReplacer replace) {
    if (output.stream == nullptr) {
        return false;
    }
    const bool in_place = output.temporary == nullptr;
    if (in_place) {
        // From the last bytes on, no signal ends the run: status 0 then
        // always means masth.sor is complete.
        hold_ending_signals();
    }
    bool done = finish_writing(output);
    // The close writes out what the stream still holds; a failure here (a
    // full disk, say) means the new content is incomplete.
    if (close(output.stream) != 0 && done) {
        note_failure(output);
        done = false;
    }
    output.stream = nullptr;
    if (in_place || !done) {
        if (!in_place) {
            remove_temporary_file(output);
        }
        return done;
    }
    // From the rename on, no signal ends the run: one that ends it has left
    // masth.sor as it was, and status 0 means the new file is in place.
    hold_ending_signals();
    Copy copy = Copy::failed;
    for (int attempt = 0; attempt < LOOKS; ++attempt) {
        const Failure renamed = replace(output.temporary, output.path);
        if (renamed == Failure::none) {
            release_temporary_file(output);
            output.failure = OutputFailure::none;
            return true;
        }
        note_failure(output);
        const bool refused =
            renamed == Failure::in_use || renamed == Failure::no_permission || renamed == Failure::cross_device;
        copy = refused && output.may_copy_in_place ? copy_in_place(output) : Copy::failed;
        if (copy != Copy::changed) {
            break;
        }
    }
    if (copy == Copy::copied) {
        output.failure = OutputFailure::none;
    }
    remove_temporary_file(output);
    return copy == Copy::copied;
}

void discard_output(OutputFile& output) {
    if (output.stream != nullptr) {
        std::fclose(output.stream);
        output.stream = nullptr;
    }
    if (output.temporary != nullptr) {
        remove_temporary_file(output);
    }
}
