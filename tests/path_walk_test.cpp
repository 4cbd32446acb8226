/*
 * Walks paths through small folder trees made on disk and compares what the walk recorded with
 * what is expected. The rows of a table each make their links in a fresh tree, and one
 * parameterized test runs them all; two further tests cover what a row can't hold, such as
 * permissions, absolute targets and open descriptors. A walk fills its facts and last name and
 * keeps a folder open, so the tests read the results first and call close_walk last.
 */
#include "path_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// A folder with a file, a sub-folder holding a file, and whatever links a
// row makes in it.
struct Tree {
    TemporaryFolder top;
    // The file and the sub-folder are made before the links, so a row's function may add entries
    // inside sub as well as beside it.
    explicit Tree(void (*links)(const fs::path&)) {
        write_file(top.path / "file", "f");
        fs::create_directory(top.path / "sub");
        write_file(top.path / "sub" / "inner", "i");
        links(top.path);
    }
    std::string at(const std::string& name) const { return (top.path / name).string(); }
};

struct Row {
    const char* name;
    // A plain function pointer, so a row's lambda can't capture anything; it learns the tree's
    // place from its argument alone.
    void (*links)(const fs::path& top);
    const char* walked;           // relative to the tree
    // Left empty in the too_long rows, where the test checks the number of steps and not their
    // types.
    std::vector<FileType> steps;  // what each step is
    WalkEnd end;
    const char* last_name;  // the last step's name, with WalkEnd::complete
    // Rows that don't end in WalkEnd::failed leave this out, and it isn't compared for them.
    int error = 0;          // with WalkEnd::failed
};

using T = FileType;

// The folders named in the walked path itself give no steps: a walk of sub/masth.sor begins with
// the link. Folders met in a link's target do give steps.
const std::vector<Row> ROWS = {
    {"a file is one step", [](const fs::path&) {}, "file", {T::regular}, WalkEnd::complete, "file"},
    {"nothing there is one step", [](const fs::path&) {}, "none", {T::missing}, WalkEnd::complete, "none"},
    {"a link is read and its target walked",
     [](const fs::path& top) { fs::create_symlink("file", top / "masth.sor"); },
     "masth.sor",
     {T::symbolic_link, T::regular},
     WalkEnd::complete,
     "file"},
    {"a chain of links is walked link by link",
     [](const fs::path& top) {
         fs::create_symlink("second", top / "masth.sor");
         fs::create_symlink("file", top / "second");
     },
     "masth.sor",
     {T::symbolic_link, T::symbolic_link, T::regular},
     WalkEnd::complete,
     "file"},
    {"a target in a sub-folder passes through the folder",
     [](const fs::path& top) { fs::create_symlink("sub/inner", top / "masth.sor"); },
     "masth.sor",
     {T::symbolic_link, T::folder, T::regular},
     WalkEnd::complete,
     "inner"},
    {"a target's folder that is a link is a step too",
     [](const fs::path& top) {
         fs::create_symlink("sub", top / "alias");
         // The target alias/inner gives four steps: masth.sor, the link alias, the folder sub it
         // leads to, then inner.
         fs::create_symlink("alias/inner", top / "masth.sor");
     },
     "masth.sor",
     {T::symbolic_link, T::symbolic_link, T::folder, T::regular},
     WalkEnd::complete,
     "inner"},
    {"a target above the link's folder goes through ..",
     [](const fs::path& top) { fs::create_symlink("../file", top / "sub" / "masth.sor"); },
     "sub/masth.sor",
     {T::symbolic_link, T::folder, T::regular},
     WalkEnd::complete,
     "file"},
    {"a target of dots and doubled separators",
     [](const fs::path& top) { fs::create_symlink("./sub//./inner", top / "masth.sor"); },
     "masth.sor",
     {T::symbolic_link, T::folder, T::regular},
     WalkEnd::complete,
     "inner"},
    {"a link to nothing ends at the missing name",
     [](const fs::path& top) { fs::create_symlink("not-yet", top / "masth.sor"); },
     "masth.sor",
     {T::symbolic_link, T::missing},
     WalkEnd::complete,
     "not-yet"},
    {"a link to a folder ends at the folder",
     [](const fs::path& top) { fs::create_symlink("sub/", top / "masth.sor"); },
     "masth.sor",
     {T::symbolic_link, T::folder},
     WalkEnd::complete,
     "sub"},
    {"a link to a file with a separator after it fails, as the system's would",
     [](const fs::path& top) { fs::create_symlink("file/", top / "masth.sor"); },
     "masth.sor",
     {T::symbolic_link, T::regular},
     WalkEnd::failed,
     "",
     ENOTDIR},
    {"a link to nothing with a separator after it names no file to make",
     [](const fs::path& top) { fs::create_symlink("not-yet/", top / "masth.sor"); },
     "masth.sor",
     {T::symbolic_link, T::missing},
     WalkEnd::failed,
     "",
     ENOENT},
    {"a separator after a link is kept for what the link leads to",
     [](const fs::path& top) {
         fs::create_symlink("file", top / "alias");
         // The separator stands after alias, which is itself a link, so the demand for a folder
         // has to outlive that link and fall on file. Losing it on the way would end the walk as
         // complete.
         fs::create_symlink("alias/", top / "masth.sor");
     },
     "masth.sor",
     {T::symbolic_link, T::symbolic_link, T::regular},
     WalkEnd::failed,
     "",
     ENOTDIR},
    {"a link to the folder it is in ends there",
     [](const fs::path& top) { fs::create_symlink(".", top / "masth.sor"); },
     "masth.sor",
     {T::symbolic_link, T::folder},
     WalkEnd::complete,
     "."},
    {"a link through a missing folder fails",
     [](const fs::path& top) { fs::create_symlink("nowhere/x", top / "masth.sor"); },
     "masth.sor",
     {T::symbolic_link, T::missing},
     WalkEnd::failed,
     "",
     ENOENT},
    {"a link through a file fails",
     [](const fs::path& top) { fs::create_symlink("file/x", top / "masth.sor"); },
     "masth.sor",
     {T::symbolic_link, T::regular},
     WalkEnd::failed,
     "",
     ENOTDIR},
    {"a link to itself is too long to walk",
     [](const fs::path& top) { fs::create_symlink("masth.sor", top / "masth.sor"); },
     "masth.sor",
     {},
     WalkEnd::too_long,
     ""},
    {"a chain of one link more than a walk follows is too long",
     [](const fs::path& top) {
         // Each link points at the one made before it, the first at file. With a MAX_LINKS of 3,
         // the walk would meet masth.sor, link3, link2 and link1: four links, one over the limit.
         std::string previous = "file";
         for (int link = 1; link <= MAX_LINKS; ++link) {
             const std::string name = "link" + std::to_string(link);
             fs::create_symlink(previous, top / name);
             previous = name;
         }
         fs::create_symlink(previous, top / "masth.sor");
     },
     "masth.sor",
     {},
     WalkEnd::too_long,
     ""},
};

class WalkRow : public testing::TestWithParam<Row> {};

TEST_P(WalkRow, StepsAsTheSystemWouldResolve) {
    const Row& r = GetParam();
    Tree tree(r.links);
    PathWalk walk;
    // The string from at() lives until the end of this statement, so the pointer is good for this
    // call only.
    walk_path(tree.at(r.walked).c_str(), walk);
    // The checks here are EXPECT, not ASSERT, so a row that differs still reaches close_walk.
    EXPECT_EQ(walk.facts.end, r.end);
    if (r.end != WalkEnd::too_long) {
        std::vector<FileType> types;
        for (int at = 0; at < walk.facts.count; ++at) {
            types.push_back(walk.facts.steps[at].object.type);
        }
        EXPECT_EQ(types, r.steps);
    } else {
        // The walk must have recorded more steps than MAX_LINKS before it gave up, so a limit
        // applied too early fails here too.
        EXPECT_GT(walk.facts.count, MAX_LINKS);
    }
    if (r.end == WalkEnd::complete) {
        EXPECT_STREQ(walk.name, r.last_name);
    }
    if (r.end == WalkEnd::failed) {
        EXPECT_EQ(walk.facts.failure.error, r.error);
    }
    close_walk(walk);
}

// GoogleTest finds this by argument-dependent lookup and shows the row's name; without it a
// failing row would be printed as raw bytes.
void PrintTo(const Row& r, std::ostream* out) { *out << r.name; }

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// row names must stay distinct after test_name_from.
INSTANTIATE_TEST_SUITE_P(Paths, WalkRow, testing::ValuesIn(ROWS),
                         [](const testing::TestParamInfo<Row>& r) { return test_name_from(r.param.name); });

// The descriptors this process has open.
std::size_t open_descriptors() {
    std::size_t count = 0;
    // The iterator's own descriptor is listed too. It adds the same to every count, so comparing
    // two counts still works.
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

// An absolute target starts from the root, and each folder on the way is a
// step, with what the system says of who may write the folder holding it.
// Only the last folder is held open on the way, and none once the walk is
// closed.
TEST(WalkPath, StartsAnAbsoluteTargetFromTheRoot) {
    Tree tree([](const fs::path&) {});
    // Set outright, whatever the umask, so that others may write sub but not the folder above it.
    fs::permissions(tree.top.path / "sub", fs::perms::all);
    fs::create_symlink(tree.top.path / "sub" / "inner", tree.top.path / "masth.sor");
    const std::size_t descriptors = open_descriptors();
    PathWalk walk;
    walk_path(tree.at("masth.sor").c_str(), walk);
    ASSERT_EQ(walk.facts.end, WalkEnd::complete);
    // The path's parts include the root, which is not a step. For /tmp/x the parts are /, tmp and
    // x, so folders is 2 and the walk has 1 + 2 + 2 = 5 steps: the link, tmp, x, sub and inner.
    const int folders = static_cast<int>(std::distance(tree.top.path.begin(), tree.top.path.end())) - 1;
    ASSERT_EQ(walk.facts.count, 1 + folders + 2);
    EXPECT_EQ(walk.facts.steps[walk.facts.count - 1].object.type, FileType::regular);
    // A step's folder is the one holding its object: for inner that is sub, open to all, and for
    // sub it is the top folder.
    EXPECT_TRUE(walk.facts.steps[walk.facts.count - 1].folder.others_may_write);
    EXPECT_FALSE(walk.facts.steps[walk.facts.count - 2].folder.others_may_write);
    EXPECT_STREQ(walk.name, "inner");
    // The last folder is held open: the name is looked up in it.
    FileFacts inner;
    EXPECT_TRUE(look_in(last_folder(walk), walk.name, inner).done());
    EXPECT_EQ(inner.type, FileType::regular);
    // The bound doesn't grow with the depth of the path, so a walk that kept every folder open
    // would break it on a deep one.
    EXPECT_LE(open_descriptors(), descriptors + 2);
    close_walk(walk);
    EXPECT_EQ(open_descriptors(), descriptors);
}

// What the system tells of a folder is what the trust rule reads: a folder
// its group may write is shared, and its sticky bit is told.
TEST(WalkPath, TellsAGroupWritableStickyFolderAsShared) {
    Tree tree([](const fs::path&) {});
    // Others get no permission at all here, so only the group's write bit can make
    // others_may_write true.
    fs::permissions(tree.top.path / "sub", fs::perms::owner_all | fs::perms::group_all | fs::perms::sticky_bit);
    PathWalk walk;
    walk_path(tree.at("sub/inner").c_str(), walk);
    ASSERT_EQ(walk.facts.end, WalkEnd::complete);
    // A reference into the walk's own facts, so it is read before the walk is closed.
    const FolderFacts& sub = walk.facts.steps[walk.facts.count - 1].folder;
    EXPECT_TRUE(sub.writers_known);
    EXPECT_TRUE(sub.others_may_write);
    EXPECT_TRUE(sub.sticky);
    close_walk(walk);
}

}  // namespace
