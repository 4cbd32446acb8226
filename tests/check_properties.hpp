#pragma once

// Properties that every check of an index must have, whatever the index:
// for the checker's tests and its fuzzer alike. They use the sorter's own
// reading and sort, the checker's reading of headings, and a plain longest
// increasing run, beside the checker; and helpers that run a check in
// memory.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "accept_list.hpp"
#include "check_report.hpp"
#include "index_check.hpp"

// An accept list that gives its storage back when it goes.
struct OwnedAcceptList {
    AcceptList list{};
    OwnedAcceptList() = default;
    explicit OwnedAcceptList(const std::string& text, const char* name = "seen.txt");
    OwnedAcceptList(const OwnedAcceptList&) = delete;
    OwnedAcceptList& operator=(const OwnedAcceptList&) = delete;
    ~OwnedAcceptList() { release_accept_lists(list); }
};

// The check of the index `bytes`, with `accepted` accepted.
std::unique_ptr<IndexCheck> checked(std::string_view bytes, const AcceptList& accepted = AcceptList{});

// What `write` writes to a stream, as a string.
template <typename Write>
std::string written(Write write);

// The report of `check` as the program prints it for FILE `name`: the
// findings reported and the summary line.
std::string report_of(const IndexCheck& check, const ReportFilter& filter = ReportFilter{}, const char* name = "f");

// The accept list that --write-accept writes after `check`, starting from
// `existing` (list number 0 of it, when it has one).
std::string accept_list_after(const IndexCheck& check, const ReportFilter& filter = ReportFilter{},
                              const AcceptList& existing = AcceptList{});

// What the checker's report on the index `bytes` breaks, or empty when it
// keeps to every rule:
// - it counts and orders the entries as the sorter does;
// - every message is one line of 1 to 100 characters;
// - no heading is named twice for where it prints;
// - every entry whose key is blank though its heading has letters is named,
//   unless a reader too looks for it before every entry with letters in its
//   key; the other entries found to move are at most the fewest that must
//   move among the rest;
// - every pair of entries printed against a reader's order has a heading
//   named (a group warning names its whole group), and every heading named
//   prints against a reader's order;
// - the same bytes give the same report;
// - the accept list written after the check, read back, leaves no warning
//   about a heading; and with it, deleting one entry brings none back
//   (tried at up to `deletions` entries, spread over the index).
std::string broken_check_property(std::string_view bytes, int deletions = 4);

template <typename Write>
std::string written(Write write) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    write(stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}
