#include "platform/open.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace orvik::platform {

void open_in_default_app(const std::string& target, const std::string& opener) {
    if (target.empty()) throw Error("empty target");
    if (target.find('\0') != std::string::npos) throw Error("target holds a NUL character");
    // A target that begins with "-" would be taken for an option.
    std::string arg = target.front() == '-' ? "./" + target : target;
    // Made first: nothing that can throw comes between the spawn objects'
    // set-up and their release.
    std::string prog = opener;
    std::vector<char*> argv{prog.data(), arg.data(), nullptr};
    std::vector<std::string> env_s = environment_with({});
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, prog.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw Error(std::system_category().message(rc));
    // The opener is reaped by a thread of its own, as it may run long (a
    // browser started by it). Without that thread it is ended here, so
    // that it is not left a zombie.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (const std::system_error& e) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        throw Error("could not start a thread: " + e.code().message());
    }
}

}  // namespace orvik::platform
