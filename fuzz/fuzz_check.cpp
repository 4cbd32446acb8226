// libFuzzer target: arbitrary bytes as an index file, through the checker
// and, beside it, the sorter's own reader and sort. Aborts when a property
// that holds for every input is broken.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "check_properties.hpp"
#include "index_check.hpp"

namespace {

void require(bool holds, const std::string& property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property.c_str());
        std::abort();
    }
}

// Every tag has a row of its own, found by its name.
void check_the_tags() {
    std::set<std::string_view> names;
    for (const TagRow& row : CHECK_TAGS) {
        require(names.insert(row.name).second, std::string("each tag's name is its own: ") + row.name);
        require(tag_named(row.name) == &row, std::string("a tag is found by its name: ") + row.name);
        require(&row_of(row.tag) == &row, std::string("a tag's row is found: ") + row.name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool tags_checked = (check_the_tags(), true);
    (void)tags_checked;
    const std::string problem = broken_check_property(std::string_view(reinterpret_cast<const char*>(data), size));
    require(problem.empty(), problem);
    return 0;
}
