#pragma once

// Plain models of the program's rules, the texts it writes to the console,
// and generators of index text, shared by the tests and the fuzzer. They
// use no test framework and none of the program's code or constants, so
// that what they expect is never the code under test.

#include <string>
#include <string_view>
#include <vector>

// The records `bytes` holds by the plain rules, byte by byte: the text up to
// the first Ctrl-Z, CRs dropped, cut after each newline and after every 509
// characters, at most 900 records.
std::vector<std::string> records_by_the_rules(std::string_view bytes);

// The entry `line` (a record that begins with '!') recast by the plain
// rules, byte by byte: backslash and 2, the heading up to the closing mark
// with each "*/*" a line break and each backslash followed by 1, the tail
// unchanged, CR LF.
std::string entry_by_the_rules(std::string_view line);

// What the program writes to the console: the banner at the start, the
// messages for a missing masth.ind and an uncreatable masth.sor, and the
// count of the records a run has read and sorted. The texts are inline, so
// that they are set before any table of cases that uses them.
inline const std::string BANNER =
    "\n Tavelix index massage and sort. \n"
    "     Input file is 'masth.ind'. \n"
    "     Output file is 'masth.sor'.\n";
inline const std::string MISSING = "\n Sorry ... I can't find the index file \n `masth.ind` \n";
inline const std::string UNCREATABLE = "\n Sorry ... I can't create the output file \n `masth.sor` \n";
std::string counted(int records);

// `text`, `times` times over.
std::string repeated(const std::string& text, int times);

// `count` entry lines "!HEADING!N", N from 0, each with a newline, and what
// the program writes for them in that order: "\2HEADINGN" and CR LF.
std::string numbered_entries(int count, const std::string& heading = "entry");
std::string numbered_recast(int count, const std::string& heading = "entry");

// The largest entry there is, "!" and 508 backslashes (a record of 509
// characters), and its recast form of 1,020 bytes.
inline const std::string LARGEST_ENTRY = "!" + std::string(508, '\\');
inline const std::string LARGEST_RECAST = "\\2" + repeated("\\1", 508) + "\r\n";

// `count` largest entries, each followed by a newline (a record of its own,
// which is no entry), and what the program writes for them.
std::string largest_entries(int count);
std::string largest_recast(int count);
