#include "output_file.hpp"

namespace {

// Writes masth.sor itself. Opening it without cutting changes nothing yet,
// so a run that fails before writing leaves it as it was; a regular file is
// cut to the new content's length when the run commits, a device never.
bool open_in_place(OutputFile& output) {
    output.stream = open_for_writing(output.path, false);
    if (output.stream == nullptr && !path_exists(output.path)) {
        // A symbolic link to a file not there yet: the target is made.
        output.stream = open_for_writing(output.path, true);
    }
    if (output.stream == nullptr) {
        return false;
    }
    output.cut_at_end = is_regular_stream(output.stream);
    return true;
}

// Writes out what the stream holds and, written in place over a regular
// file, cuts it to the new content's length; false when any of it failed.
bool finish_writing(OutputFile& output) {
    if (std::fflush(output.stream) != 0 || std::ferror(output.stream) != 0) {
        return false;
    }
    if (!output.cut_at_end) {
        return true;
    }
    const long length = std::ftell(output.stream);
    return length >= 0 && cut_to_length(output.stream, length);
}

void drop_temporary(OutputFile& output) {
    if (output.stream != nullptr) {
        std::fclose(output.stream);
        output.stream = nullptr;
    }
    remove_temporary(output.temporary, true);
    output.temporary = nullptr;
}

// A replaceable masth.sor: through a temporary file that carries what the
// user set on it, or in place where the folder takes no new file or a
// setting cannot be carried over. Any other failure ends the run, for
// writing in place would then risk a torn masth.sor for nothing.
bool open_replacing(OutputFile& output) {
    switch (create_temporary(output.path, &output.temporary, &output.stream)) {
        case FileStep::done:
            break;
        case FileStep::refused:
            return open_in_place(output);
        case FileStep::failed:
            return false;
    }
    switch (copy_file_settings(output.path, output.stream)) {
        case FileStep::done:
            return true;
        case FileStep::refused:
            drop_temporary(output);
            return open_in_place(output);
        case FileStep::failed:
            break;
    }
    drop_temporary(output);
    return false;
}

// Copies the finished file `from` into `output.path` in place, cut to its
// length: for a masth.sor that the system will not let a rename replace.
bool copy_in_place(const char* from, OutputFile& output) {
    // Static, so that a small stack is enough for the run.
    static char buffer[16384];
    std::FILE* source = std::fopen(from, "rb");
    if (source == nullptr) {
        return false;
    }
    bool copied = open_in_place(output);
    while (copied) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, source);
        if (got == 0) {
            copied = std::ferror(source) == 0;
            break;
        }
        copied = std::fwrite(buffer, 1, got, output.stream) == got;
    }
    std::fclose(source);
    if (output.stream == nullptr) {
        return false;
    }
    copied = copied && finish_writing(output);
    copied = std::fclose(output.stream) == 0 && copied;
    output.stream = nullptr;
    return copied;
}

}  // namespace

bool open_output(const char* path, const char* input_path, OutputFile& output) {
    output = OutputFile{};
    output.path = path;
    const PathKind kind = path_kind(path);
    if (kind != PathKind::missing && same_file(path, input_path)) {
        return false;  // writing it would destroy the index while it is read
    }
    switch (kind) {
        case PathKind::missing:
            return create_temporary(path, &output.temporary, &output.stream) == FileStep::done;
        case PathKind::replaceable:
            // A read-only masth.sor is the user's to keep.
            return can_write(path) && open_replacing(output);
        case PathKind::in_place:
            return open_in_place(output);
        case PathKind::folder:
            break;
    }
    return false;
}

bool commit_output(OutputFile& output, StreamCloser close, FileReplacer replace) {
    if (output.stream == nullptr) {
        return false;
    }
    const bool written = finish_writing(output);
    // The close writes out what the stream still holds; a failure here (a
    // full disk, say) means the new content is incomplete.
    const bool closed = close(output.stream) == 0;
    output.stream = nullptr;
    if (output.temporary == nullptr) {
        return written && closed;
    }
    bool committed = false;
    if (written && closed) {
        switch (replace(output.temporary, output.path)) {
            case FileStep::done:
                remove_temporary(output.temporary, false);
                output.temporary = nullptr;
                return true;
            case FileStep::refused:
                committed = copy_in_place(output.temporary, output);
                break;
            case FileStep::failed:
                break;
        }
    }
    remove_temporary(output.temporary, true);
    output.temporary = nullptr;
    return committed;
}

void discard_output(OutputFile& output) {
    if (output.stream != nullptr) {
        std::fclose(output.stream);
        output.stream = nullptr;
    }
    if (output.temporary != nullptr) {
        drop_temporary(output);
    }
}
