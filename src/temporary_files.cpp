#include "temporary_files.hpp"

#include <atomic>
#include <cerrno>

namespace {

// A run has one temporary file; the slots only let tests keep a few at
// once. A signal handler may only read lock-free atomics, so the slots are.
constexpr int MAX_TEMPORARIES = 8;
std::atomic<const char*> listed[MAX_TEMPORARIES];
static_assert(std::atomic<const char*>::is_always_lock_free, "a signal handler reads the list");

void remove_listed_files() {
    for (const std::atomic<const char*>& slot : listed) {
        if (const char* path = slot.load()) {
            remove_file_while_ending(path);
        }
    }
}

}  // namespace

// The signals are held from before the file is made until it is on the
// list: one in between would leave it.
Failure create_temporary(const char* path, bool owner_only, std::FILE** stream) {
    *stream = nullptr;
    hold_ending_signals();
    on_ending_signals(remove_listed_files);
    Failure made{FailureKind::other, EMFILE};
    for (std::atomic<const char*>& slot : listed) {
        if (slot.load() == nullptr) {
            made = create_new_file(path, owner_only, stream);
            if (made.done()) {
                slot.store(path);
            }
            break;
        }
    }
    release_ending_signals();
    return made;
}

Failure remove_temporary(const char* path) {
    const Failure removed = remove_file(path);
    release_temporary(path);
    return removed.kind == FailureKind::gone ? Failure{} : removed;
}

// No signal needs holding here: one that comes before the slot is cleared
// only removes a file that is gone already, or about to go.
void release_temporary(const char* path) {
    for (std::atomic<const char*>& slot : listed) {
        if (slot.load() == path) {
            slot.store(nullptr);
        }
    }
}
