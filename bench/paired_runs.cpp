// Times whole commands in pairs, one run of each after the other, so that
// the machine's drift reaches all of them alike:
//
//   paired_runs PAIRS -- FOLDER SCRIPT [STATUS] -- FOLDER SCRIPT [STATUS] ...
//
// Every command is started the same way, as `sh -c SCRIPT` in its FOLDER with
// no input (SCRIPT is typically `exec PROGRAM > /dev/null`), PAIRS times
// after 20 unmeasured warm-up rounds, and must end with STATUS (0 unless
// given). Prints one line per command: the median wall time in
// milliseconds, then, for each command in the order given, the median over
// the rounds of this command's time divided by that command's time in the
// same round.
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
    std::string script;
    int status = 0;
    bool status_given = false;
    std::vector<double> milliseconds;
};

double run_once(const Command& command) {
    char shell[] = "/bin/sh";
    char option[] = "-c";
    std::string script = command.script;
    char* arguments[] = {shell, option, script.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, shell, &actions, nullptr, arguments, environ) != 0) {
        std::fprintf(stderr, "paired_runs: cannot start %s\n", shell);
        std::exit(2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != command.status) {
        std::fprintf(stderr, "paired_runs: `%s` in %s failed\n", command.script.c_str(), command.folder.c_str());
        std::exit(2);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::string(argv[2]) != "--") {
        std::fprintf(stderr, "usage: paired_runs PAIRS -- FOLDER SCRIPT -- FOLDER SCRIPT ...\n");
        return 2;
    }
    const int pairs = std::atoi(argv[1]);
    std::vector<Command> commands;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            commands.emplace_back();
        } else if (commands.back().folder.empty()) {
            commands.back().folder = argv[i];
        } else if (commands.back().script.empty()) {
            commands.back().script = argv[i];
        } else if (!commands.back().status_given) {
            commands.back().status = std::atoi(argv[i]);
            commands.back().status_given = true;
        } else {
            std::fprintf(stderr, "paired_runs: one FOLDER, one SCRIPT and a STATUS per command\n");
            return 2;
        }
    }
    for (const Command& command : commands) {
        if (command.script.empty()) {
            std::fprintf(stderr, "paired_runs: a command lacks its FOLDER or SCRIPT\n");
            return 2;
        }
    }
    for (int round = -20; round < pairs; ++round) {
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
        std::printf("%.4f", median(command.milliseconds));
        for (const Command& other : commands) {
            std::vector<double> ratios;
            for (std::size_t i = 0; i < command.milliseconds.size(); ++i) {
                ratios.push_back(command.milliseconds[i] / other.milliseconds[i]);
            }
            std::printf(" %.4f", median(ratios));
        }
        std::printf("\n");
    }
    return 0;
}
