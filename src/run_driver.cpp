#include "run_driver.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "index_format.hpp"
#include "index_reader.hpp"
#include "input_file.hpp"
#include "key_sort.hpp"
#include "output_file.hpp"
#include "platform.hpp"
#include "sorted_writer.hpp"

namespace {

constexpr const char* INPUT_NAME = INDEX_FILE_NAME;
constexpr const char* OUTPUT_NAME = "masth.sor";

constexpr const char* BANNER =
    "\n Tavelix index massage and sort. \n"
    "     Input file is 'masth.ind'. \n"
    "     Output file is 'masth.sor'.\n";
constexpr const char* MISSING_INPUT_MESSAGE = "\n Sorry ... I can't find the index file \n `masth.ind` \n";
constexpr const char* UNCREATABLE_OUTPUT_MESSAGE = "\n Sorry ... I can't create the output file \n `masth.sor` \n";

// The count message, "\n %d index records were read and sorted. \n",
// made without printf, whose formatting costs a run more pages of memory
// than all of its own messages.
void print_count(int count) {
    char message[64] = "\n ";  // with room for any int's digits
    char digits[16];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count > 0);
    char* end = message + 2;
    while (length > 0) {
        *end++ = digits[--length];
    }
    constexpr char COUNTED[] = " index records were read and sorted. \n";
    std::memcpy(end, COUNTED, sizeof COUNTED);
    std::fputs(message, stdout);
}

// One line on standard error, for a failure that the console's messages do
// not explain: the program's name, the file's name, `what`, and the
// system's words for `error` when there is one.
void explain(const char* file, const char* what, int error) {
    std::fflush(stdout);
    if (error != 0) {
        std::fprintf(stderr, "tavelix-index: %s%s: %s\n", file, what, std::strerror(error));
    } else {
        std::fprintf(stderr, "tavelix-index: %s%s\n", file, what);
    }
}

// What a name that another user's hand may have put in place is.
const char* kind_of(FileType type, bool has_other_names) {
    switch (type) {
        case FileType::symbolic_link:
            return "symbolic link";
        case FileType::pipe:
            return "named pipe";
        case FileType::device:
            return "device";
        case FileType::socket:
            return "socket";
        case FileType::folder:
            return "folder";
        default:
            return has_other_names ? "file with other names" : "file";
    }
}

void explain_refused_input(const InputFile& input) {
    const char* const where = input.refused_step == RefusedStep::the_name   ? "is"
                              : input.refused_step == RefusedStep::the_file ? "leads to"
                                                                            : "leads through";
    char what[160];
    std::snprintf(what, sizeof what, " %s a %s that another user may have planted: it is not read", where,
                  kind_of(input.refused_type, input.refused_has_other_names));
    explain(INPUT_NAME, what, 0);
}

// Why masth.sor was not made ready or not replaced. `write_error` is the
// reason a write failed before the commit, which the commit only sees as
// the stream's error flag: the write's own reason is the one named.
void explain_output_failure(const OutputFile& output, int write_error) {
    if (write_error != 0) {
        explain(OUTPUT_NAME, "", write_error);
        return;
    }
    switch (output.failure) {
        case OutputFailure::refused:
            break;
        case OutputFailure::kept_changing:
            explain(OUTPUT_NAME, " kept changing while the run looked at it", 0);
            return;
        case OutputFailure::system:
        case OutputFailure::none:
            // The system says another holds the file (on Windows, a program
            // that shares no writing refused the copy in place): said as
            // the plan's refusal of such a file says it.
            if (output.error.kind == FailureKind::in_use) {
                explain(OUTPUT_NAME, " is in use by another program", 0);
                return;
            }
            explain(OUTPUT_NAME, output.error.error != 0 ? "" : ": write error", output.error.error);
            return;
    }
    const OutputPlan& plan = output.plan;
    char what[160];
    switch (plan.refusal) {
        case OutputRefusal::folder:
            explain(OUTPUT_NAME, "", EISDIR);
            break;
        case OutputRefusal::is_input:
            std::snprintf(what, sizeof what, " and %s are one file, which a run only reads", INPUT_NAME);
            explain(OUTPUT_NAME, what, 0);
            break;
        case OutputRefusal::foreign:
            std::snprintf(what, sizeof what,
                          " is another user's %s, which this sticky folder does not let the run replace",
                          kind_of(plan.foreign_type, plan.foreign_has_other_names));
            explain(OUTPUT_NAME, what, 0);
            break;
        case OutputRefusal::in_use:
            explain(OUTPUT_NAME, " is in use by another program", 0);
            break;
        case OutputRefusal::system:
        case OutputRefusal::none:
            explain(OUTPUT_NAME, plan.failure.error != 0 ? "" : ": write error", plan.failure.error);
            break;
    }
}

// A temporary file that neither the rename nor the removal took (a folder
// that only takes new names): named, so that the user can delete it.
void name_what_is_left(OutputFile& output) {
    if (output.left_behind != nullptr) {
        std::fflush(stdout);
        std::fprintf(stderr, "tavelix-index: cannot remove the temporary file %s: %s\n", output.left_behind,
                     std::strerror(output.left_behind_error.error));
        std::free(output.left_behind);
        output.left_behind = nullptr;
    }
}

}  // namespace

SortOutcome read_sort_and_write(std::FILE* input, OutputFile& output, int& error) {
    // Static, so that a small stack is enough for the run.
    static RecordTable table;
    error = 0;
    errno = 0;
    const ReadOutcome read = read_index(input, table);
    if (read == ReadOutcome::cut_short) {
        error = errno;
        if (table.count == 0) {
            return SortOutcome::unreadable;
        }
    }
    sort_records(table);
    print_count(table.count);

    // An index cut short by a read error is not written: the old masth.sor
    // is better than one that silently lacks entries.
    SortOutcome outcome = SortOutcome::read_failed;
    if (read == ReadOutcome::complete) {
        begin_writing(output);
        write_sorted(table, output.stream);
        // The failed write left its reason here; by the commit, only the
        // stream's error flag is left of it.
        if (std::ferror(output.stream) != 0) {
            error = errno;
        }
        outcome = SortOutcome::written;
    }
    release_records(table);
    return outcome;
}

int run_index_sort() {
    open_missing_standard_streams();
    // The console's few messages go out as they are made: a buffer would
    // only cost the run a page of memory and two calls to set it up.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    treat_file_size_limit_as_write_error();
    // Shown before the run can wait on a file, so that a log shows where.
    std::fputs(BANNER, stdout);
    std::fflush(stdout);

    InputFile input;
    if (!open_input(INPUT_NAME, input)) {
        std::fputs(MISSING_INPUT_MESSAGE, stdout);
        // The console says that nothing is there; any other reason it
        // cannot say.
        if (input.failure == InputFailure::refused) {
            explain_refused_input(input);
        } else if (input.error.kind != FailureKind::gone && input.error.error != 0) {
            explain(INPUT_NAME, "", input.error.error);
        }
        return EXIT_STATUS_FAILURE;
    }
    // masth.sor is made ready before a byte of masth.ind is read, so that a
    // run that cannot write consumes nothing (masth.ind may be a pipe).
    OutputFile output;
    if (!open_output(OUTPUT_NAME, input.facts, output)) {
        std::fputs(UNCREATABLE_OUTPUT_MESSAGE, stdout);
        explain_output_failure(output, 0);
        name_what_is_left(output);
        std::fclose(input.stream);
        return EXIT_STATUS_FAILURE;
    }

    // The reader and the writer move whole blocks of their own; a stream
    // buffer in between would only split each block into two calls.
    std::setvbuf(input.stream, nullptr, _IONBF, 0);
    std::setvbuf(output.stream, nullptr, _IONBF, 0);
    int error = 0;
    const SortOutcome outcome = read_sort_and_write(input.stream, output, error);
    std::fclose(input.stream);
    // The console has all of its messages before masth.sor is replaced, so
    // that nothing is printed, and no closed pipe can end the run, once it
    // is. The console is not the product: a failed flush stops nothing.
    std::fflush(stdout);
    const bool committed = outcome == SortOutcome::written && commit_output(output);
    if (!committed) {
        discard_output(output);
        if (outcome == SortOutcome::unreadable) {
            std::fputs(MISSING_INPUT_MESSAGE, stdout);
        }
        if (outcome == SortOutcome::written) {
            explain_output_failure(output, error);
        } else {
            explain(INPUT_NAME, ": read error", error);
        }
    }
    name_what_is_left(output);
    // A signal held while masth.sor was put in place ends the process now.
    release_held_signals(output);
    return committed ? EXIT_STATUS_SUCCESS : EXIT_STATUS_FAILURE;
}
