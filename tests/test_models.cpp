/*
 * Works out expected records and recast entries straight from the rules, one byte at a time, and
 * builds index text together with the output that belongs to it. The numbered and the
 * largest-entry generators come in pairs: given the same arguments, one makes the input and the
 * other the matching result.
 */
#include "test_models.hpp"

std::vector<std::string> records_by_the_rules(std::string_view bytes) {
    std::vector<std::string> records;
    std::string current;
    for (const char c : bytes) {
        if (c == '\x1a' || records.size() == 900) {
            break;
        }
        if (c == '\r') {
            continue;
        }
        current += c;
        // The newline counts toward the 509: 508 characters and a newline make one record, but
        // after 509 characters the cut comes first and the newline becomes a record of its own.
        if (c == '\n' || current.size() == 509) {
            records.push_back(current);
            current.clear();
        }
    }
    if (!current.empty() && records.size() < 900) {
        records.push_back(current);
    }
    return records;
}

std::string entry_by_the_rules(std::string_view line) {
    const std::size_t end = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    std::string entry = "\\2";
    std::size_t p = 1;
    while (p < end && line[p] != '!') {
        if (p + 3 <= end && line.substr(p, 3) == "*/*") {
            entry += "\r\n";
            p += 3;
            continue;
        }
        entry += line[p];
        if (line[p] == '\\') {
            entry += '1';
        }
        ++p;
    }
    if (p < end) {
        ++p;  // the closing mark
    }
    // Without a closing mark p equals end here and the tail is empty.
    entry += line.substr(p, end - p);
    entry += "\r\n";
    return entry;
}

std::string counted(int records) { return "\n " + std::to_string(records) + " index records were read and sorted. \n"; }

std::string repeated(const std::string& text, int times) {
    std::string copies;
    for (int i = 0; i < times; ++i) {
        copies += text;
    }
    return copies;
}

std::string numbered_entries(int count, const std::string& heading) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "!" + heading + "!" + std::to_string(i) + "\n";
    }
    return lines;
}

std::string numbered_recast(int count, const std::string& heading) {
    std::string written;
    for (int i = 0; i < count; ++i) {
        written += "\\2" + heading + std::to_string(i) + "\r\n";
    }
    return written;
}

std::string largest_entries(int count) { return repeated(LARGEST_ENTRY + "\n", count); }

std::string largest_recast(int count) { return repeated(LARGEST_RECAST, count); }
