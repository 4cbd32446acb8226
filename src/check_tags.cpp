/*
 * Turns a tag's name into its row by a linear search of CHECK_TAGS.
 */
#include "check_tags.hpp"

#include <algorithm>
#include <iterator>

const TagRow* tag_named(std::string_view name) {
    // The whole name must match, case included: "digit" or "Digits" does not find "digits".
    const TagRow* const row = std::find_if(std::begin(CHECK_TAGS), std::end(CHECK_TAGS),
                                           [name](const TagRow& tag) { return name == tag.name; });
    return row != std::end(CHECK_TAGS) ? row : nullptr;
}
