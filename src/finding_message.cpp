/*
 * Each overload ends in the string_view one, whose bounds check guards the fixed buffer.
 */
#include "finding_message.hpp"

#include <cstring>

Message& Message::operator<<(std::string_view piece) {
    if (piece.size() > ROOM - size) {
        // The piece is dropped whole, and the flag stays until clear(), so fits() fails even if
        // shorter pieces still go in later.
        overflowed = true;
        return *this;
    }
    std::memcpy(text + size, piece.data(), piece.size());
    size += piece.size();
    return *this;
}

Message& Message::operator<<(char piece) { return *this << std::string_view(&piece, 1); }

Message& Message::operator<<(long number) {
    char digits[24];
    std::size_t at = sizeof digits;
    // Negating as unsigned keeps the most negative long from overflowing.
    unsigned long rest = number < 0 ? 0ul - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
    do {
        digits[--at] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (number < 0) {
        digits[--at] = '-';
    }
    return *this << std::string_view(digits + at, sizeof digits - at);
}

Message& Message::operator<<(const Quote& quote) {
    std::size_t kept = quote.text.size();
    if (kept > quote.most) {
        // Needs `most` to be at least 3: at 40, a longer text keeps 37 bytes before the dots.
        kept = quote.most - 3;
        // text[kept] is the first byte cut: while it continues a character, the cut moves back to
        // that character's start.
        while (kept > 0 && (static_cast<unsigned char>(quote.text[kept]) & 0xc0) == 0x80) {
            --kept;
        }
    }
    std::string_view shown = quote.text;
    shown.remove_suffix(quote.text.size() - kept);
    return *this << '"' << shown << (kept < quote.text.size() ? "...\"" : "\"");
}

Message& Message::operator<<(const OtherHeading& other) {
    return other.heading.empty() ? *this << "an empty heading" : *this << Quote{other.heading, other.most};
}

void put_counted(Message& message, std::size_t count, const char* one, const char* many) {
    message << static_cast<long>(count) << ' ' << (count == 1 ? one : many);
}
