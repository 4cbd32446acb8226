#include "run_driver.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "index_reader.hpp"
#include "key_sort.hpp"
#include "output_file.hpp"
#include "platform.hpp"
#include "sorted_writer.hpp"

namespace {

constexpr const char* INPUT_NAME = "masth.ind";
constexpr const char* OUTPUT_NAME = "masth.sor";

constexpr const char* BANNER =
    "\n Tavelix index massage and sort. \n"
    "     Input file is 'masth.ind'. \n"
    "     Output file is 'masth.sor'.\n";
constexpr const char* MISSING_INPUT_MESSAGE = "\n Sorry ... I can't find the index file \n `masth.ind` \n";
constexpr const char* UNCREATABLE_OUTPUT_MESSAGE = "\n Sorry ... I can't create the output file \n `masth.sor` \n";

// Opens masth.ind without reading any of it. Some systems open a folder as
// if it were a file, so the index is turned away by its type first.
std::FILE* open_index_input() { return path_is_folder(INPUT_NAME) ? nullptr : std::fopen(INPUT_NAME, "rb"); }

// One line on standard error, for a failure that the console's messages do
// not explain: the program's name, `what`, and the system's words for
// `error` when there is one.
void explain(const char* what, int error) {
    if (error != 0) {
        std::fprintf(stderr, "tavelix-index: %s: %s\n", what, std::strerror(error));
    } else {
        std::fprintf(stderr, "tavelix-index: %s\n", what);
    }
}

// Why masth.sor was not made ready or not replaced. `write_error` is the
// reason a write failed before the commit, which the commit only sees as
// the stream's error flag.
void explain_output_failure(const OutputFile& output, int write_error) {
    switch (output.failure) {
        case OutputFailure::in_use:
            explain("masth.sor is in use by another program", 0);
            break;
        case OutputFailure::foreign_link:
            explain(
                "masth.sor is another user's symbolic link, which this sticky folder does not let the run "
                "replace",
                0);
            break;
        case OutputFailure::system:
        case OutputFailure::none: {
            const int error = write_error != 0 ? write_error : output.error;
            explain(error != 0 ? OUTPUT_NAME : "masth.sor: write error", error);
            break;
        }
    }
}

// A temporary file that neither the rename nor the removal took (a folder
// that only takes new names): named, so that the user can delete it.
void name_what_is_left(OutputFile& output) {
    if (output.left_behind != nullptr) {
        std::fprintf(stderr, "tavelix-index: cannot remove the temporary file %s: %s\n", output.left_behind,
                     std::strerror(output.left_behind_error));
        std::free(output.left_behind);
        output.left_behind = nullptr;
    }
}

}  // namespace

SortOutcome read_sort_and_write(std::FILE* input, std::FILE* output, int& error) {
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
    std::printf("\n %d index records were read and sorted. \n", table.count);

    // An index cut short by a read error is not written: the old masth.sor
    // is better than one that silently lacks entries.
    SortOutcome outcome = SortOutcome::read_failed;
    if (read == ReadOutcome::complete) {
        write_sorted(table, output);
        // The failed write left its reason here; by the commit, only the
        // stream's error flag is left of it.
        if (std::ferror(output) != 0) {
            error = errno;
        }
        outcome = SortOutcome::written;
    }
    release_records(table);
    return outcome;
}

int run_index_sort() {
    treat_file_size_limit_as_write_error();
    // Shown before the run can wait on a file, so that a log shows where.
    std::fputs(BANNER, stdout);
    std::fflush(stdout);

    std::FILE* input = open_index_input();
    if (input == nullptr) {
        std::fputs(MISSING_INPUT_MESSAGE, stdout);
        return EXIT_STATUS_FAILURE;
    }
    // masth.sor is made ready before a byte of masth.ind is read, so that a
    // run that cannot write consumes nothing (masth.ind may be a pipe).
    OutputFile output;
    if (!open_output(OUTPUT_NAME, INPUT_NAME, output)) {
        std::fputs(UNCREATABLE_OUTPUT_MESSAGE, stdout);
        // The console's message says what failed; these two it cannot.
        if (output.failure == OutputFailure::in_use || output.failure == OutputFailure::foreign_link) {
            std::fflush(stdout);
            explain_output_failure(output, 0);
        }
        name_what_is_left(output);
        std::fclose(input);
        return EXIT_STATUS_FAILURE;
    }

    // The reader and the writer move whole blocks of their own; a stream
    // buffer in between would only split each block into two calls.
    std::setvbuf(input, nullptr, _IONBF, 0);
    std::setvbuf(output.stream, nullptr, _IONBF, 0);
    int error = 0;
    const SortOutcome outcome = read_sort_and_write(input, output.stream, error);
    std::fclose(input);
    // The console has all of its messages before masth.sor is replaced, so
    // that nothing is printed, and no closed pipe can end the run, once it
    // is. The console is not the product: a failed flush stops nothing.
    std::fflush(stdout);
    const bool committed = outcome == SortOutcome::written && commit_output(output);
    if (!committed) {
        discard_output(output);
        if (outcome == SortOutcome::unreadable) {
            std::fputs(MISSING_INPUT_MESSAGE, stdout);
            std::fflush(stdout);
        }
        if (outcome == SortOutcome::written) {
            explain_output_failure(output, error);
        } else {
            explain("masth.ind: read error", error);
        }
    }
    name_what_is_left(output);
    return committed ? EXIT_STATUS_SUCCESS : EXIT_STATUS_FAILURE;
}
