#include "run_driver.hpp"

#include "index_reader.hpp"
#include "key_sort.hpp"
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

// Opens masth.ind and makes sure it can be read: some systems open a folder
// as if it were a file, and only the first read tells. Returns null when the
// index cannot be opened or read.
std::FILE* open_index_input() {
    std::FILE* input = std::fopen(INPUT_NAME, "rb");
    if (input == nullptr) {
        return nullptr;
    }
    const int first = std::getc(input);
    if (first == EOF) {
        if (std::ferror(input) != 0) {
            std::fclose(input);
            return nullptr;
        }
    } else {
        std::ungetc(first, input);
    }
    return input;
}

}  // namespace

int sort_index(std::FILE* input, std::FILE* output) {
    RecordTable table;
    read_index(input, table);
    sort_records(table);
    std::printf("\n %d index records were read and sorted. \n", table.count);
    write_sorted(table, output);
    release_records(table);

    const bool read_cleanly = std::ferror(input) == 0;
    const bool written_cleanly = std::fflush(output) == 0 && std::ferror(output) == 0;
    return read_cleanly && written_cleanly ? EXIT_STATUS_SUCCESS : EXIT_STATUS_FAILURE;
}

int run_index_sort() {
    std::fputs(BANNER, stdout);

    std::FILE* input = open_index_input();
    if (input == nullptr) {
        std::fputs(MISSING_INPUT_MESSAGE, stdout);
        return EXIT_STATUS_FAILURE;
    }
    std::FILE* output = std::fopen(OUTPUT_NAME, "wb");
    if (output == nullptr) {
        std::fputs(UNCREATABLE_OUTPUT_MESSAGE, stdout);
        std::fclose(input);
        return EXIT_STATUS_FAILURE;
    }

    int status = sort_index(input, output);
    std::fclose(input);
    // The close writes out the last buffered bytes; a failure here (a full
    // disk, say) means masth.sor is incomplete.
    if (std::fclose(output) != 0) {
        status = EXIT_STATUS_FAILURE;
    }
    return status;
}
