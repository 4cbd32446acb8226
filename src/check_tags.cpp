#include "check_tags.hpp"

const TagRow* tag_named(std::string_view name) {
    for (const TagRow& row : CHECK_TAGS) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}
