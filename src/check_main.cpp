// tavelix-index-check: reads index files by the sorter's own rules and names
// the entries that will print away from where a reader looks for them, and
// what else will surprise the author. It writes no file, only its report.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "index_check.hpp"
#include "index_format.hpp"
#include "platform.hpp"

namespace {

// The exit statuses.
constexpr int STATUS_CLEAN = 0;
constexpr int STATUS_WARNINGS = 1;
constexpr int STATUS_TROUBLE = 2;

const char* const USAGE =
    "Usage: tavelix-index-check [OPTION]... [FILE]...\n"
    "Read each index FILE as tavelix-index reads masth.ind, and name the entries\n"
    "that will print away from where a reader looks for them, and what else will\n"
    "surprise: FILE:LINE: warning: MESSAGE [TAG]. With no FILE, read masth.ind in\n"
    "the current folder; - is standard input. No file is written.\n"
    "\n"
    "  --ignore=TAG[,TAG]...  report no finding of these tags\n"
    "  --accept=LIST          report no finding about the headings in the file LIST,\n"
    "                         one a line as they stand between the marks;\n"
    "                         lines that begin with # are comments\n"
    "  --order                show the entries as the index will print them,\n"
    "                         as FILE:LINE: note: HEADING, PAGE, instead\n"
    "  --help                 show this help and exit\n"
    "  --version              show the version and exit\n"
    "  --                     end the options\n"
    "\n"
    "The tags:\n";

const char* const STATUSES =
    "\n"
    "Exit status: 0 when no warning was given (or with --order), 1 when one was,\n"
    "2 when an option is wrong or a FILE or LIST cannot be read.\n";

std::string usage() {
    std::string text = USAGE;
    for (const TagRow& row : CHECK_TAGS) {
        const std::string name = row.name;
        text += "  " + name + std::string(name.size() < 18 ? 18 - name.size() : 1, ' ') + row.description + "\n";
    }
    return text + STATUSES;
}

// Adds the tags of `list`, "TAG[,TAG]...", to `filter`; false, having said
// which, when one is unknown.
bool ignore_tags(std::string_view list, ReportFilter& filter) {
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string_view name = list.substr(start, end - start);
        const TagRow* row = tag_named(name);
        if (row == nullptr) {
            std::fprintf(stderr,
                         "tavelix-index-check: --ignore: no tag '%.*s'; nothing is checked "
                         "(see tavelix-index-check --help)\n",
                         static_cast<int>(name.size()), name.data());
            return false;
        }
        filter.ignored.push_back(row->tag);
        start = end + 1;
    }
    return true;
}

// Adds the headings of the file `name` to `filter`; false, having said why,
// when it cannot be read.
bool accept_headings(const std::string& name, ReportFilter& filter) {
    std::FILE* list = std::fopen(name.c_str(), "rb");
    if (list == nullptr) {
        std::fprintf(stderr, "tavelix-index-check: cannot read the accept list %s (%s); nothing is checked\n",
                     name.c_str(), std::strerror(errno));
        return false;
    }
    std::string line;
    const auto take_line = [&]() {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] != '#') {
            filter.accepted.push_back(line);
        }
        line.clear();
    };
    for (int c; (c = std::fgetc(list)) != EOF;) {
        if (c == '\n') {
            take_line();
        } else {
            line += static_cast<char>(c);
        }
    }
    take_line();
    const bool read = std::ferror(list) == 0;
    std::fclose(list);
    if (!read) {
        std::fprintf(stderr, "tavelix-index-check: a read error cut the accept list %s short; nothing is checked\n",
                     name.c_str());
    }
    return read;
}

// Checks one file and prints its report; false when it could not be read.
bool check_file(const std::string& name, bool list_order, const ReportFilter& filter, bool& warned) {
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
        const std::string listing = order_listing(shown, check, filter);
        std::fwrite(listing.data(), 1, listing.size(), stdout);
    } else {
        const std::string report = findings_report(shown, check, filter) + summary_line(shown, check, filter);
        std::fwrite(report.data(), 1, report.size(), stdout);
        for (const CheckFinding& finding : check.findings) {
            warned = warned || is_reported(finding, filter);
        }
    }
    if (check.read_error) {
        std::fprintf(stderr, "tavelix-index-check: a read error cut %s short; the report covers only what was read\n",
                     shown.c_str());
        return false;
    }
    return true;
}

bool printed(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Index text is read byte for byte, CRs and Ctrl-Z included.
    read_standard_input_as_bytes();
    bool list_order = false;
    ReportFilter filter;
    std::vector<std::string> files;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option's value follows its '=' or is the next argument.
        const auto value_of = [&](const std::string& option, std::string& value) {
            if (argument.rfind(option + "=", 0) == 0) {
                value = argument.substr(option.size() + 1);
                return true;
            }
            if (argument == option && i + 1 < argc) {
                value = argv[++i];
                return true;
            }
            return false;
        };
        std::string value;
        if (options_ended || argument == "-" || argument.empty() || argument[0] != '-') {
            files.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--order") {
            list_order = true;
        } else if (value_of("--ignore", value)) {
            if (!ignore_tags(value, filter)) {
                return STATUS_TROUBLE;
            }
        } else if (value_of("--accept", value)) {
            if (!accept_headings(value, filter)) {
                return STATUS_TROUBLE;
            }
        } else if (argument == "--ignore" || argument == "--accept") {
            std::fprintf(stderr, "tavelix-index-check: %s needs a value; nothing is checked\n", argument.c_str());
            return STATUS_TROUBLE;
        } else if (argument == "--help") {
            return printed(usage()) ? STATUS_CLEAN : STATUS_TROUBLE;
        } else if (argument == "--version") {
            return printed("tavelix-index-check " TAVELIX_VERSION "\n") ? STATUS_CLEAN : STATUS_TROUBLE;
        } else {
            std::fprintf(stderr,
                         "tavelix-index-check: unknown option %s; nothing is checked "
                         "(see tavelix-index-check --help)\n",
                         argument.c_str());
            return STATUS_TROUBLE;
        }
    }
    if (files.empty()) {
        files.push_back(INDEX_FILE_NAME);
    }

    bool all_read = true;
    bool warned = false;
    for (const std::string& name : files) {
        all_read = check_file(name, list_order, filter, warned) && all_read;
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
