#include "reader_order.hpp"

#include <algorithm>
#include <cstring>

#include "index_format.hpp"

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

// The Latin letters that Unicode gives no decomposition, read as the
// letters a reader files them under. No table can be generated for them.
struct PlainLetters {
    char32_t code;
    std::string_view letters;
};
constexpr PlainLetters LETTERS_OF_THEIR_OWN[] = {
    {0x00c6, "AE"}, {0x00d0, "D"},  {0x00d8, "O"},  {0x00de, "TH"}, {0x00df, "ss"}, {0x00e6, "ae"}, {0x00f0, "d"},
    {0x00f8, "o"},  {0x00fe, "th"}, {0x0110, "D"},  {0x0111, "d"},  {0x0126, "H"},  {0x0127, "h"},  {0x0131, "i"},
    {0x0141, "L"},  {0x0142, "l"},  {0x0152, "OE"}, {0x0153, "oe"}, {0x0166, "T"},  {0x0167, "t"},  {0x1e9e, "SS"},
};

// The control words whose letters a reader never sees, and what each does.
// Any other control word stands for a symbol, which a reader looks for by
// its name.
struct Command {
    std::string_view name;
    CommandKind kind;
};
constexpr CommandKind FONT = CommandKind::font_switch;
constexpr CommandKind ARGUMENT = CommandKind::keeps_argument;
constexpr CommandKind ACCENT = CommandKind::letter_accent;
constexpr CommandKind SIGN = CommandKind::sign;
constexpr Command COMMANDS[] = {
    // Font switches.
    {"bf", FONT},
    {"it", FONT},
    {"em", FONT},
    {"sl", FONT},
    {"sc", FONT},
    {"tt", FONT},
    {"rm", FONT},
    {"sf", FONT},
    {"cal", FONT},
    {"bfseries", FONT},
    {"itshape", FONT},
    {"scshape", FONT},
    {"slshape", FONT},
    {"ttfamily", FONT},
    {"rmfamily", FONT},
    {"sffamily", FONT},
    {"upshape", FONT},
    {"mdseries", FONT},
    {"normalfont", FONT},
    // Commands that print their argument: fonts, boxes, and the accents and
    // operator names of mathematics.
    {"textbf", ARGUMENT},
    {"textit", ARGUMENT},
    {"emph", ARGUMENT},
    {"textrm", ARGUMENT},
    {"textsf", ARGUMENT},
    {"texttt", ARGUMENT},
    {"textsc", ARGUMENT},
    {"textup", ARGUMENT},
    {"textsl", ARGUMENT},
    {"textmd", ARGUMENT},
    {"textnormal", ARGUMENT},
    {"mathbb", ARGUMENT},
    {"mathcal", ARGUMENT},
    {"mathrm", ARGUMENT},
    {"mathbf", ARGUMENT},
    {"mathit", ARGUMENT},
    {"mathsf", ARGUMENT},
    {"mathtt", ARGUMENT},
    {"mathfrak", ARGUMENT},
    {"mathscr", ARGUMENT},
    {"boldsymbol", ARGUMENT},
    {"text", ARGUMENT},
    {"mbox", ARGUMENT},
    {"hbox", ARGUMENT},
    {"underline", ARGUMENT},
    {"operatorname", ARGUMENT},
    {"bar", ARGUMENT},
    {"hat", ARGUMENT},
    {"tilde", ARGUMENT},
    {"widetilde", ARGUMENT},
    {"widehat", ARGUMENT},
    {"overline", ARGUMENT},
    {"vec", ARGUMENT},
    {"dot", ARGUMENT},
    {"ddot", ARGUMENT},
    {"check", ARGUMENT},
    {"breve", ARGUMENT},
    {"acute", ARGUMENT},
    {"grave", ARGUMENT},
    {"mathring", ARGUMENT},
    {"overrightarrow", ARGUMENT},
    {"overleftarrow", ARGUMENT},
    // Accents over the letter that follows.
    {"v", ACCENT},
    {"H", ACCENT},
    {"c", ACCENT},
    {"k", ACCENT},
    {"u", ACCENT},
    {"d", ACCENT},
    {"b", ACCENT},
    {"r", ACCENT},
    {"t", ACCENT},
    // Commands that print a sign: a reader looks for none of their letters.
    {"textbar", SIGN},
    {"textbackslash", SIGN},
    {"textasciitilde", SIGN},
    {"textunderscore", SIGN},
    {"textbraceleft", SIGN},
    {"textbraceright", SIGN},
    {"textless", SIGN},
    {"textgreater", SIGN},
    {"textasciicircum", SIGN},
    {"textdollar", SIGN},
    {"textsection", SIGN},
    {"textparagraph", SIGN},
    {"string", SIGN},
    {"S", SIGN},
    {"P", SIGN},
    {"dag", SIGN},
    {"ddag", SIGN},
    // Its delimited text prints as typed.
    {"verb", CommandKind::verbatim},
};
constexpr int COMMAND_COUNT = static_cast<int>(sizeof COMMANDS / sizeof COMMANDS[0]);

// The commands by a hash of their names, built at compile time: a heading
// may hold hundreds of control words, each looked up once.
constexpr std::size_t COMMAND_SLOTS = 256;
static_assert(COMMAND_SLOTS > 2 * static_cast<std::size_t>(COMMAND_COUNT),
              "the table of commands keeps every other slot free");

constexpr std::size_t command_slot(std::string_view name) {
    std::size_t hash = name.size() * 31;
    for (const char c : name) {
        // cppcheck-suppress useStlAlgorithm ; the algorithms are constexpr only from C++20
        hash = hash * 131 + static_cast<unsigned char>(c);
    }
    return hash % COMMAND_SLOTS;
}

struct CommandTable {
    unsigned char row_after[COMMAND_SLOTS];  // a command's row + 1, or 0 for a free slot
};

constexpr CommandTable make_command_table() {
    CommandTable table{};
    for (int row = 0; row < COMMAND_COUNT; ++row) {
        std::size_t slot = command_slot(COMMANDS[row].name);
        while (table.row_after[slot] != 0) {
            slot = (slot + 1) % COMMAND_SLOTS;
        }
        table.row_after[slot] = static_cast<unsigned char>(row + 1);
    }
    return table;
}
constexpr CommandTable COMMAND_TABLE = make_command_table();

CommandKind kind_of(std::string_view name) {
    for (std::size_t slot = command_slot(name); COMMAND_TABLE.row_after[slot] != 0; slot = (slot + 1) % COMMAND_SLOTS) {
        const Command& command = COMMANDS[COMMAND_TABLE.row_after[slot] - 1];
        if (command.name == name) {
            return command.kind;
        }
    }
    return CommandKind::named_symbol;
}

// Control symbols that print their own character, which tells two
// headings apart; and those that print a space, which ends a number.
constexpr std::string_view ESCAPED_SIGNS = "#$%&_{}";
constexpr std::string_view SPACES = " ,;:\\";

// In a reading, a part break sorts before a number, and a number before
// any letter; letters are written small.
constexpr char NUMBER = '\x02';

bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

bool begins_mark(std::string_view text, std::size_t at) {
    return text[at] == SUB_HEADING_MARK[0] && text.size() - at >= SUB_HEADING_MARK.size() &&
           std::memcmp(text.data() + at, SUB_HEADING_MARK.data(), SUB_HEADING_MARK.size()) == 0;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

static_assert(LINE_CHUNK / 2 < 256 && LINE_CHUNK / 3 + 1 < 256,
              "the control words and the parts of a heading are counted in a byte");

// The scratch of one reading: the digits of the number being read, and
// the control words found.
struct Scratch {
    char digits[LINE_CHUNK];
    ControlWord words[LINE_CHUNK / 2 + 1];
};
Scratch scratch;

// Builds a reading character by character, straight into its arena.
struct Reader {
    HeadingReading& reading;
    char* const order_start;
    char* order;          // where the reading's next byte goes
    char* spelling;       // where the spelling's next byte goes
    char* part_spelling;  // where the spelling of the current part begins
    std::size_t digit_count;

    void look_under(char initial) {
        if (reading.initial == '\0' && reading.parts == 1) {
            reading.initial = initial;
        }
    }
    // A number counts by its value: its digits without leading zeros,
    // after their count, so that 9 comes before 10.
    void end_number() {
        if (digit_count == 0) {
            return;
        }
        std::size_t zeros = 0;
        while (zeros + 1 < digit_count && scratch.digits[zeros] == '0') {
            ++zeros;
        }
        const std::size_t length = digit_count - zeros;
        *order++ = NUMBER;
        *order++ = static_cast<char>(length >> 8);
        *order++ = static_cast<char>(length & 0xff);
        std::memcpy(order, scratch.digits + zeros, length);
        order += length;
        look_under('#');
        digit_count = 0;
    }
    void digit(char c) {
        scratch.digits[digit_count++] = c;
        *spelling++ = c;
    }
    void letter(char c) {
        end_number();
        const char small = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        *order++ = small;
        *spelling++ = small;
        reading.has_letters = true;
        look_under(static_cast<char>(ascii_upper(static_cast<unsigned char>(c))));
    }
    // Punctuation does not count where a reader looks, but it tells two
    // headings apart.
    void punctuation(char c) {
        end_number();
        *spelling++ = c;
    }
    void end_part() {
        end_number();
        if (spelling > part_spelling && spelling[-1] == '.') {
            --spelling;
        }
    }
    void part_break() {
        end_part();
        if (reading.parts == 1) {
            reading.main_length = static_cast<std::uint16_t>(order - order_start);
        }
        *order++ = READING_PART_BREAK;
        *spelling++ = READING_PART_BREAK;
        part_spelling = spelling;
        ++reading.parts;
    }
    // Reads the run of ASCII letters at `at` of `heading`; returns where it
    // ends. Most of a heading is words.
    std::size_t letters(std::string_view heading, std::size_t at) {
        letter(heading[at]);
        std::size_t i = at + 1;
        // Eight at a time while eight bytes remain: the order and the
        // spelling have room for eight more, of which the letters stay.
        while (heading.size() - i >= 8) {
            const unsigned run = leading_ascii_letters(heading.data() + i);
            // Setting bit 5 of each makes the letters small (see is_ascii_letter).
            std::uint64_t word;
            std::memcpy(&word, heading.data() + i, sizeof word);
            word |= 0x2020202020202020ull;
            std::memcpy(order, &word, sizeof word);
            std::memcpy(spelling, &word, sizeof word);
            order += run;
            spelling += run;
            i += run;
            if (run < 8) {
                return i;
            }
        }
        for (; i < heading.size() && is_ascii_letter(static_cast<unsigned char>(heading[i])); ++i) {
            const char small = static_cast<char>(ascii_lower(static_cast<unsigned char>(heading[i])));
            *order++ = small;
            *spelling++ = small;
        }
        return i;
    }
    // Reads the character at `at` of `heading` that is no markup, or is
    // typed in \verb's text (`verbatim`); returns where the next begins.
    std::size_t plain(std::string_view heading, std::size_t at, bool verbatim) {
        const auto c = static_cast<unsigned char>(heading[at]);
        if (is_ascii_letter(c)) {
            return letters(heading, at);
        }
        if (is_digit(c)) {
            if (reading.first_digit == NOWHERE) {
                reading.first_digit = static_cast<std::uint16_t>(at);
            }
            digit(static_cast<char>(c));
            return at + 1;
        }
        if (c == ' ' || c == '\t' || (c == '~' && !verbatim)) {
            end_number();
            return at + 1;
        }
        if (c >= 0x80) {
            const Utf8Letter utf8 = utf8_letter_at(std::string_view(heading.data() + at, heading.size() - at));
            if (!utf8.letters.empty()) {
                if (reading.first_non_ascii == NOWHERE) {
                    reading.first_non_ascii = static_cast<std::uint16_t>(at);
                }
                for (const char each : utf8.letters) {
                    letter(each);
                }
            } else {
                end_number();
                for (std::size_t byte = 0; byte < utf8.size; ++byte) {
                    *spelling++ = heading[at + byte];
                }
            }
            return at + utf8.size;
        }
        if (!verbatim && (c == '{' || c == '}' || c == '$')) {
            return at + 1;  // markup that prints nothing
        }
        punctuation(static_cast<char>(c));
        return at + 1;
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
        return {{}, 1};
    }
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if (!is_continuation(next)) {
            return {{}, 1};
        }
        code = code << 6 | (next & 0x3fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[size] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
        return {{}, 1};
    }
    const char* letter = nullptr;
    if (code >= 0xc0 && code < 0xc0 + LATIN_FROM_00C0.size()) {
        letter = LATIN_FROM_00C0.data() + (code - 0xc0);
    } else if (code >= 0x1e00 && code < 0x1e00 + LATIN_FROM_1E00.size()) {
        letter = LATIN_FROM_1E00.data() + (code - 0x1e00);
    }
    if (letter != nullptr && *letter != '.') {
        return {std::string_view(letter, 1), size};
    }
    const PlainLetters* const own = std::find_if(std::begin(LETTERS_OF_THEIR_OWN), std::end(LETTERS_OF_THEIR_OWN),
                                                 [code](const PlainLetters& plain) { return plain.code == code; });
    return {own != std::end(LETTERS_OF_THEIR_OWN) ? own->letters : std::string_view(), size};
}

HeadingReading read_heading(std::string_view heading, ReadingArena& arena) {
    HeadingReading reading{};
    reading.first_digit = NOWHERE;
    reading.first_non_ascii = NOWHERE;
    reading.first_part_break = NOWHERE;
    reading.parts = 1;
    const std::size_t room = reading_room(heading.size());
    if (heading.size() > LINE_CHUNK || arena.size - arena.used < room) {
        return reading;
    }
    char* const order = arena.bytes + arena.used;
    char* const spelling = order + 2 * heading.size() + 4;
    Reader r{reading, order, order, spelling, spelling, 0};
    std::size_t word_count = 0;
    for (std::size_t i = 0; i < heading.size();) {
        const auto c = static_cast<unsigned char>(heading[i]);
        if (is_ascii_letter(c)) {
            i = r.letters(heading, i);
            continue;
        }
        if (c == ' ') {
            r.end_number();
            ++i;
            continue;
        }
        // The parts split at each mark, read from left to right as the
        // recast reads them, even where TeX would see a control symbol.
        if (begins_mark(heading, i)) {
            if (reading.first_part_break == NOWHERE) {
                reading.first_part_break = static_cast<std::uint16_t>(i);
            }
            r.part_break();
            i += SUB_HEADING_MARK.size();
            continue;
        }
        if (heading[i] != '\\') {
            i = r.plain(heading, i, false);
            continue;
        }
        std::size_t end = i + 1;
        while (end < heading.size() && is_ascii_letter(static_cast<unsigned char>(heading[end]))) {
            ++end;
        }
        if (end == i + 1) {
            // A control symbol: an escaped sign prints itself; an accent
            // such as \' shows nothing, and the letter after it counts on
            // its own; a spacing one ends a number.
            if (end < heading.size() && !begins_mark(heading, end)) {
                const char symbol = heading[end];
                if (ESCAPED_SIGNS.find(symbol) != std::string_view::npos) {
                    r.punctuation(symbol);
                } else if (SPACES.find(symbol) != std::string_view::npos) {
                    r.end_number();
                }
                ++end;
            }
            i = end;
            continue;
        }
        const std::string_view name(heading.data() + i + 1, end - i - 1);
        const CommandKind kind = kind_of(name);
        scratch.words[word_count++] =
            ControlWord{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(end - i), kind};
        if (kind == CommandKind::named_symbol) {
            for (const char letter : name) {
                r.letter(letter);
            }
        } else if (kind == CommandKind::sign) {
            r.end_number();
            for (std::size_t at = i; at < end; ++at) {
                *r.spelling++ = heading[at];
            }
        } else if (kind == CommandKind::verbatim) {
            // The text between the delimiters prints as typed; a mark still
            // splits the heading there, as the sorter reads it.
            end += end < heading.size() && heading[end] == '*' && !begins_mark(heading, end) ? 1 : 0;
            if (end < heading.size() && !begins_mark(heading, end)) {
                const char delimiter = heading[end++];
                while (end < heading.size() && heading[end] != delimiter && !begins_mark(heading, end)) {
                    if (heading[end] == '\\') {
                        r.punctuation('\\');
                        ++end;
                    } else {
                        end = r.plain(heading, end, true);
                    }
                }
                end += end < heading.size() && heading[end] == delimiter ? 1 : 0;
            }
        }
        i = end;
    }
    r.end_part();
    const std::size_t order_length = static_cast<std::size_t>(r.order - order);
    const std::size_t spelling_length = static_cast<std::size_t>(r.spelling - spelling);
    if (reading.parts == 1) {
        reading.main_length = static_cast<std::uint16_t>(order_length);
    }
    std::memmove(order + order_length, spelling, spelling_length);
    reading.order_text = order;
    reading.order_size = static_cast<std::uint16_t>(order_length);
    reading.spelling_size = static_cast<std::uint16_t>(spelling_length);
    reading.control_word_count = static_cast<std::uint8_t>(word_count);
    ControlWord* const words = const_cast<ControlWord*>(reading.begin());
    std::copy(scratch.words, scratch.words + word_count, words);
    arena.used = static_cast<std::size_t>(reinterpret_cast<char*>(words + word_count) - arena.bytes);
    return reading;
}
