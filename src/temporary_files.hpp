#pragma once

#include <cstdio>

#include "platform.hpp"

// The temporary files of a run, kept in one list above the systems' own
// files: from the moment one is made until it is removed or takes its
// place, a signal that ends the run removes it first, on every system.

// Creates the new file `path` (which the caller keeps until it releases
// the file), as create_new_file does with `owner_only`, and puts it on the
// list. On failure `*stream` is nullptr and nothing was made.
Failure create_temporary(const char* path, bool owner_only, std::FILE** stream);

// Removes the temporary file `path` from the disk and from the list. A file
// that is gone already counts as removed.
Failure remove_temporary(const char* path);

// Takes `path` off the list without touching it: it has taken another's
// place.
void release_temporary(const char* path);
