#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One warning about an index file: where it is, what it says, its tag.
struct CheckFinding {
    long line;            // 1-based line of the file where the record starts
    const char* tag;      // one of the stable names, such as "five-letters"
    std::string message;  // what will happen, and what the author can do
};

// One entry as masth.sor will hold it.
struct ListedEntry {
    long line;            // where the entry starts in the file
    std::string letters;  // the key's letters, empty for a blank key
    std::string heading;  // the heading as written
};

// What checking one index file came to.
struct IndexCheck {
    std::vector<CheckFinding> findings;  // in line order
    std::vector<ListedEntry> order;      // the entries in masth.sor's order, when asked for
    int records = 0;                     // records the sorter takes (at most MAX_RECORDS)
    int entries = 0;                     // of them, those that begin with '!'
    bool read_error = false;             // a read error ended the text early
};

// Reads `input` to its end by the sorter's own rules and finds what will
// surprise the author: a file-level finding suppresses the record findings
// it causes, and the pieces of a cut line get only their split-line
// finding. Lists the entries in `order` only when `list_order` asks for
// them. Uses static storage: not reentrant.
IndexCheck check_index(std::FILE* input, bool list_order = false);

// The findings, one line each: "FILE:LINE: warning: MESSAGE [TAG]\n".
std::string findings_report(const std::string& file_name, const IndexCheck& check);

// The entries in sorted order, one line each: "FILE:LINE: KEY | HEADING\n",
// KEY being "(blank)" for a key without letters.
std::string order_listing(const std::string& file_name, const IndexCheck& check);

// "FILE: R records, E entries, W warnings\n".
std::string summary_line(const std::string& file_name, const IndexCheck& check);
