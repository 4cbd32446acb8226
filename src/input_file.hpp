#pragma once

#include <cstdio>

#include "file_plan.hpp"
#include "platform.hpp"

// masth.ind, opened by the rule that masth.sor is written by: followed
// step by step to its file, with every link and folder on the way
// trusted (see file_plan.hpp), and opened where it was looked at.

enum class InputFailure {
    none,
    missing,  // nothing readable is there, or it cannot be opened: `error` says why where the system said
    refused,  // a link or folder on the way may have been planted by another user
};

struct InputFile {
    std::FILE* stream = nullptr;
    FileFacts facts;  // what was opened
    InputFailure failure = InputFailure::none;
    Failure error{};                            // with InputFailure::missing, where the system gave a reason
    FileType refused_type = FileType::missing;  // with InputFailure::refused: what the untrusted step is
    bool refused_at_the_name = false;           // with InputFailure::refused: the name itself, not a step beyond
};

// Opens `path` for reading into `input`, as the plan says. Returns false,
// with `failure` saying why, when it cannot be read.
bool open_input(const char* path, InputFile& input);
