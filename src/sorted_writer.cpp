#include "sorted_writer.hpp"

#include <cstdint>
#include <cstring>

// Where the compiler offers SSE2 (every x86-64 build with GCC or clang),
// headings are tested sixteen bytes at a time; elsewhere the byte loop
// alone recasts them.
#if defined(__SSE2__)
#define TAVELIX_BLOCK_TEST 1
#include <emmintrin.h>
#endif

namespace {

// Entries are gathered into blocks this large and written with one call
// each: the stream then hands a block straight to the system without copying
// it into its own buffer.
constexpr std::size_t WRITE_BLOCK_SIZE = std::size_t{64} * 1024;

// The most bytes an entry of `length` characters can recast to: backslash
// and 2, every heading character doubled (only a backslash grows, to two),
// the tail, CR LF.
constexpr std::size_t largest_recast(std::size_t length) { return 2 * length + 4; }
static_assert(largest_recast(LINE_CHUNK) <= WRITE_BLOCK_SIZE, "the largest entry fits in an empty block");

// The bytes on their way to the output. Static, so that a small stack is
// enough for the run; the counts behind the bytes, so that a write past
// their end could not go unnoticed.
struct OutputBlock {
    char bytes[WRITE_BLOCK_SIZE];
    std::size_t used;
    std::FILE* output;
};
OutputBlock block;

// Write errors are left in the stream's error flag for the caller.
void write_out(OutputBlock& out) {
    if (out.used > 0) {
        std::fwrite(out.bytes, 1, out.used, out.output);
        out.used = 0;
    }
}

// Recasts the character at p, the mark that begins there if any, into out;
// returns the end of what it wrote and leaves p after what it took.
char* recast_character(const char*& p, const char* heading_end, char* out) {
    const char c = *p++;
    if (c == '\\') {
        *out++ = '\\';
        *out++ = '1';
    } else if (c == '*' && heading_end - p >= 2 && p[0] == '/' && p[1] == '*') {
        *out++ = '\r';
        *out++ = '\n';
        p += 2;
    } else {
        *out++ = c;
    }
    return out;
}

#ifdef TAVELIX_BLOCK_TEST
// Marks closer together than this are cheaper to take byte by byte than
// with a block test each.
constexpr int DENSE_GAP = 4;

// The index of the lowest set bit of `bits`, which is not 0.
int lowest_set_bit(unsigned bits) { return __builtin_ctz(bits); }
#endif

// Recasts the heading [p, heading_end) into out; returns the end of what it
// wrote. `out` has room for two bytes for every heading byte.
char* recast_heading(const char* p, const char* heading_end, char* out) {
#ifdef TAVELIX_BLOCK_TEST
    // Only a backslash or a star begins a mark, so the heading is tested
    // sixteen bytes at a time and copied as it is up to the first of them,
    // which the byte loop then takes. Copying the whole sixteen is harmless:
    // what follows the mark is written over. Where marks come close
    // together, the byte loop takes the rest of the heading.
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i star = _mm_set1_epi8('*');
    while (heading_end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        const unsigned marks = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpeq_epi8(bytes, star))));
        if (marks == 0) {
            p += 16;
            out += 16;
            continue;
        }
        const int plain = lowest_set_bit(marks);
        if (plain < DENSE_GAP) {
            break;
        }
        p += plain;
        out = recast_character(p, heading_end, out + plain);
    }
#endif
    while (p < heading_end) {
        out = recast_character(p, heading_end, out);
    }
    return out;
}

// Recasts the index entry `line` into `out`, which has room for
// largest_recast(line.size()) bytes, and returns the end of what it wrote.
// masth.sor is DOS text, so every line break goes out as CR LF.
char* recast_entry(std::string_view line, char* out) {
    *out++ = '\\';
    *out++ = '2';
    const EntryParts parts = entry_parts(line);
    out = recast_heading(parts.heading.data(), parts.heading.data() + parts.heading.size(), out);
    if (!parts.tail.empty()) {
        std::memcpy(out, parts.tail.data(), parts.tail.size());
        out += parts.tail.size();
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// Adds the recast entry `line` to the block, writing the block out first
// when the entry might not fit behind what it holds.
void add_entry(OutputBlock& out, std::string_view line) {
    if (largest_recast(line.size()) > sizeof out.bytes - out.used) {
        write_out(out);
    }
    char* const end = recast_entry(line, out.bytes + out.used);
    out.used = static_cast<std::size_t>(end - out.bytes);
}

}  // namespace

EntryParts entry_parts(std::string_view line) {
    // A record holds at most one newline, at its end; the entry's text stops
    // there. (Views are made by hand: substr would bring in the C++
    // library's exceptions.)
    const char* const begin = line.data();
    const char* const end = begin + line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
    const char* const heading = begin < end ? begin + 1 : end;  // just after the opening '!'
    const void* mark = heading < end ? std::memchr(heading, '!', static_cast<std::size_t>(end - heading)) : nullptr;
    if (mark == nullptr) {
        // The empty tail still stands where the text ends.
        const std::string_view no_tail(end, 0);  // NOLINT(bugprone-string-constructor)
        return EntryParts{std::string_view(heading, static_cast<std::size_t>(end - heading)), no_tail, false};
    }
    const char* const close = static_cast<const char*>(mark);
    return EntryParts{std::string_view(heading, static_cast<std::size_t>(close - heading)),
                      std::string_view(close + 1, static_cast<std::size_t>(end - close - 1)), true};
}

void write_record(std::string_view line, std::FILE* output) {
    block.output = output;
    block.used = 0;
    add_entry(block, line);
    write_out(block);
}

void write_sorted(const RecordTable& table, std::FILE* output) {
    block.output = output;
    block.used = 0;
    for (int i = 0; i < table.count; ++i) {
        const IndexRecord& entry = table.entries[i];
        if (entry.length > 0 && entry.line[0] == '!') {
            add_entry(block, std::string_view(entry.line, entry.length));
        }
    }
    write_out(block);
}
