// tavelix-index-check: reads index files by the sorter's own rules and tells
// the author, entry by entry, what will land where and why. It writes no
// file, only its report.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "index_check.hpp"
#include "platform.hpp"

namespace {

// The exit statuses.
constexpr int STATUS_CLEAN = 0;
constexpr int STATUS_WARNINGS = 1;
constexpr int STATUS_TROUBLE = 2;

const char* const USAGE =
    "Usage: tavelix-index-check [OPTION]... [FILE]...\n"
    "Read each index FILE as tavelix-index reads masth.ind, and report the entries\n"
    "whose place in masth.sor may surprise: FILE:LINE: warning: MESSAGE [TAG].\n"
    "With no FILE, read masth.ind in the current folder; - is standard input.\n"
    "No file is written.\n"
    "\n"
    "  --order    list the entries in the order masth.sor will hold them,\n"
    "             as FILE:LINE: KEY | HEADING, instead of the findings\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end the options\n"
    "\n"
    "Exit status: 0 when no warning was given (or with --order), 1 when one was,\n"
    "2 when an option is unknown or a FILE cannot be read.\n";

// Checks one file and prints its report; false when it could not be read.
bool check_file(const std::string& name, bool list_order, bool& warned) {
    const bool standard_input = name == "-";
    const std::string shown = standard_input ? "<stdin>" : name;
    std::FILE* input = standard_input ? stdin : std::fopen(name.c_str(), "rb");
    if (input == nullptr) {
        std::fprintf(stderr, "tavelix-index-check: cannot open %s (%s); it is not checked\n", name.c_str(),
                     std::strerror(errno));
        return false;
    }
    const IndexCheck check = check_index(input, list_order);
    if (!standard_input) {
        std::fclose(input);
    }
    if (list_order) {
        const std::string listing = order_listing(shown, check);
        std::fwrite(listing.data(), 1, listing.size(), stdout);
    } else {
        const std::string report = findings_report(shown, check) + summary_line(shown, check);
        std::fwrite(report.data(), 1, report.size(), stdout);
        warned = warned || !check.findings.empty();
    }
    if (check.read_error) {
        std::fprintf(stderr, "tavelix-index-check: a read error cut %s short; the report covers only what was read\n",
                     shown.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Index text is read byte for byte, CRs and Ctrl-Z included.
    read_standard_input_as_bytes();
    bool list_order = false;
    std::vector<std::string> files;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (options_ended || argument == "-" || argument.empty() || argument[0] != '-') {
            files.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--order") {
            list_order = true;
        } else if (argument == "--help") {
            std::fputs(USAGE, stdout);
            return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? STATUS_CLEAN : STATUS_TROUBLE;
        } else if (argument == "--version") {
            std::fputs("tavelix-index-check " TAVELIX_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? STATUS_CLEAN : STATUS_TROUBLE;
        } else {
            std::fprintf(stderr,
                         "tavelix-index-check: unknown option %s; nothing is checked "
                         "(see tavelix-index-check --help)\n",
                         argument.c_str());
            return STATUS_TROUBLE;
        }
    }
    if (files.empty()) {
        files.push_back("masth.ind");
    }

    bool all_read = true;
    bool warned = false;
    for (const std::string& name : files) {
        all_read = check_file(name, list_order, warned) && all_read;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("tavelix-index-check: the report could not be written\n", stderr);
        return STATUS_TROUBLE;
    }
    if (!all_read) {
        return STATUS_TROUBLE;
    }
    return warned ? STATUS_WARNINGS : STATUS_CLEAN;
}
