#include "reader_order.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "index_format.hpp"
#include "index_reader.hpp"

namespace {

// The letter without accents of each character from U+00C0 to U+024F and
// from U+1E00 to U+1EFF whose canonical decomposition is an ASCII letter and
// accents, '.' for the others ("ß", "æ", "ø", "đ" are letters of their own).
constexpr std::string_view LATIN_FROM_00C0 =
    "AAAAAA.CEEEEIIII.NOOOOO..UUUUY..aaaaaa.ceeeeiiii.nooooo..uuuuy.y"
    "AaAaAaCcCcCcCcDd..EeEeEeEeEeGgGgGgGgHh..IiIiIiIiI...JjKk.LlLlLl."
    "...NnNnNn...OoOoOo..RrRrRrSsSsSsSsTtTt..UuUuUuUuUuUuWwYyYZzZzZz."
    "................................Oo.............Uu..............."
    ".............AaIiOoUuUuUuUuUu.AaAa....GgKkOoOo..j...Gg..NnAa...."
    "AaAaEeEeIiIiOoOoRrRrUuUuSsTt..Hh......AaEeOoOoOoOoYy............"
    "................";
constexpr std::string_view LATIN_FROM_1E00 =
    "AaBbBbBbCcDdDdDdDdDdEeEeEeEeEeFfGgHhHhHhHhHhIiIiKkKkKkLlLlLlLlMm"
    "MmMmNnNnNnNnOoOoOoOoPpPpRrRrRrRrSsSsSsSsSsTtTtTtTtUuUuUuUuUuVvVv"
    "WwWwWwWwWwXxXxYyZzZzZzhtwy......AaAaAaAaAaAaAaAaAaAaAaAaEeEeEeEe"
    "EeEeEeEeIiIiOoOoOoOoOoOoOoOoOoOoOoOoUuUuUuUuUuUuUuYyYyYyYy......";

// The control words whose own letters a reader never sees. Any other
// control word stands for a symbol, which a reader looks for by its name.
constexpr std::string_view FONT_SWITCHES[] = {
    "bf",       "it",       "em",       "sl",       "sc",         "tt",      "rm",
    "sf",       "cal",      "bfseries", "itshape",  "scshape",    "slshape", "ttfamily",
    "rmfamily", "sffamily", "upshape",  "mdseries", "normalfont",
};
constexpr std::string_view KEEPS_ARGUMENT[] = {
    "textbf",   "textit",     "emph",       "textrm",  "textsf", "texttt", "textsc",    "textup", "textsl",
    "textmd",   "textnormal", "mathbb",     "mathcal", "mathrm", "mathbf", "mathit",    "mathsf", "mathtt",
    "mathfrak", "mathscr",    "boldsymbol", "text",    "mbox",   "hbox",   "underline",
};
constexpr std::string_view LETTER_ACCENTS[] = {"v", "H", "c", "k", "u", "d", "b", "r", "t"};

template <std::size_t N>
bool is_one_of(std::string_view name, const std::string_view (&names)[N]) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

CommandKind kind_of(std::string_view name) {
    if (is_one_of(name, FONT_SWITCHES)) {
        return CommandKind::font_switch;
    }
    if (is_one_of(name, KEEPS_ARGUMENT)) {
        return CommandKind::keeps_argument;
    }
    return is_one_of(name, LETTER_ACCENTS) ? CommandKind::letter_accent : CommandKind::symbol;
}

// In a reading, a part break sorts before a number, and a number before
// any letter; letters are written small.
constexpr char PART_BREAK = '\x01';
constexpr char NUMBER = '\x02';

bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

bool begins_mark(std::string_view text, std::size_t at) {
    return text[at] == SUB_HEADING_MARK[0] && text.size() - at >= SUB_HEADING_MARK.size() &&
           text.compare(at, SUB_HEADING_MARK.size(), SUB_HEADING_MARK) == 0;
}

// Builds a reading character by character, in scratch buffers with room
// for the longest: each reading is then copied once, at its size.
struct Reader {
    HeadingReading& reading;
    char* order;          // where the reading's next byte goes
    char* spelling;       // where the spelling's next byte goes
    char* part_spelling;  // where the spelling of the current part begins
    std::string digits;   // the number being read

    void look_under(char initial) {
        if (reading.initial == '\0' && reading.parts == 1) {
            reading.initial = initial;
        }
    }
    // A number counts by its value: its digits without leading zeros,
    // after their count, so that 9 comes before 10.
    void end_number() {
        if (digits.empty()) {
            return;
        }
        const std::size_t zeros = std::min(digits.find_first_not_of('0'), digits.size() - 1);
        const std::size_t length = digits.size() - zeros;
        *order++ = NUMBER;
        *order++ = static_cast<char>(length >> 8);
        *order++ = static_cast<char>(length & 0xff);
        order = std::copy(digits.begin() + static_cast<std::ptrdiff_t>(zeros), digits.end(), order);
        look_under('#');
        digits.clear();
    }
    void letter(char c) {
        end_number();
        const char small = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        *order++ = small;
        *spelling++ = small;
        look_under(static_cast<char>(ascii_upper(static_cast<unsigned char>(c))));
    }
    void spell(char c) { *spelling++ = c; }
    void end_part() {
        end_number();
        if (spelling > part_spelling && spelling[-1] == '.') {
            --spelling;
        }
    }
    void part_break() {
        end_part();
        *order++ = PART_BREAK;
        *spelling++ = PART_BREAK;
        part_spelling = spelling;
        ++reading.parts;
    }
};

}  // namespace

Utf8Letter utf8_letter_at(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t size = 0;
    char32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        size = 2;
        code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        size = 3;
        code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        size = 4;
        code = lead & 0x07u;
    }
    if (size == 0 || bytes.size() < size) {
        return {'\0', 1};
    }
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if (!is_continuation(next)) {
            return {'\0', 1};
        }
        code = code << 6 | (next & 0x3fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[size] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
        return {'\0', 1};
    }
    char letter = '.';
    if (code >= 0xc0 && code < 0xc0 + LATIN_FROM_00C0.size()) {
        letter = LATIN_FROM_00C0[code - 0xc0];
    } else if (code >= 0x1e00 && code < 0x1e00 + LATIN_FROM_1E00.size()) {
        letter = LATIN_FROM_1E00[code - 0x1e00];
    }
    return {letter == '.' ? '\0' : letter, size};
}

namespace {

// A copy of `count` objects of `first` in `memory`.
template <typename T>
const T* kept_in(std::pmr::memory_resource& memory, const T* first, std::size_t count) {
    T* copy = static_cast<T*>(memory.allocate(count * sizeof(T), alignof(T)));
    std::copy(first, first + count, copy);
    return copy;
}

}  // namespace

HeadingReading read_heading(std::string_view heading, std::pmr::memory_resource& memory) {
    HeadingReading reading{{}, {}, '\0', {}, std::string_view::npos, std::string_view::npos, std::string_view::npos, 1};
    static std::vector<ControlWord> control_words;
    control_words.clear();
    // The longest reading: a one-digit number takes four bytes, as do a
    // digit and the character after it.
    static std::string order_scratch;
    static std::string spelling_scratch;
    order_scratch.resize(std::max(order_scratch.size(), 2 * heading.size() + 4));
    spelling_scratch.resize(std::max(spelling_scratch.size(), heading.size()));
    Reader r{reading, order_scratch.data(), spelling_scratch.data(), spelling_scratch.data(), {}};
    for (std::size_t i = 0; i < heading.size();) {
        // The parts split at each mark, read from left to right as the
        // recast reads them, even where TeX would see a control symbol.
        if (begins_mark(heading, i)) {
            if (reading.first_part_break == std::string_view::npos) {
                reading.first_part_break = i;
            }
            r.part_break();
            i += SUB_HEADING_MARK.size();
            continue;
        }
        const auto c = static_cast<unsigned char>(heading[i]);
        if (c == '\\') {
            std::size_t end = i + 1;
            while (end < heading.size() && is_ascii_letter(static_cast<unsigned char>(heading[end]))) {
                ++end;
            }
            if (end > i + 1) {
                const CommandKind kind = kind_of(heading.substr(i + 1, end - i - 1));
                control_words.push_back(ControlWord{i, end - i, kind});
                if (kind == CommandKind::symbol) {
                    for (std::size_t letter = i + 1; letter < end; ++letter) {
                        r.letter(heading[letter]);
                    }
                }
                i = end;
                continue;
            }
            // A control symbol (an accent such as \', or \&, \$, \,) shows
            // nothing a reader looks for: the letter after an accent counts
            // on its own.
            i += end < heading.size() && !begins_mark(heading, end) ? 2 : 1;
            continue;
        }
        if (is_ascii_letter(c)) {
            // Most of a heading is words: a run of letters at a time.
            r.letter(static_cast<char>(c));
            for (++i; i < heading.size() && is_ascii_letter(static_cast<unsigned char>(heading[i])); ++i) {
                const char small = static_cast<char>(ascii_lower(static_cast<unsigned char>(heading[i])));
                *r.order++ = small;
                *r.spelling++ = small;
            }
        } else if (c >= '0' && c <= '9') {
            if (reading.first_digit == std::string_view::npos) {
                reading.first_digit = i;
            }
            r.digits += static_cast<char>(c);
            r.spell(static_cast<char>(c));
            ++i;
        } else if (c == '{' || c == '}' || c == '$') {
            ++i;  // markup that prints nothing
        } else if (c == ' ' || c == '\t' || c == '~') {
            r.end_number();
            ++i;
        } else if (c >= 0x80) {
            const Utf8Letter utf8 = utf8_letter_at(heading.substr(i));
            if (utf8.letter != '\0') {
                if (reading.first_accented_letter == std::string_view::npos) {
                    reading.first_accented_letter = i;
                }
                r.letter(utf8.letter);
            } else {
                r.end_number();
                for (std::size_t byte = 0; byte < utf8.size; ++byte) {
                    r.spell(heading[i + byte]);
                }
            }
            i += utf8.size;
        } else {
            // Punctuation does not count where a reader looks, but it tells
            // two headings apart.
            r.end_number();
            r.spell(static_cast<char>(c));
            ++i;
        }
    }
    r.end_part();
    const auto length = [](const char* from, const char* to) { return static_cast<std::size_t>(to - from); };
    reading.order = std::string_view(kept_in(memory, order_scratch.data(), length(order_scratch.data(), r.order)),
                                     length(order_scratch.data(), r.order));
    reading.spelling =
        std::string_view(kept_in(memory, spelling_scratch.data(), length(spelling_scratch.data(), r.spelling)),
                         length(spelling_scratch.data(), r.spelling));
    reading.control_words = {kept_in(memory, control_words.data(), control_words.size()), control_words.size()};
    return reading;
}
