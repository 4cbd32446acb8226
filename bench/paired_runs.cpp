// Times whole commands in turn, one run of each after the other, so that the
// machine's drift reaches all of them alike:
//
//   paired_runs RUNS -- FOLDER [NAME=VALUE...] PROGRAM [ARGUMENT...] -- ...
//
// Each command runs RUNS times (after 20 unmeasured warm-up rounds) in its
// FOLDER, with NAME=VALUE added to its environment, no input, and its
// standard output going to a new file FOLDER/out; masth.sor and out are
// removed before every run, so no command pays for replacing an old file.
// Prints, for each command in order, the median wall time in milliseconds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string folder;
    std::vector<std::string> environment;
    std::vector<std::string> words;
    std::vector<double> milliseconds;
};

double run_once(const Command& command) {
    const std::string output = command.folder + "/out";
    std::remove((command.folder + "/masth.sor").c_str());
    std::remove(output.c_str());

    std::vector<char*> arguments;
    for (const std::string& word : command.words) {
        arguments.push_back(const_cast<char*>(word.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.push_back(*variable);
    }
    for (const std::string& setting : command.environment) {
        environment.push_back(const_cast<char*>(setting.c_str()));
    }
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environment.data()) != 0) {
        std::fprintf(stderr, "paired_runs: cannot start %s\n", arguments[0]);
        std::exit(2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: paired_runs RUNS -- FOLDER [NAME=VALUE...] PROGRAM [ARGUMENT...] -- ...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<Command> commands;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            commands.emplace_back();
        } else if (commands.back().folder.empty()) {
            commands.back().folder = argv[i];
        } else if (commands.back().words.empty() && std::string(argv[i]).find('=') != std::string::npos) {
            commands.back().environment.emplace_back(argv[i]);
        } else {
            commands.back().words.emplace_back(argv[i]);
        }
    }
    for (int round = -20; round < runs; ++round) {
        // The order turns each round, so that no command always follows the
        // same one.
        for (std::size_t k = 0; k < commands.size(); ++k) {
            Command& command = commands[(k + static_cast<std::size_t>(round + 20)) % commands.size()];
            const double time = run_once(command);
            if (round >= 0) {
                command.milliseconds.push_back(time);
            }
        }
    }
    for (const Command& command : commands) {
        std::printf("%.4f\n", median(command.milliseconds));
    }
    return 0;
}
