// tavelix-index-check: reads index files by the sorter's own rules and names
// the entries that will print away from where a reader looks for them, and
// what else will surprise the author. It writes no file but the accept list
// that --write-accept asks for, and its report.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "accept_list.hpp"
#include "check_report.hpp"
#include "check_tags.hpp"
#include "index_check.hpp"
#include "index_format.hpp"
#include "output_file.hpp"
#include "path_walk.hpp"
#include "platform.hpp"

namespace {

// The exit statuses.
constexpr int STATUS_CLEAN = 0;
// Given only when every file was read; a file that could not be read makes the status
// STATUS_TROUBLE, whatever was warned about.
constexpr int STATUS_WARNINGS = 1;
constexpr int STATUS_TROUBLE = 2;

// Stops at the heading of the tag table, because show_usage prints the rows from CHECK_TAGS and
// then STATUSES.
constexpr const char* USAGE =
    "Usage: tavelix-index-check [OPTION]... [FILE]...\n"
    "Read each index FILE as tavelix-index reads masth.ind, and name the entries\n"
    "that will print away from where a reader looks for them, and what else will\n"
    "surprise: FILE:LINE: warning: MESSAGE [TAG]. With no FILE, read masth.ind in\n"
    "the current folder; - is standard input. No file is written but LIST.\n"
    "\n"
    "  --ignore=TAG[,TAG]...  report no finding of these tags\n"
    "  --accept=LIST          report no finding that the file LIST accepts: a line\n"
    "                         is a heading as it stands between the marks, for all\n"
    "                         its findings, or HEADING [TAG] for that tag's alone;\n"
    "                         lines that begin with # are comments\n"
    "  --write-accept=LIST    check, then write LIST to accept every finding\n"
    "                         reported, keeping its comments and the lines that\n"
    "                         still accept one\n"
    "  --order                show the entries as the index will print them,\n"
    "                         as FILE:LINE: note: HEADING, PAGE, instead\n"
    "  --help                 show this help and exit\n"
    "  --version              show the version and exit\n"
    "  --                     end the options\n"
    "\n"
    "The tags:\n";

constexpr const char* STATUSES =
    "\n"
    "Exit status: 0 when no warning was given (or with --order, or when\n"
    "--write-accept wrote LIST), 1 when one was, 2 when an option is wrong or a\n"
    "FILE or LIST cannot be read or written.\n";

// Where the descriptions start, counted from the start of the name: a name of 10 characters is
// followed by 8 spaces, one of 18 or more by a single space.
constexpr std::size_t TAG_COLUMN = 18;

bool show_usage() {
    std::fputs(USAGE, stdout);
    for (const TagRow& row : CHECK_TAGS) {
        const std::size_t name = std::strlen(row.name);
        std::fprintf(stdout, "  %s%*s%s\n", row.name, static_cast<int>(name < TAG_COLUMN ? TAG_COLUMN - name : 1), "",
                     row.description);
    }
    std::fputs(STATUSES, stdout);
    // Text may wait in the buffer, so a full disk can show only at the flush; ferror also tells of
    // a write that failed earlier.
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

// Adds the tags of `list`, "TAG[,TAG]...", to `filter`; false, having said
// which, when one is unknown.
bool ignore_tags(std::string_view list, ReportFilter& filter) {
    // The `<=` lets the part after a last comma be looked up too, as an empty name: for "a," the
    // second round starts at 2, the size. The round that reaches the end sets start to size + 1
    // and stops the loop.
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        end = end == std::string_view::npos ? list.size() : end;
        // A view into the argument with no terminator after it, hence the %.*s in the message.
        const std::string_view name(list.data() + start, end - start);
        const TagRow* row = tag_named(name);
        if (row == nullptr) {
            std::fprintf(stderr,
                         "tavelix-index-check: --ignore: no tag '%.*s'; nothing is checked "
                         "(see tavelix-index-check --help)\n",
                         static_cast<int>(name.size()), name.data());
            return false;
        }
        // Tags are only ever added, so several --ignore options add up.
        filter.ignored[static_cast<int>(row->tag)] = true;
        start = end + 1;
    }
    return true;
}

// Reads the accept list `name` into `list`; false, having said why, when
// it cannot be read.
bool accept_headings(const char* name, AcceptList& list, bool missing_is_empty) {
    // Every failure here ends the run before a file is checked, which is why each message says
    // that nothing is checked.
    switch (read_accept_list(name, list, missing_is_empty)) {
        case AcceptListReading::read:
            return true;
        case AcceptListReading::cannot_open:
            // errno is still the one fopen set, as a failed open returns straight away.
            std::fprintf(stderr, "tavelix-index-check: cannot read the accept list %s (%s); nothing is checked\n", name,
                         std::strerror(errno));
            return false;
        case AcceptListReading::read_error:
            std::fprintf(stderr, "tavelix-index-check: a read error cut the accept list %s short; nothing is checked\n",
                         name);
            return false;
        case AcceptListReading::too_large:
            // The size in words is ACCEPT_LIST_LIMIT; the two have to be changed together.
            std::fprintf(stderr, "tavelix-index-check: %s: more than 1 MiB; nothing is checked\n", name);
            return false;
        case AcceptListReading::no_memory:
            std::fprintf(stderr, "tavelix-index-check: no memory for the accept list %s; nothing is checked\n", name);
            return false;
        case AcceptListReading::too_many:
            std::fprintf(stderr, "tavelix-index-check: more than %d accept lists; nothing is checked\n",
                         MAX_ACCEPT_LISTS);
            return false;
    }
    return false;
}

// The check of one file: large, so in static storage.
IndexCheck check;

// What the options set and what the files add up to. `warned` and `out_of_memory` go only from
// false to true, so one file is enough to set them for the run.
struct Run {
    ReportFilter filter;
    AcceptList accepted;
    NewAcceptLines added;
    const char* write_list;  // --write-accept's LIST, or nullptr
    int write_list_number;   // its number among the lists read
    bool list_order;
    bool warned;
    bool out_of_memory;
};

// Checks one file and prints its report; false when it could not be read.
bool check_file(const char* name, Run& run) {
    // A file whose name really is "-" can still be given as "./-".
    const bool standard_input = std::strcmp(name, "-") == 0;
    const char* const shown = standard_input ? "<stdin>" : name;
    std::FILE* input = standard_input ? stdin : std::fopen(name, "rb");
    if (input == nullptr) {
        std::fprintf(stderr, "tavelix-index-check: cannot open %s (%s); it is not checked\n", name,
                     std::strerror(errno));
        return false;
    }
    // The one `check` serves the files in turn, so whatever is wanted from it must be printed or
    // noted before the next file.
    check_index(input, run.accepted, check);
    if (!standard_input) {
        std::fclose(input);
    }
    if (run.list_order) {
        write_order(stdout, shown, check, run.filter);
    } else {
        // With --order neither findings nor summary are printed and `warned` stays false, so the
        // listing alone gives no warning status.
        write_findings(stdout, shown, check, run.filter);
        write_summary(stdout, shown, check, run.filter);
        for (int i = 0; i < check.finding_count; ++i) {
            // Findings that the filter holds back do not count towards the exit status.
            run.warned = run.warned || is_reported(check.findings[i], run.filter);
        }
    }
    note_accepted_findings(run.accepted, check);
    if (run.write_list != nullptr &&
        !add_accept_lines(run.added, check, run.filter, run.accepted, run.write_list_number)) {
        // Only noted here, so that the remaining files still get their reports; run_checks then
        // refuses to write the list.
        run.out_of_memory = true;
    }
    // Comes after the report, so what was found before the error is still shown while the file
    // counts as not read.
    if (check.read_error) {
        std::fprintf(stderr, "tavelix-index-check: a read error cut %s short; the report covers only what was read\n",
                     shown);
        return false;
    }
    return true;
}

// The file `path` leads to, followed as the sorter follows masth.ind but
// not opened (it may be a pipe); FileType::missing where there is none.
FileFacts file_at(const char* path) {
    // Static, so calls share it and must not overlap. The facts are copied out before close_walk.
    static PathWalk walk;
    walk_path(path, walk);
    FileFacts facts;
    // The last step of a complete walk is the object the path ends at. Any other walk leaves the
    // facts as they were constructed.
    if (walk.facts.end == WalkEnd::complete && walk.facts.count > 0) {
        facts = walk.facts.steps[walk.facts.count - 1].object;
    }
    close_walk(walk);
    return facts;
}

// Why the accept list could not be replaced, in a few words.
const char* trouble_with(const OutputFile& output) {
    // The open's own failures are looked at first; `plan.refusal` is asked only when neither of
    // them holds.
    if (output.failure == OutputFailure::kept_changing) {
        return "it kept changing";
    }
    if (output.failure == OutputFailure::system) {
        return std::strerror(output.error.error);
    }
    switch (output.plan.refusal) {
        case OutputRefusal::in_use:
            return "it is in use by another program";
        case OutputRefusal::foreign:
            return "it is another user's, in a sticky folder";
        case OutputRefusal::folder:
            // Borrows the system's own words for a folder, so this reads like the errors that come
            // from strerror.
            return std::strerror(EISDIR);
        case OutputRefusal::is_input:
            return "it is the file checked";
        // Neither has a phrase of its own, so both fall to the error number kept in the plan.
        case OutputRefusal::system:
        case OutputRefusal::none:
            break;
    }
    return std::strerror(output.plan.failure.error);
}

// Replaces the accept list `name` whole, as the sorter replaces masth.sor;
// false, having said why, when it cannot.
bool write_list(const Run& run, const char* name, const char* input_name) {
    OutputFile output;
    // The file checked is handed over so that open_output can tell when the list is that same
    // file, which trouble_with words as is_input.
    bool written = open_output(name, file_at(input_name), output);
    bool out_of_memory = false;
    if (written) {
        written = write_accept_list(output.stream, run.accepted, run.write_list_number, run.added);
        if (written) {
            written = commit_output(output);
        } else {
            // Part of the list may already be in the stream, and committing it would replace the
            // author's list with a cut one.
            discard_output(output);
            out_of_memory = true;
        }
    }
    if (!written) {
        // Lack of memory for ordering the lines is no failure of `output`, so trouble_with would
        // have nothing to say about it.
        std::fprintf(stderr, "tavelix-index-check: cannot write the accept list %s (%s)\n", name,
                     out_of_memory ? std::strerror(ENOMEM) : trouble_with(output));
    }
    // May be set whether or not the list was written, so it is looked at on both paths. The name
    // is freed here, once it has been printed.
    if (output.left_behind != nullptr) {
        std::fprintf(stderr, "tavelix-index-check: cannot remove the temporary file %s: %s\n", output.left_behind,
                     std::strerror(output.left_behind_error.error));
        std::free(output.left_behind);
    }
    // Reached on every path, also when open_output failed; an early return added above would skip
    // it.
    release_held_signals(output);
    return written;
}

// The run: the options, then each file. Its status.
int run_checks(int argc, char** argv, Run& run) {
    // FILE arguments, in their order; argv outlives them.
    static const char* files[4096];
    int file_count = 0;
    const char* accept_names[MAX_ACCEPT_LISTS];
    int accept_count = 0;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // An option's value follows its '=' or is the next argument.
        const char* value = nullptr;
        // For "--accept=x" the option has 8 characters, the '=' is at 8 and the value starts at 9.
        // "--accepts=x" fails as it has an 's' there. The size test comes first so that the byte
        // is inside the argument.
        const auto value_of = [&](std::string_view option) {
            if (argument.size() > option.size() && std::memcmp(argument.data(), option.data(), option.size()) == 0 &&
                argument[option.size()] == '=') {
                value = argv[i] + option.size() + 1;
                return true;
            }
            if (argument == option && i + 1 < argc) {
                // Moves the loop's own counter, so the value is not read again as an option or a
                // file. It is taken even if it begins with '-'.
                value = argv[++i];
                return true;
            }
            return false;
        };
        // The test for an empty argument comes before argument[0] is read; an empty argument
        // counts as a file name.
        if (options_ended || argument == "-" || argument.empty() || argument[0] != '-') {
            if (file_count == static_cast<int>(sizeof files / sizeof files[0])) {
                std::fprintf(stderr, "tavelix-index-check: more than %d files; nothing is checked\n", file_count);
                return STATUS_TROUBLE;
            }
            files[file_count++] = argv[i];
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--order") {
            run.list_order = true;
        } else if (value_of("--ignore")) {
            if (!ignore_tags(value, run.filter)) {
                return STATUS_TROUBLE;
            }
        } else if (value_of("--accept")) {
            // Keeps accept_names within its bounds. The --write-accept list is not counted here,
            // but it takes one of the same 16 places when read, so 16 --accept lists and it
            // together are too many.
            if (accept_count == MAX_ACCEPT_LISTS) {
                std::fprintf(stderr, "tavelix-index-check: more than %d accept lists; nothing is checked\n",
                             MAX_ACCEPT_LISTS);
                return STATUS_TROUBLE;
            }
            accept_names[accept_count++] = value;
        } else if (value_of("--write-accept")) {
            // A second --write-accept replaces the first, unlike --accept, which adds up.
            run.write_list = value;
        } else if (argument == "--ignore" || argument == "--accept" || argument == "--write-accept") {
            // Reached only when the option is the last argument, as value_of would otherwise have
            // taken the next one.
            std::fprintf(stderr, "tavelix-index-check: %s needs a value; nothing is checked\n", argv[i]);
            return STATUS_TROUBLE;
        } else if (argument == "--help") {
            // Acts as soon as it is met: a wrong option before it has already ended the run, and
            // those after it are not looked at.
            return show_usage() ? STATUS_CLEAN : STATUS_TROUBLE;
        } else if (argument == "--version") {
            std::fputs("tavelix-index-check " TAVELIX_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? STATUS_CLEAN : STATUS_TROUBLE;
        } else {
            std::fprintf(stderr,
                         "tavelix-index-check: unknown option %s; nothing is checked "
                         "(see tavelix-index-check --help)\n",
                         argv[i]);
            return STATUS_TROUBLE;
        }
    }
    if (file_count == 0) {
        files[file_count++] = INDEX_FILE_NAME;
    }
    if (run.write_list != nullptr && run.list_order) {
        std::fputs("tavelix-index-check: --write-accept and --order cannot be used together; nothing is checked\n",
                   stderr);
        return STATUS_TROUBLE;
    }
    // Done before anything is read, so a slip in the command line cannot end with an index
    // replaced by an accept list. Device and file number are compared, not names, so another
    // spelling or a link to the same file is caught too.
    if (run.write_list != nullptr) {
        for (int i = 0; i < file_count; ++i) {
            const FileFacts file = std::strcmp(files[i], "-") != 0 ? file_at(files[i]) : FileFacts{};
            const FileFacts list = file_at(run.write_list);
            if (file.type != FileType::missing && list.type != FileType::missing && file.device == list.device &&
                file.number == list.number) {
                std::fprintf(stderr, "tavelix-index-check: --write-accept: %s is a file to check; nothing is checked\n",
                             run.write_list);
                return STATUS_TROUBLE;
            }
        }
    }
    for (int i = 0; i < accept_count; ++i) {
        if (!accept_headings(accept_names[i], run.accepted, false)) {
            return STATUS_TROUBLE;
        }
    }
    if (run.write_list != nullptr) {
        // The list written is read first: its lines that still accept a
        // finding stay.
        run.write_list_number = run.accepted.list_count;
        // The number was taken before this read, which gives the list exactly that place: after
        // two --accept lists it is 2. The list may be missing, since the run can create it.
        if (!accept_headings(run.write_list, run.accepted, true)) {
            return STATUS_TROUBLE;
        }
    }

    bool all_read = true;
    for (int i = 0; i < file_count; ++i) {
        // check_file stands first in the `&&`, so a file that fails does not keep the later ones
        // from being checked.
        all_read = check_file(files[i], run) && all_read;
    }
    if (!run.list_order) {
        // Waits for the last file, because a line may accept a finding in any of them.
        write_unmatched_notes(stdout, run.accepted);
    }
    // Comes before the list is written, so if the report is lost the author's list is left as it
    // was.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("tavelix-index-check: the report could not be written\n", stderr);
        return STATUS_TROUBLE;
    }
    if (run.write_list != nullptr) {
        // A line whose findings are in a file that was not read would look unused and be dropped,
        // so the list is left alone.
        if (!all_read || run.out_of_memory) {
            std::fprintf(stderr, "tavelix-index-check: %s is not written, as %s\n", run.write_list,
                         run.out_of_memory ? "there is no memory for its lines" : "not every file was read");
            return STATUS_TROUBLE;
        }
        // Warnings do not matter to the status here, as the list just written accepts them.
        return write_list(run, run.write_list, files[0]) ? STATUS_CLEAN : STATUS_TROUBLE;
    }
    if (!all_read) {
        return STATUS_TROUBLE;
    }
    return run.warned && !run.list_order ? STATUS_WARNINGS : STATUS_CLEAN;
}

}  // namespace

int main(int argc, char** argv) {
    // Index text is read byte for byte, CRs and Ctrl-Z included.
    read_standard_input_as_bytes();
    // Static storage starts zeroed, which the lists need: their counts must be 0 and their
    // pointers null before the first line is added.
    static Run run;
    const int status = run_checks(argc, argv, run);
    // run_checks returns from many places without freeing anything, so the storage is given back
    // here for all of them.
    release_accept_lists(run.accepted);
    release_new_lines(run.added);
    return status;
}
