#include "run_driver.hpp"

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

}  // namespace

SortOutcome read_sort_and_write(std::FILE* input, std::FILE* output) {
    // Static, so that a small stack is enough for the run.
    static RecordTable table;
    const ReadOutcome read = read_index(input, table);
    if (read == ReadOutcome::cut_short && table.count == 0) {
        return SortOutcome::unreadable;
    }
    sort_records(table);
    std::printf("\n %d index records were read and sorted. \n", table.count);

    // An index cut short by a read error is not written: the old masth.sor
    // is better than one that silently lacks entries.
    SortOutcome outcome = SortOutcome::read_failed;
    if (read == ReadOutcome::complete) {
        write_sorted(table, output);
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
        std::fclose(input);
        return EXIT_STATUS_FAILURE;
    }

    // The reader and the writer move whole blocks of their own; a stream
    // buffer in between would only split each block into two calls.
    std::setvbuf(input, nullptr, _IONBF, 0);
    std::setvbuf(output.stream, nullptr, _IONBF, 0);
    const SortOutcome outcome = read_sort_and_write(input, output.stream);
    std::fclose(input);
    if (outcome == SortOutcome::written && commit_output(output)) {
        return EXIT_STATUS_SUCCESS;
    }
    discard_output(output);
    if (outcome == SortOutcome::unreadable) {
        std::fputs(MISSING_INPUT_MESSAGE, stdout);
    }
    return EXIT_STATUS_FAILURE;
}
