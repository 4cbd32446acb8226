// The rules of what a run does with masth.sor and masth.ind, row by row,
// over made-up facts: each rule and each attack that was tried on them is
// a row of its own, so that a change to any one rule fails a row, and no
// row needs root, a mount or another user.

#include "file_plan.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

// Checks decide_output and decide_input, which turn facts about a path into a plan, against two
// tables of rows. Small builders make folders, files and expected plans; a row joins them into the
// steps of a walk along the path and adds who runs the program and what went wrong. For each table
// one parameterised test copies a row into PathFacts, calls the decision once and compares the
// plan with the row. The constants must stay above the tables: namespace-scope objects are
// initialised from top to bottom, and the rows copy them while they are being built.
constexpr unsigned long ROOT = 0;
constexpr unsigned long ALICE = 1000;  // the runner, unless a row says otherwise
constexpr unsigned long BOB = 1001;    // another user
// A third user, for a file that belongs neither to the runner nor to the folder's owner, as with
// CAROL's link in BOB's folder when root runs.
constexpr unsigned long CAROL = 1002;

// A folder as POSIX tells of it: its owner and its mode (0777, 01777, ...).
FolderFacts folder(unsigned long owner, unsigned mode) {
    FolderFacts facts;
    facts.owner_known = true;
    facts.owner = owner;
    facts.writers_known = true;
    // 022 holds the write bits of the group and of all others, so either one makes the folder
    // shared: 0775 & 022 is 020 and counts, while 0755 & 022 is 0 and does not.
    facts.others_may_write = (mode & 022U) != 0;
    // In a sticky folder only a name's owner, the folder's owner or root may remove or rename that
    // name, so this bit decides whether a plain user can replace what another user put there.
    facts.sticky = (mode & 01000U) != 0;
    return facts;
}

// A folder as Windows tells of it: nothing of who may write it.
const FolderFacts UNTOLD_FOLDER{};

// A folder whose system tells that others may write it, but not who owns
// it or the names in it.
FolderFacts shared_of_an_untold_owner() {
    // The owner is left unknown, so no file in such a folder can be shown to belong to the
    // folder's owner.
    FolderFacts facts;
    facts.writers_known = true;
    facts.others_may_write = true;
    return facts;
}

// Each made-up file has a number of its own, so that none is another.
FileFacts file(FileType type, unsigned long owner, unsigned long links = 1) {
    // The counter lives as long as the program and is raised before use, so the first file made
    // gets 101. The device is the same for all, which leaves the number alone to tell files apart.
    // Numbers follow the order in which the rows are built, so no row should count on a particular
    // one.
    static unsigned long long next_number = 100;
    FileFacts facts;
    facts.type = type;
    facts.links = links;
    facts.owner_known = true;
    facts.owner = owner;
    facts.device = 1;
    facts.number = ++next_number;
    return facts;
}

// Takes a file of owner 0 and then withdraws the knowledge. The number 0 stays in the facts and
// equals ROOT, so a rule that read the owner without asking owner_known would take the file for
// root's.
FileFacts untold_owner(FileType type, unsigned long links = 1) {
    FileFacts facts = file(type, 0, links);
    facts.owner_known = false;
    return facts;
}

// A regular file that is itself the root of a mount. The rows that use it expect writing in place
// or a refusal, not a replacement, because a mount point cannot be renamed over.
FileFacts mounted_over(unsigned long owner) {
    FileFacts facts = file(FileType::regular, owner);
    facts.mount_root = true;
    return facts;
}

// Untouched default facts stand for a name with no file behind it: as the first step there is no
// masth.sor or masth.ind yet, as a later step a link leads to nothing.
const FileFacts NOTHING{};

// With no write bit for group or others, the folder is private: whatever lies in it, even another
// user's file, counts as the choice of those who may write there.
const FolderFacts ALICES_OWN = folder(ALICE, 0700);
const FolderFacts BOBS_OWN = folder(BOB, 0755);
const FolderFacts ROOTS_OWN = folder(ROOT, 0755);
// Anyone may add, rename or remove names here, since the sticky bit is not set. So even a plain
// user can replace another user's link in it, where STICKY would stop that user.
const FolderFacts OPEN_TO_ALL = folder(ROOT, 0777);
// Only the group bit differs from a private folder, yet 0775 & 022 is not 0, so the rows expect it
// to be treated as shared.
const FolderFacts GROUP_WRITABLE = folder(ALICE, 0775);
const FolderFacts STICKY = folder(ROOT, 01777);

// The expected plan, by its parts that the row checks.
struct Expected {
    // This is the one part without a default, so each expected plan has to name its action. The
    // order of the members matters, as the constants and builders below fill them by position.
    OutputAction action;
    OutputRefusal refusal = OutputRefusal::none;
    // An index into the row's steps, counted from 0 for the name itself. For a link, a folder and
    // a device in turn, writing the device is step 2. A plan that replaces keeps 0 even when the
    // planted hop comes later, because the first link is what gets replaced.
    int target_step = 0;
    bool carry_settings = false;
    bool copy_if_rename_refused = false;
    bool wait_for_reader = false;
    bool cut_at_end = false;
    // In the expected plans here this goes together with cut_at_end: both are true where a regular
    // file is written or made directly, and both are false for pipes, devices, sockets,
    // replacements and refusals.
    bool hold_signals = false;
    int error = 0;                              // with OutputRefusal::system
    FileType foreign_type = FileType::missing;  // with OutputRefusal::foreign
    bool foreign_has_other_names = false;
};

// The two trues are carry_settings and copy_if_rename_refused: the old file's settings go to the
// new one, and a copy may step in if the rename is refused.
const Expected KEEPING_SETTINGS{OutputAction::replace, OutputRefusal::none, 0, true, true};
// All later parts stay at their defaults. That is a demand too: a plan that carried settings or
// allowed a copy after a refused rename would fail the row, and this is what parts it from the two
// plans around it.
const Expected WITH_DEFAULTS{OutputAction::replace_with_defaults};
// The settings are not carried, since there is no old file to take them from, but the copy after a
// refused rename is allowed, unlike in WITH_DEFAULTS.
const Expected NEW_WITH_DEFAULTS{OutputAction::replace_with_defaults, OutputRefusal::none, 0, false, true};
// No temporary file is involved, so the carry and copy parts stay false, while cut_at_end and
// hold_signals are true as for writing in place.
const Expected MADE_DIRECTLY{OutputAction::create_directly, OutputRefusal::none, 0, false, false, false, true, true};

// For a regular file written where it stands; step says which hop of the path that is, 0 for
// masth.sor itself and more when a link was followed.
Expected in_place(int step) {
    return Expected{OutputAction::write_in_place, OutputRefusal::none, step, false, false, false, true, true};
}
// For pipes, devices and sockets, which are not cut at the end and do not hold signals. Of these
// only a pipe is expected to wait, since opening one for writing blocks until a reader has it
// open.
Expected in_place_uncut(int step, bool wait) {
    return Expected{OutputAction::write_in_place, OutputRefusal::none, step, false, false, wait, false, false};
}
// Differs from in_place only in the action: the link is kept and the absent file is made at the
// given step, the last one of the walk.
Expected target_made(int step) {
    return Expected{OutputAction::create_target, OutputRefusal::none, step, false, false, false, true, true};
}
Expected refused(OutputRefusal why) { return Expected{OutputAction::refuse, why}; }
// A refusal that passes on a system error. The number is compared in the test, so a row shows
// which reason the user gets to see.
Expected failed(int error) {
    Expected expected = refused(OutputRefusal::system);
    expected.error = error;
    return expected;
}
// A refusal over something of another user's that the runner may not replace. other_names is true
// when the file has more than one hard link, as in the rows with 2 links.
Expected foreign(FileType type, bool other_names = false) {
    Expected expected = refused(OutputRefusal::foreign);
    expected.foreign_type = type;
    expected.foreign_has_other_names = other_names;
    return expected;
}

// One case for decide_output. The defaults describe the plain run: a known user ALICE, a walk that
// reached its end, nothing held open and nothing refused. The methods below each change one of
// these circumstances and return the row, so that a row in the table names only what is unusual
// about it.
struct OutputRow {
    // Serves as the description printed on a failure and, through test_name_from, as the name of
    // the test, so it must differ from the other rows' names.
    std::string name;
    std::vector<PathStep> steps;
    Expected expected;
    unsigned long runner = ALICE;
    WalkEnd end = WalkEnd::complete;
    Failure walk_failure{};
    bool is_input = false;
    bool in_use = false;
    // A default Failure means that a temporary file can be made; anything else is the reason why
    // not.
    Failure temporary_refused{};
    bool settings_refused = false;
    bool runner_known = true;

    // Returns a reference to the row it was called on, which in the table is the temporary from
    // row(). The list copies it before the full expression ends, so the chain is sound there, but
    // a reference kept from it would dangle.
    OutputRow& run_by(unsigned long user) {
        runner = user;
        return *this;
    }
    // Only the flag changes; runner still holds ALICE's number. A decision that used the number
    // without asking the flag would therefore judge as ALICE, and rows with an untold user would
    // show it.
    OutputRow& run_by_an_untold_user() {
        runner_known = false;
        return *this;
    }
    // The reason may be left out, as for WalkEnd::too_long. The row for too many links still
    // expects ELOOP, so that number has to come from decide_output and not from the facts.
    OutputRow& walk_ends(WalkEnd how, Failure why = Failure{}) {
        end = how;
        walk_failure = why;
        return *this;
    }
    // States the result of the comparison with masth.ind outright. The test hands the flag on, so
    // the device and number of the files in the row need not match anything.
    OutputRow& leading_to_the_input() {
        is_input = true;
        return *this;
    }
    OutputRow& held_open() {
        in_use = true;
        return *this;
    }
    // The default reason serves rows whose plan does not report it, such as writing in place or a
    // refusal as in use. Rows that expect the error number back pass DENIED explicitly.
    OutputRow& no_temporary_file(Failure why = Failure{FailureKind::no_permission, EACCES}) {
        temporary_refused = why;
        return *this;
    }
    OutputRow& settings_cannot_be_carried() {
        settings_refused = true;
        return *this;
    }
};

// Starts from a default OutputRow and sets the three parts each case has to give. The action is
// not initialised until expected is assigned, so that assignment must not be dropped.
OutputRow row(std::string name, std::vector<PathStep> steps, Expected expected) {
    OutputRow made;
    made.name = std::move(name);
    made.steps = std::move(steps);
    made.expected = expected;
    return made;
}

// The name itself is refused, not the right to write, and with no masth.sor there yet the row
// expects it to be made directly. DENIED, on a planted hard link, instead ends in a refusal with
// EACCES.
const Failure NO_SUCH_NAME{FailureKind::name_refused, EINVAL};
const Failure DENIED{FailureKind::no_permission, EACCES};

// Each pair in a row is a folder and what the name in it is; the first is masth.sor, the later
// ones are what its link leads through. Who made each hop counts, not only the last file: with
// root's link in a private folder, then BOB's link in OPEN_TO_ALL, then root's own file, the
// second pair alone turns in_place(2) into WITH_DEFAULTS. A planted hop also outweighs a failed
// walk behind it, where a trusted link would give EACCES. The last row has no steps, so the
// failure alone decides.
const std::vector<OutputRow> OUTPUT_ROWS = {
    // masth.sor as a file of its own.
    row("no masth.sor: a new file with the user's defaults takes its place", {{ALICES_OWN, NOTHING}},
        NEW_WITH_DEFAULTS),
    row("no masth.sor and no temporary name: masth.sor is made directly", {{ALICES_OWN, NOTHING}}, MADE_DIRECTLY)
        .no_temporary_file(NO_SUCH_NAME),
    row("a folder is refused", {{ALICES_OWN, file(FileType::folder, ALICE)}}, refused(OutputRefusal::folder)),
    row("a hard link to masth.ind is refused", {{ALICES_OWN, file(FileType::regular, ALICE, 2)}},
        refused(OutputRefusal::is_input))
        .leading_to_the_input(),
    row("the user's own file is replaced, keeping its settings", {{ALICES_OWN, file(FileType::regular, ALICE)}},
        KEEPING_SETTINGS),
    row("a file with no names left is replaced", {{ALICES_OWN, file(FileType::regular, ALICE, 0)}}, KEEPING_SETTINGS),
    row("a file whose settings cannot be carried over is written in place",
        {{ALICES_OWN, file(FileType::regular, ALICE)}}, in_place(0))
        .settings_cannot_be_carried(),
    row("a folder that takes no temporary file has masth.sor written in place",
        {{ALICES_OWN, file(FileType::regular, ALICE)}}, in_place(0))
        .no_temporary_file(),
    row("a file mounted over masth.sor is written in place", {{ALICES_OWN, mounted_over(BOB)}}, in_place(0)),
    row("a file mounted over masth.sor that another program holds open is refused as in use",
        {{ALICES_OWN, mounted_over(BOB)}}, refused(OutputRefusal::in_use))
        .held_open(),
    row("a hard link in a private folder is written in place", {{ALICES_OWN, file(FileType::regular, ALICE, 2)}},
        in_place(0)),
    row("a hard link in a group-writable folder counts as shared: replaced with defaults",
        {{GROUP_WRITABLE, file(FileType::regular, ALICE, 2)}}, WITH_DEFAULTS),
    row("a hard link in a folder open to all is replaced with defaults",
        {{OPEN_TO_ALL, file(FileType::regular, ROOT, 2)}}, WITH_DEFAULTS)
        .run_by(ROOT),
    row("another user's hard link in a sticky folder stops a plain user", {{STICKY, file(FileType::regular, BOB, 2)}},
        foreign(FileType::regular, true)),
    row("root replaces another user's hard link in a sticky folder", {{STICKY, file(FileType::regular, BOB, 2)}},
        WITH_DEFAULTS)
        .run_by(ROOT),
    row("the user's own hard link in a sticky folder is replaced with defaults",
        {{STICKY, file(FileType::regular, ALICE, 2)}}, WITH_DEFAULTS),
    row("a planted hard link where no temporary file can be made is refused with the reason",
        {{OPEN_TO_ALL, file(FileType::regular, ALICE, 2)}}, failed(EACCES))
        .no_temporary_file(DENIED),
    row("another user's file in a folder open to all lends nothing: replaced with defaults",
        {{OPEN_TO_ALL, file(FileType::regular, BOB)}}, WITH_DEFAULTS)
        .run_by(ROOT),
    row("another user's file in a group-writable folder lends nothing",
        {{GROUP_WRITABLE, file(FileType::regular, BOB)}}, WITH_DEFAULTS),
    row("the folder owner's file in a folder open to all keeps its settings",
        {{folder(BOB, 0777), file(FileType::regular, BOB)}}, KEEPING_SETTINGS),
    row("another user's file in a sticky folder stops a plain user", {{STICKY, file(FileType::regular, BOB)}},
        foreign(FileType::regular)),
    row("another user's file in the user's private folder is the user's choice: it keeps its settings",
        {{ALICES_OWN, file(FileType::regular, BOB)}}, KEEPING_SETTINGS),
    row("root in a user's private folder keeps that user's file and its settings",
        {{BOBS_OWN, file(FileType::regular, BOB)}}, KEEPING_SETTINGS)
        .run_by(ROOT),
    row("the user's named pipe is written as it is, waiting for a reader", {{ALICES_OWN, file(FileType::pipe, ALICE)}},
        in_place_uncut(0, true)),
    row("the user's own named pipe in a folder open to all is written as it is",
        {{OPEN_TO_ALL, file(FileType::pipe, ALICE)}}, in_place_uncut(0, true)),
    row("a named pipe planted in a folder open to all is replaced unopened", {{OPEN_TO_ALL, file(FileType::pipe, BOB)}},
        WITH_DEFAULTS)
        .run_by(ROOT),
    row("a device planted in a sticky folder stops a plain user", {{STICKY, file(FileType::device, BOB)}},
        foreign(FileType::device)),
    row("a socket planted in a group-writable folder is replaced", {{GROUP_WRITABLE, file(FileType::socket, BOB)}},
        WITH_DEFAULTS),
    row("a device in a private folder is written as it is", {{ROOTS_OWN, file(FileType::device, ROOT)}},
        in_place_uncut(0, false)),
    row("a device another program holds open is refused as in use", {{ALICES_OWN, file(FileType::device, ALICE)}},
        refused(OutputRefusal::in_use))
        .held_open(),
    row("the user's own socket is opened as it is, never replaced", {{ALICES_OWN, file(FileType::socket, ALICE)}},
        in_place_uncut(0, false)),
    // What Windows tells: no owners, no folder's writers.
    row("a file of an untold owner keeps its settings", {{UNTOLD_FOLDER, untold_owner(FileType::regular)}},
        KEEPING_SETTINGS)
        .run_by_an_untold_user(),
    row("a hard link in a folder of untold writers is replaced with defaults",
        {{UNTOLD_FOLDER, untold_owner(FileType::regular, 2)}}, WITH_DEFAULTS)
        .run_by_an_untold_user(),
    row("a named pipe of an untold owner is replaced", {{UNTOLD_FOLDER, untold_owner(FileType::pipe)}}, WITH_DEFAULTS)
        .run_by_an_untold_user(),
    row("a file of an untold owner whose settings cannot be carried over is replaced with defaults, never written",
        {{UNTOLD_FOLDER, untold_owner(FileType::regular)}}, WITH_DEFAULTS)
        .run_by_an_untold_user()
        .settings_cannot_be_carried(),
    row("a file of an untold owner where no temporary file can be made is refused with the reason",
        {{UNTOLD_FOLDER, untold_owner(FileType::regular)}}, failed(EACCES))
        .run_by_an_untold_user()
        .no_temporary_file(DENIED),
    row("a file of an untold owner in a folder others may write keeps its settings",
        {{shared_of_an_untold_owner(), untold_owner(FileType::regular)}}, KEEPING_SETTINGS),
    // Where the system tells some facts and not others, what it does not
    // tell trusts nothing.
    row("root's file in a shared folder of an untold owner is not the folder owner's: replaced with defaults",
        {{shared_of_an_untold_owner(), file(FileType::regular, ROOT)}}, WITH_DEFAULTS),
    row("an untold user does not take the folder owner's pipe in a folder open to all for its own",
        {{folder(BOB, 0777), file(FileType::pipe, BOB)}}, WITH_DEFAULTS)
        .run_by_an_untold_user(),
    row("an untold user is stopped by another user's hard link in a sticky folder",
        {{STICKY, file(FileType::regular, BOB, 2)}}, foreign(FileType::regular, true))
        .run_by_an_untold_user(),
    row("a file another program holds open is replaced, its settings read by the path",
        {{UNTOLD_FOLDER, untold_owner(FileType::regular)}}, KEEPING_SETTINGS)
        .run_by_an_untold_user()
        .held_open(),
    row("a file held open where no temporary file can be made is refused as in use",
        {{UNTOLD_FOLDER, untold_owner(FileType::regular)}}, refused(OutputRefusal::in_use))
        .run_by_an_untold_user()
        .held_open()
        .no_temporary_file(),
    row("a file held open whose settings cannot be carried over is refused as in use",
        {{UNTOLD_FOLDER, untold_owner(FileType::regular)}}, refused(OutputRefusal::in_use))
        .run_by_an_untold_user()
        .held_open()
        .settings_cannot_be_carried(),
    row("a hard link another program holds open is refused as in use",
        {{ALICES_OWN, file(FileType::regular, ALICE, 2)}}, refused(OutputRefusal::in_use))
        .held_open(),

    // masth.sor a symbolic link.
    row("the user's own link is followed to its file, written in place",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {ALICES_OWN, file(FileType::regular, ALICE)}},
        in_place(1)),
    row("the folder owner's link in a folder open to all is followed",
        {{folder(BOB, 0777), file(FileType::symbolic_link, BOB)}, {folder(BOB, 0777), file(FileType::regular, BOB)}},
        in_place(1))
        .run_by(ROOT),
    row("a link in a private folder is followed, whoever it belongs to",
        {{BOBS_OWN, file(FileType::symbolic_link, CAROL)}, {BOBS_OWN, file(FileType::regular, CAROL)}}, in_place(1))
        .run_by(ROOT),
    row("another user's link in a folder open to all is replaced, never followed",
        {{OPEN_TO_ALL, file(FileType::symbolic_link, BOB)}, {ROOTS_OWN, file(FileType::regular, ROOT)}}, WITH_DEFAULTS)
        .run_by(ROOT),
    row("a plain user replaces another user's link in a folder open to all",
        {{OPEN_TO_ALL, file(FileType::symbolic_link, BOB)}, {ALICES_OWN, file(FileType::regular, ALICE)}},
        WITH_DEFAULTS),
    row("a group-writable folder counts as shared for links",
        {{GROUP_WRITABLE, file(FileType::symbolic_link, BOB)}, {ROOTS_OWN, file(FileType::regular, ROOT)}},
        WITH_DEFAULTS)
        .run_by(ROOT),
    row("another user's link in a sticky folder stops a plain user",
        {{STICKY, file(FileType::symbolic_link, BOB)}, {ALICES_OWN, file(FileType::regular, ALICE)}},
        foreign(FileType::symbolic_link)),
    row("a sticky folder's owner may replace another user's link",
        {{folder(ALICE, 01777), file(FileType::symbolic_link, BOB)}, {ALICES_OWN, file(FileType::regular, ALICE)}},
        WITH_DEFAULTS),
    row("root replaces another user's link in a sticky folder",
        {{STICKY, file(FileType::symbolic_link, BOB)}, {ROOTS_OWN, file(FileType::regular, ROOT)}}, WITH_DEFAULTS)
        .run_by(ROOT),
    row("root replaces a link in a sticky folder that neither it nor the link's owner owns",
        {{folder(BOB, 01777), file(FileType::symbolic_link, CAROL)}, {ROOTS_OWN, file(FileType::regular, ROOT)}},
        WITH_DEFAULTS)
        .run_by(ROOT),
    row("a planted second hop has the user's own link replaced",
        {{ROOTS_OWN, file(FileType::symbolic_link, ROOT)},
         {OPEN_TO_ALL, file(FileType::symbolic_link, BOB)},
         {folder(ROOT, 0700), file(FileType::regular, ROOT)}},
        WITH_DEFAULTS)
        .run_by(ROOT),
    row("a folder on the way planted in a shared folder has the link replaced",
        {{ROOTS_OWN, file(FileType::symbolic_link, ROOT)},
         {OPEN_TO_ALL, file(FileType::folder, BOB)},
         {BOBS_OWN, file(FileType::symbolic_link, BOB)},
         {folder(ROOT, 0700), file(FileType::regular, ROOT)}},
        WITH_DEFAULTS)
        .run_by(ROOT),
    row("a folder on the way of the shared folder's owner is passed",
        {{ROOTS_OWN, file(FileType::symbolic_link, ROOT)},
         {STICKY, file(FileType::folder, ROOT)},
         {ROOTS_OWN, file(FileType::regular, ROOT)}},
        in_place(2))
        .run_by(ROOT),
    row("the user's own link to a file not made yet has it made where the link leads",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {ALICES_OWN, NOTHING}}, target_made(1)),
    row("the user's own link to a file not made yet in a sticky folder has it made there, new",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)},
         {ROOTS_OWN, file(FileType::folder, ROOT)},
         {STICKY, NOTHING}},
        target_made(2)),
    row("a link to nothing through a planted hop is replaced, and nothing made",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)},
         {OPEN_TO_ALL, file(FileType::symbolic_link, BOB)},
         {ALICES_OWN, NOTHING}},
        WITH_DEFAULTS),
    row("a link to a hard link in a shared folder has the link replaced",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {OPEN_TO_ALL, file(FileType::regular, ALICE, 2)}},
        WITH_DEFAULTS),
    row("a link to a hard link in a private folder writes it in place",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {ALICES_OWN, file(FileType::regular, ALICE, 2)}},
        in_place(1)),
    row("a link to another user's file in a shared folder has the link replaced",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {OPEN_TO_ALL, file(FileType::regular, BOB)}},
        WITH_DEFAULTS),
    row("a link to a named pipe planted in a shared folder has the link replaced",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {STICKY, file(FileType::pipe, BOB)}}, WITH_DEFAULTS),
    row("the user's own link to a device writes it, uncut",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)},
         {ROOTS_OWN, file(FileType::folder, ROOT)},
         {ROOTS_OWN, file(FileType::device, ROOT)}},
        in_place_uncut(2, false)),
    row("the user's own link to a named pipe waits for its reader",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {ALICES_OWN, file(FileType::pipe, ALICE)}},
        in_place_uncut(1, true)),
    row("a link to masth.ind is refused",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {ALICES_OWN, file(FileType::regular, ALICE)}},
        refused(OutputRefusal::is_input))
        .leading_to_the_input(),
    row("a link to a folder is refused",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {ALICES_OWN, file(FileType::folder, ALICE)}},
        refused(OutputRefusal::folder)),
    row("a link whose file another program holds open is refused as in use",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {ALICES_OWN, file(FileType::regular, ALICE)}},
        refused(OutputRefusal::in_use))
        .held_open(),
    row("too many links are refused", {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}}, failed(ELOOP))
        .walk_ends(WalkEnd::too_long),
    row("a link whose way cannot be looked at is refused with the reason",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {ALICES_OWN, file(FileType::folder, ALICE)}},
        failed(EACCES))
        .walk_ends(WalkEnd::failed, DENIED),
    row("a planted hop that cannot be looked past still has the link replaced",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {OPEN_TO_ALL, file(FileType::symbolic_link, BOB)}},
        WITH_DEFAULTS)
        .walk_ends(WalkEnd::failed, DENIED),
    row("a link that changed while it was read is looked at again",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}}, failed(EAGAIN))
        .walk_ends(WalkEnd::failed, Failure{FailureKind::changed, EAGAIN}),
    row("a link the system does not say the target of is replaced",
        {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}}, WITH_DEFAULTS)
        .walk_ends(WalkEnd::failed, Failure{FailureKind::not_told, 0}),
    row("a link of an untold owner is replaced, never followed",
        {{UNTOLD_FOLDER, untold_owner(FileType::symbolic_link)}}, WITH_DEFAULTS)
        .run_by_an_untold_user()
        .walk_ends(WalkEnd::failed, Failure{FailureKind::not_told, 0}),
    row("a link of an untold owner is replaced even where it leads to a private folder",
        {{UNTOLD_FOLDER, untold_owner(FileType::symbolic_link)}, {ALICES_OWN, file(FileType::regular, ALICE)}},
        WITH_DEFAULTS)
        .run_by_an_untold_user(),
    row("a link the sticky folder's owner made, to replace for a planted hop, stops another plain user",
        {{STICKY, file(FileType::symbolic_link, ROOT)}, {OPEN_TO_ALL, file(FileType::symbolic_link, BOB)}},
        foreign(FileType::symbolic_link)),
    row("a folder that cannot be looked at is refused with the reason", {}, failed(EACCES))
        .walk_ends(WalkEnd::failed, DENIED),
};

// The fixture holds no state; it only ties the parameter type to the tests, so each row is judged
// on its own.
class DecideOutputRow : public testing::TestWithParam<OutputRow> {};

TEST_P(DecideOutputRow, GivesThePlan) {
    const OutputRow& r = GetParam();
    PathFacts path;
    for (const PathStep& step : r.steps) {
        // count must start at 0, as nothing here sets it, and the array must have room for the
        // longest row, which has four steps. No bound is checked in this loop.
        path.steps[path.count++] = step;
    }
    path.end = r.end;
    // Set for each row, also when the walk was complete; it is then the row's default Failure.
    path.failure = r.walk_failure;
    OutputFacts facts;
    facts.runner = User{r.runner_known, r.runner};
    // The facts hold only a pointer, so path has to be complete before the call and outlive it;
    // both are locals of this test body.
    facts.path = &path;
    facts.is_input = r.is_input;
    facts.in_use = r.in_use;
    facts.temporary_refused = r.temporary_refused;
    facts.settings_refused = r.settings_refused;

    const OutputPlan plan = decide_output(facts);
    const Expected& e = r.expected;
    // These parts are compared for each row, refusals included, so a flag set by mistake on a
    // refused plan fails too. EXPECT goes on after a mismatch, so one run shows all the parts that
    // differ.
    EXPECT_EQ(plan.action, e.action);
    EXPECT_EQ(plan.refusal, e.refusal);
    EXPECT_EQ(plan.target_step, e.target_step);
    EXPECT_EQ(plan.carry_settings, e.carry_settings);
    EXPECT_EQ(plan.copy_if_rename_refused, e.copy_if_rename_refused);
    EXPECT_EQ(plan.wait_for_reader, e.wait_for_reader);
    EXPECT_EQ(plan.cut_at_end, e.cut_at_end);
    EXPECT_EQ(plan.hold_signals, e.hold_signals);
    // Only the number is compared, not the kind of failure, and only for this refusal: elsewhere a
    // row says nothing about the error.
    if (e.refusal == OutputRefusal::system) {
        EXPECT_EQ(plan.failure.error, e.error);
    }
    // The type and the other names explain this one refusal, so for other plans the row leaves
    // them open instead of demanding the defaults.
    if (e.refusal == OutputRefusal::foreign) {
        EXPECT_EQ(plan.foreign_type, e.foreign_type);
        EXPECT_EQ(plan.foreign_has_other_names, e.foreign_has_other_names);
    }
}

// GoogleTest finds this by the argument's type, so it must stay in the namespace of OutputRow.
// Without it a failure would print the row as raw bytes instead of its sentence.
void PrintTo(const OutputRow& r, std::ostream* out) { *out << r.name; }

// GoogleTest accepts only letters, digits and underscores in these names and no name twice, so the
// sentence goes through test_name_from. Two rows whose names come out the same would stop the test
// program.
INSTANTIATE_TEST_SUITE_P(Rules, DecideOutputRow, testing::ValuesIn(OUTPUT_ROWS),
                         [](const testing::TestParamInfo<OutputRow>& r) { return test_name_from(r.param.name); });

// One case for decide_input. It is filled by position and has no chained methods, so a row that
// changes a later member must spell out the ones before it: the rows run by ROOT give refused_step
// first, even when it is 0.
struct InputRow {
    std::string name;
    std::vector<PathStep> steps;
    InputAction action;
    // The index of the first step that may not be trusted; it has a meaning only when the action
    // is refuse.
    int refused_step = 0;
    unsigned long runner = ALICE;
    WalkEnd end = WalkEnd::complete;
};

// Reading is more lenient than writing about a file's owner, but not about links or hard links in
// shared folders. In the planted second hop, root's link in its own 0755 folder passes as step 0,
// and BOB's link in the 0775 folder is refused as step 1, although the file behind it is root's.
// Trust is judged before the end of the walk: too many links are missing when the link is ALICE's
// own, but refused at step 0 when BOB planted it.
const std::vector<InputRow> INPUT_ROWS = {
    {"masth.ind is read whoever wrote it", {{OPEN_TO_ALL, file(FileType::regular, BOB)}}, InputAction::read},
    {"a named pipe is read", {{ALICES_OWN, file(FileType::pipe, BOB)}}, InputAction::read},
    {"the user's own link is followed",
     {{OPEN_TO_ALL, file(FileType::symbolic_link, ALICE)}, {ALICES_OWN, file(FileType::regular, ALICE)}},
     InputAction::read},
    {"another user's link in a folder open to all is refused",
     {{OPEN_TO_ALL, file(FileType::symbolic_link, BOB)}, {folder(ROOT, 0700), file(FileType::regular, ROOT)}},
     InputAction::refuse,
     0,
     ROOT},
    {"another user's link in a sticky folder is refused",
     {{STICKY, file(FileType::symbolic_link, BOB)}, {folder(ROOT, 0700), file(FileType::regular, ROOT)}},
     InputAction::refuse,
     0,
     ROOT},
    {"a planted second hop is refused",
     {{ROOTS_OWN, file(FileType::symbolic_link, ROOT)},
      {GROUP_WRITABLE, file(FileType::symbolic_link, BOB)},
      {folder(ROOT, 0700), file(FileType::regular, ROOT)}},
     InputAction::refuse,
     1,
     ROOT},
    {"a folder on the way planted in a shared folder is refused",
     {{ROOTS_OWN, file(FileType::symbolic_link, ROOT)},
      {STICKY, file(FileType::folder, BOB)},
      {BOBS_OWN, file(FileType::regular, BOB)}},
     InputAction::refuse,
     1,
     ROOT},
    {"a hard link in a folder others may write is refused",
     {{GROUP_WRITABLE, file(FileType::regular, ALICE, 2)}},
     InputAction::refuse},
    {"a hard link in a private folder is read", {{ALICES_OWN, file(FileType::regular, ALICE, 2)}}, InputAction::read},
    // Only a regular file's other names may lend it another's content.
    {"a named pipe with other names in a shared folder is read",
     {{GROUP_WRITABLE, file(FileType::pipe, ALICE, 2)}},
     InputAction::read},
    {"the user's own link to a hard link in a shared folder is refused at the file",
     {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {OPEN_TO_ALL, file(FileType::regular, ROOT, 2)}},
     InputAction::refuse,
     1},
    {"no masth.ind is missing", {{ALICES_OWN, NOTHING}}, InputAction::missing},
    {"a folder is missing", {{ALICES_OWN, file(FileType::folder, ALICE)}}, InputAction::missing},
    {"a link to nothing is missing",
     {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}, {ALICES_OWN, NOTHING}},
     InputAction::missing},
    {"too many links are missing",
     {{ALICES_OWN, file(FileType::symbolic_link, ALICE)}},
     InputAction::missing,
     0,
     ALICE,
     WalkEnd::too_long},
    {"a planted link too long to follow is refused",
     {{OPEN_TO_ALL, file(FileType::symbolic_link, BOB)}},
     InputAction::refuse,
     0,
     ALICE,
     WalkEnd::too_long},
    {"a link of an untold owner is refused",
     {{UNTOLD_FOLDER, untold_owner(FileType::symbolic_link)}},
     InputAction::refuse,
     0,
     ALICE,
     WalkEnd::failed},
};

class DecideInputRow : public testing::TestWithParam<InputRow> {};

TEST_P(DecideInputRow, GivesThePlan) {
    const InputRow& r = GetParam();
    PathFacts path;
    for (const PathStep& step : r.steps) {
        path.steps[path.count++] = step;
    }
    path.end = r.end;
    // The user is known in each input row. path.failure is not set, even where the walk ends as
    // failed, so no input row depends on the reason for a failure.
    const InputPlan plan = decide_input(path, User{true, r.runner});
    EXPECT_EQ(plan.action, r.action);
    // For read and missing the step is not compared, which is why those rows may leave it at 0.
    if (r.action == InputAction::refuse) {
        EXPECT_EQ(plan.refused_step, r.refused_step);
    }
}

// The same hook as for OutputRow; each row type needs its own overload.
void PrintTo(const InputRow& r, std::ostream* out) { *out << r.name; }

// The suite name Rules is used twice without a clash, because GoogleTest joins it with the
// fixture's name. Row names need to be unique only within one table.
INSTANTIATE_TEST_SUITE_P(Rules, DecideInputRow, testing::ValuesIn(INPUT_ROWS),
                         [](const testing::TestParamInfo<InputRow>& r) { return test_name_from(r.param.name); });

}  // namespace
