#pragma once

#include <cstddef>
#include <string_view>

// How the checker builds the message of a finding: piece by piece in a
// fixed buffer, quoting the headings it names, and shortened until it fits
// on one line of MAX_MESSAGE_LENGTH characters.

// The longest message a finding has.
constexpr std::size_t MAX_MESSAGE_LENGTH = 100;

// A heading is quoted whole up to QUOTE_WHOLE characters, and a longer one
// as its first QUOTE_WHOLE - 3 and "...".
constexpr std::size_t QUOTE_WHOLE = 40;

// A text to quote in a message: in double quotes, cut to at most `most`
// characters, never inside a UTF-8 character.
struct Quote {
    std::string_view text;
    std::size_t most;
};

// A heading another finding is about: quoted, or said to be empty.
struct OtherHeading {
    std::string_view heading;
    std::size_t most;
};

// A message, built piece by piece. Pieces past its room are dropped, and
// the message then counts as too long.
struct Message {
    static constexpr std::size_t ROOM = 4 * MAX_MESSAGE_LENGTH;
    char text[ROOM];
    std::size_t size;
    bool overflowed;

    std::string_view view() const { return std::string_view(text, size); }
    bool fits() const { return !overflowed && size <= MAX_MESSAGE_LENGTH; }
    void clear() {
        size = 0;
        overflowed = false;
    }
    Message& operator<<(std::string_view piece);
    Message& operator<<(char piece);
    Message& operator<<(long number);
    Message& operator<<(int number) { return *this << static_cast<long>(number); }
    Message& operator<<(const Quote& quote);
    Message& operator<<(const OtherHeading& other);
};

// How long the texts a message quotes may be, and whether it says why in
// brief: each message is tried at each length in turn until it fits.
struct QuoteLimits {
    std::size_t first;
    std::size_t second;
    bool brief;
};

constexpr QuoteLimits QUOTE_LIMITS[] = {{QUOTE_WHOLE, QUOTE_WHOLE, false},
                                        {QUOTE_WHOLE, 30, false},
                                        {QUOTE_WHOLE, 20, false},
                                        {QUOTE_WHOLE, 12, false},
                                        {30, 12, false},
                                        {20, 12, false},
                                        {12, 12, false},
                                        {12, 12, true}};

// Composes a message with compose(message, limits) at each of QUOTE_LIMITS
// in turn, until it fits in MAX_MESSAGE_LENGTH; leaves the last one tried
// in `message`.
template <typename Compose>
void fit_message(Message& message, Compose compose) {
    for (const QuoteLimits& limits : QUOTE_LIMITS) {
        message.clear();
        compose(message, limits);
        if (message.fits()) {
            return;
        }
    }
}

// `count` and `one` or `many` after it, as "1 record" or "3 records".
void put_counted(Message& message, std::size_t count, const char* one, const char* many);
