#pragma once

#include <cstdio>

#include "file_plan.hpp"
#include "platform.hpp"

// masth.ind, opened by the rule that masth.sor is written by: followed
// step by step to its file, with every link and folder on the way
// trusted (see file_plan.hpp), and opened where it was looked at.

enum class InputFailure {
    none,
    missing,  // nothing readable is there, or it cannot be opened: `error` says why (FailureKind::gone: nothing there)
    refused,  // a link or folder on the way may have been planted by another user
};

// Where on masth.ind's way the step that was refused stands.
enum class RefusedStep { the_name, on_the_way, the_file };

struct InputFile {
    std::FILE* stream = nullptr;
    FileFacts facts;  // what was opened
    InputFailure failure = InputFailure::none;
    Failure error{};  // with InputFailure::missing, where the system gave a reason
    // With InputFailure::refused: what the step refused is, and where.
    FileType refused_type = FileType::missing;
    bool refused_has_other_names = false;
    RefusedStep refused_step = RefusedStep::the_name;
};

// Opens `path` for reading into `input`, as the plan says. Returns false,
// with `failure` saying why, when it cannot be read.
bool open_input(const char* path, InputFile& input);
