#include "sorted_writer.hpp"

#include <cstdint>
#include <cstring>

// Where GCC or clang build for x86-64, headings are recast sixteen bytes at
// a time on processors that have SSSE3; elsewhere byte by byte.
#if defined(__x86_64__) && defined(__GNUC__)
#define TAVELIX_BLOCK_RECAST 1
#include <cpuid.h>
#include <tmmintrin.h>
#endif

namespace {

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

// The marks taken in the two bytes before the next one: a byte is part of
// a mark taken one or two bytes before it, and a mark cannot begin two
// bytes after one that was taken, as in "*/*/*".
struct MarkState {
    unsigned taken_one_back;
    unsigned taken_two_back;
};

// 1 for true, 0 for false, as a number to compute with rather than a branch.
constexpr unsigned bit(bool holds) { return holds ? 1u : 0u; }

// Recasts the heading bytes [p, end) one by one into out, from `state`;
// returns the end of what it wrote. Marks come at any gaps, so a branch on
// them would be mispredicted again and again: every byte instead costs the
// same. It writes two bytes, itself and a '1' (or CR LF for the star that
// begins a mark), and the output moves on by as many of them as it keeps:
// two after a backslash or a mark's first star, none for the mark's other
// two bytes, one otherwise. A mark ending past `end` is not one.
char* recast_bytes(const char* p, const char* end, char* out, MarkState& state) {
    const auto recast_byte = [&out, &state](unsigned c, unsigned begins_mark) {
        const unsigned taken = begins_mark & (state.taken_two_back ^ 1u);
        const unsigned swallowed = state.taken_one_back | state.taken_two_back;
        // The two bytes to write, chosen without a branch.
        const unsigned choose_mark = 0u - taken;
        const unsigned pair =
            ((c | unsigned{'1'} << 8) & ~choose_mark) | ((unsigned{'\r'} | unsigned{'\n'} << 8) & choose_mark);
        out[0] = static_cast<char>(pair & 0xffu);
        out[1] = static_cast<char>(pair >> 8);
        out += (swallowed ^ 1u) + bit(c == '\\') + taken;
        state.taken_two_back = state.taken_one_back;
        state.taken_one_back = taken;
    };
    for (; end - p > 2; ++p) {
        recast_byte(static_cast<unsigned char>(p[0]), bit(p[0] == '*') & bit(p[1] == '/') & bit(p[2] == '*'));
    }
    for (; p < end; ++p) {
        recast_byte(static_cast<unsigned char>(p[0]), 0);
    }
    return out;
}

#ifdef TAVELIX_BLOCK_RECAST
// What four heading bytes become, by the kind of each: 0 plain, 1 a
// backslash, 2 the star that begins a mark, 3 the rest of a mark. Indexed by
// the four low kind bits, then the four high ones: the byte numbers to copy
// (0x80 copies nothing, which the shuffle makes 0), the bytes to add to
// them, and how many of the eight it keeps.
struct FourBytes {
    unsigned char take[8];
    unsigned char add[8];
};
struct FourByteTable {
    FourBytes entries[256];
    unsigned char length[256];
};

constexpr FourByteTable make_four_byte_table() {
    FourByteTable table{};
    for (int index = 0; index < 256; ++index) {
        FourBytes& entry = table.entries[index];
        int length = 0;
        const auto put = [&](int from, char added) {
            entry.take[length] = static_cast<unsigned char>(from);
            entry.add[length] = static_cast<unsigned char>(added);
            ++length;
        };
        for (int i = 0; i < 4; ++i) {
            const int kind = (index >> i & 1) | (index >> (4 + i) & 1) << 1;
            if (kind == 0) {
                put(i, 0);
            } else if (kind == 1) {
                put(i, 0);
                put(0x80, '1');
            } else if (kind == 2) {
                put(0x80, '\r');
                put(0x80, '\n');
            }
        }
        table.length[index] = static_cast<unsigned char>(length);
        while (length < 8) {
            put(0x80, 0);
        }
    }
    return table;
}
alignas(16) constexpr FourByteTable FOUR_BYTES = make_four_byte_table();

// The same recast, sixteen bytes at a time, on processors with SSSE3: the
// kind of each byte comes from three comparisons of sixteen, and each four
// bytes are recast by one shuffle from the table. Each store writes eight
// bytes, at most two for every heading byte recast so far. The last bytes,
// fewer than sixteen and the two that a mark test looks ahead, and every
// heading that short, go to a loop that branches on each byte's kind: most
// of them are plain, so it takes a few steps a byte where the byte form
// takes about twenty, and in whole runs it gained on short headings and
// lost nothing that counted on headings dense in marks.
__attribute__((target("ssse3"))) char* recast_blocks(const char* p, const char* end, char* out, MarkState& state) {
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i star = _mm_set1_epi8('*');
    const __m128i slash = _mm_set1_epi8('/');
    for (; end - p >= 18; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const unsigned backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash)));
        const unsigned begins_mark = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(bytes, star), _mm_cmpeq_epi8(next, slash)), _mm_cmpeq_epi8(after, star))));
        unsigned taken = begins_mark & ~(state.taken_two_back | state.taken_one_back << 1);
        if ((taken & taken << 2) != 0) {
            // "*/*/*": rare, so taken one by one.
            for (int i = 2; i < 16; ++i) {
                if ((taken >> i & 1) != 0 && (taken >> (i - 2) & 1) != 0) {
                    taken &= ~(1u << i);
                }
            }
        }
        const unsigned swallowed =
            (taken << 1 | taken << 2 | state.taken_one_back << 1 | state.taken_one_back | state.taken_two_back) &
            0xffffu;
        state.taken_one_back = taken >> 15 & 1;
        state.taken_two_back = taken >> 14 & 1;
        const unsigned low_kind = backslashes | swallowed;
        const unsigned high_kind = taken | swallowed;
        // Unrolled at every level of optimization: at -O2 the compiler
        // would otherwise keep a loop of two.
#pragma GCC unroll 4
        for (int four = 0; four < 4; ++four) {
            const unsigned index = (low_kind >> 4 * four & 15) | (high_kind >> 4 * four & 15) << 4;
            const FourBytes& entry = FOUR_BYTES.entries[index];
            const __m128i take = _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(entry.take)),
                                              _mm_set1_epi8(static_cast<char>(4 * four)));
            const __m128i recast = _mm_or_si128(_mm_shuffle_epi8(bytes, take),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(entry.add)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), recast);
            out += FOUR_BYTES.length[index];
        }
    }
    // The bytes that a mark taken at the end of the last block swallows.
    p += 2 * state.taken_one_back + state.taken_two_back;
    while (p < end) {
        const char c = *p;
        if (c == '*' && end - p >= 3 && p[1] == '/' && p[2] == '*') {
            *out++ = '\r';
            *out++ = '\n';
            p += 3;
            continue;
        }
        *out++ = c;
        if (c == '\\') {
            *out++ = '1';
        }
        ++p;
    }
    return out;
}
#endif

// Recasts the index entry `line` into `out`, which has room for
// largest_recast(line.size()) bytes, and returns the end of what it wrote.
// masth.sor is DOS text, so every line break goes out as CR LF.
char* recast_entry(std::string_view line, char* out) {
    *out++ = '\\';
    *out++ = '2';
    const EntryParts parts = entry_parts(line);
    out = recast_heading(parts.heading, out);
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
    const char* const end = recast_entry(line, out.bytes + out.used);
    out.used = static_cast<std::size_t>(end - out.bytes);
}

}  // namespace

char* recast_heading_bytewise(std::string_view heading, char* out) {
    MarkState state{0, 0};
    return recast_bytes(heading.data(), heading.data() + heading.size(), out, state);
}

namespace {

// Whether this processor has SSSE3, from one question to the processor:
// under a hypervisor each question costs a trip out of the virtual machine,
// and the compiler's own feature check asks a dozen.
bool has_ssse3() {
#if defined(TAVELIX_BLOCK_RECAST)
    // Every x86-64 processor answers leaf 1: one question is enough.
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    return (ecx & bit_SSSE3) != 0;
#else
    return false;
#endif
}

}  // namespace

HeadingRecast blockwise_recast() {
#ifdef TAVELIX_BLOCK_RECAST
    if (has_ssse3()) {
        return [](std::string_view heading, char* out) {
            MarkState state{0, 0};
            return recast_blocks(heading.data(), heading.data() + heading.size(), out, state);
        };
    }
#endif
    return nullptr;
}

char* recast_heading(std::string_view heading, char* out) {
    static const HeadingRecast blockwise = blockwise_recast();
    // Null in a build without the block form, which a checker may call known.
    // cppcheck-suppress knownConditionTrueFalse
    return blockwise != nullptr ? blockwise(heading, out) : recast_heading_bytewise(heading, out);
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
        if (is_index_entry(std::string_view(entry.line, entry.length))) {
            add_entry(block, std::string_view(entry.line, entry.length));
        }
    }
    write_out(block);
}
