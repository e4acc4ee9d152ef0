#include "support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace orvik::testing {

std::filesystem::path fixtures_dir() { return ORVIK_TEST_FIXTURES_DIR; }

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, std::string_view content) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        auto p = base / ("orvik-test-" + std::to_string(rd()) + std::to_string(::getpid()));
        if (std::filesystem::create_directory(p)) {
            path_ = std::filesystem::canonical(p);
            return;
        }
    }
    throw std::runtime_error("cannot create temp dir");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string cli_binary() { return ORVIK_TEST_CLI_BINARY; }

std::filesystem::path place_cli_binary(const std::filesystem::path& dir) {
    std::filesystem::path src = cli_binary();
    std::filesystem::path dst = dir / src.filename();
    std::error_code ec;
    std::filesystem::create_hard_link(src, dst, ec);
    if (ec) std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
    // The modules the program loads live beside it, as when installed.
    const std::filesystem::path module = src.parent_path() / "orvik-ti-pdf.so";
    if (std::filesystem::exists(module)) {
        ec.clear();
        std::filesystem::create_hard_link(module, dir / module.filename(), ec);
        if (ec)
            std::filesystem::copy_file(module, dir / module.filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
    return dst;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& k : options.unset_env) env.erase(k);
    for (auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> env_strings;
    for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    std::string cwd = options.cwd.empty() ? std::string() : options.cwd.string();
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("posix_spawn failed for " + program + ": " + std::strerror(rc));
    }
    signal(SIGPIPE, SIG_IGN);
    if (!options.stdin_data.empty()) {
        ssize_t w = ::write(in_pipe[1], options.stdin_data.data(), options.stdin_data.size());
        (void)w;
    }
    ::close(in_pipe[1]);

    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    bool killed = false;
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (killed) result.err += "\n[test] killed after time-out\n";
    return result;
}

RunResult run_cli(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(cli_binary(), args, options);
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    // Recorded after the handler ran (the body has been read by then) and
    // before the answer is written, so a test that checks the log right
    // after its request returns always sees that request, body included.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        Recorded r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        for (auto& h : req.headers) r.headers.emplace(h.first, h.second);
        for (auto& p : req.params) r.params.emplace(p.first, p.second);
        r.body = req.body;
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(std::move(r));
    });
}

LoopbackServer::~LoopbackServer() { stop(); }

httplib::Server& LoopbackServer::server() { return *server_; }

void LoopbackServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind loopback server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoopbackServer::Recorded> LoopbackServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

std::size_t LoopbackServer::count(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t n = 0;
    for (auto& r : requests_)
        if (r.path == path) ++n;
    return n;
}

FakeClock::FakeClock(orvik::Timestamp start) : now_(start) {}

orvik::Timestamp FakeClock::now() {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    sleeps_.push_back(d);
    now_ += d;
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += d;
}

}  // namespace orvik::testing
