#include "support/support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/runtime.h"
#include "platform/process.h"

namespace orvik::testing {

std::filesystem::path fixtures_dir() { return ORVIK_TEST_FIXTURES_DIR; }

std::string read_fixture(std::string_view folder, std::string_view name) {
    return read_file(fixtures_dir() / folder / name);
}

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

std::string recording_cli_binary() { return ORVIK_TEST_RECORDING_CLI_BINARY; }

std::string signal_target_binary() { return ORVIK_TEST_SIGNAL_TARGET_BINARY; }

int spawn_with_default_signals(const std::string& program, const std::vector<std::string>& args, int out) {
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attr);
    if (out >= 0) posix_spawn_file_actions_adddup2(&files, out, STDOUT_FILENO);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

namespace {

// `program` as dir/<name>, with the PDF reader orvik-ti runs from beside itself.
std::filesystem::path place_program(const std::filesystem::path& src, const std::filesystem::path& dir,
                                    const std::string& name) {
    const std::filesystem::path dst = dir / name;
    std::error_code ec;
    std::filesystem::create_hard_link(src, dst, ec);
    if (ec) std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
    // The PDF reader lives beside it, as when installed.
    const std::filesystem::path reader = std::filesystem::path(cli_binary()).parent_path() / "orvik-ti-pdf";
    if (std::filesystem::exists(reader)) {
        ec.clear();
        std::filesystem::create_hard_link(reader, dir / reader.filename(), ec);
        if (ec)
            std::filesystem::copy_file(reader, dir / reader.filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
    return dst;
}

}  // namespace

std::filesystem::path place_cli_binary(const std::filesystem::path& dir) {
    return place_program(cli_binary(), dir, std::filesystem::path(cli_binary()).filename().string());
}

std::filesystem::path place_recording_cli_binary(const std::filesystem::path& dir) {
    return place_program(recording_cli_binary(), dir, "orvik-ti");
}

const std::vector<std::string>& program_variables() {
    static const std::vector<std::string> names = {
        "VT_API_KEY",  "URLHAUS_AUTH_KEY",  "URLHAUS_API_KEY",     "URLHAUS_BASE", "TWITTER_BEARER",
        "ORVIK_TI_DB", "ORVIK_TI_SETTINGS", "ORVIK_TAXII_API_KEY", "ORVIK_TI_CLI"};
    return names;
}

RunOptions isolated_run_options(const std::filesystem::path& root, const std::filesystem::path& cwd) {
    RunOptions o;
    o.cwd = cwd;
    o.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
    o.unset_env = program_variables();
    return o;
}

void ProgramFolder::place(const char* feeds, const char* attack_map, bool recording_clock) {
    std::filesystem::create_directories(dir);
    if (feeds) write_file(dir / "feeds.yaml", feeds);
    if (attack_map) write_file(dir / "attack_map.yaml", attack_map);
    std::filesystem::create_directories(bin());
    program = recording_clock ? place_recording_cli_binary(bin()) : place_cli_binary(bin());
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    platform::ChildCommand command;
    command.program = program;
    command.args = args;
    command.cwd = options.cwd.string();
    command.add_env.assign(options.env.begin(), options.env.end());
    command.remove_env = options.unset_env;
    command.timeout = options.timeout;
    platform::ChildOutput child;
    try {
        child = platform::run_child(command);
    } catch (const platform::SpawnError& e) {
        throw std::runtime_error("posix_spawn failed for " + program + ": " + e.message());
    }
    RunResult result;
    if (child.signaled)
        result.signal = child.signal;
    else
        result.exit_code = child.exit_code;
    result.out = std::move(child.out);
    result.err = std::move(child.err);
    result.peak_rss_kb = child.max_rss_kb;
    if (child.timed_out) result.err += "\n[test] killed after time-out\n";
    return result;
}

RunResult run_cli(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(cli_binary(), args, options);
}

LoopbackListener listen_on_loopback(int backlog) {
    LoopbackListener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd < 0) return l;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(l.fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(l.fd, backlog) != 0 ||
        ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(l.fd);
        l.fd = -1;
        return l;
    }
    l.port = ntohs(sa.sin_port);
    return l;
}

int connect_to_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// The method of the request start() sends: one the server refuses before
// routing, so it reaches no handler and is not recorded.
constexpr const char* kProbeMethod = "PROBE";

// Sends the probe to 127.0.0.1:`port` and reads its answer: the head and
// the body its Content-Length gives; false when no whole answer came. The
// answer is not read to the end of the connection: the library refuses the
// method before it reads the request's headers, so it never sees
// "Connection: close" and keeps the connection open until its keep-alive
// time-out (seconds), which every server start would wait for.
bool probe(int port) {
    const int fd = connect_to_loopback(port);
    if (fd < 0) return false;
    const std::string request = std::string(kProbeMethod) + " / HTTP/1.1\r\nConnection: close\r\n\r\n";
    std::string got;
    std::size_t whole = std::string::npos;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::size_t head_end = std::string::npos;
        char buf[512];
        while (whole == std::string::npos || got.size() < whole) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
            if (head_end != std::string::npos) continue;
            head_end = got.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            std::string head = got.substr(0, head_end);
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::size_t length = 0;
            if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
                length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
            whole = head_end + 4 + length;
        }
    }
    ::close(fd);
    return whole != std::string::npos && got.size() >= whole;
}

}  // namespace

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    // Recorded after the handler ran (the body has been read by then) and
    // before the answer is written, so a test that checks the log right
    // after its request returns always sees that request, body included.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        if (req.method == kProbeMethod) return;
        Recorded r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        for (auto& h : req.headers) r.headers.emplace(h.first, h.second);
        for (auto& p : req.params) r.params.emplace(p.first, p.second);
        r.body = req.body;
        r.remote_port = req.remote_port;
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
    // Serving once the probe is answered. The library, built without
    // ThreadSanitizer, makes some of its state on the first request it
    // reads (its table of methods), guarded by a compiler's guard that the
    // sanitizer does not see; a second worker reading it while the first
    // one still serves a request that waits (a test's slow reply) is then
    // reported. Made here, and answered through a socket before the test's
    // requests, it is ordered before all of them.
    if (!probe(port_)) throw std::runtime_error("loopback server does not answer");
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

RefusedThreads::RefusedThreads(int allowed) {
    auto left = std::make_shared<std::atomic<int>>(allowed);
    set_thread_starter_for_tests([left](std::function<void()> body) {
        if (--*left < 0) throw std::system_error(EAGAIN, std::generic_category());
        return std::thread(std::move(body));
    });
}

RefusedThreads::~RefusedThreads() { set_thread_starter_for_tests({}); }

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

std::chrono::nanoseconds thread_cpu_time() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::chrono::nanoseconds reaped_children_cpu_time() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

namespace {

// Linear work costs about `factor` times as much, quadratic work `factor`
// squared times: three times `factor` tells them apart.
bool within_linear_bound(const Growth& g) {
    return double(g.scaled.count()) < 3.0 * g.factor * double(g.base.count());
}

}  // namespace

Growth cpu_growth(const std::function<void(int)>& work, int factor) {
    Growth g;
    g.factor = factor;
    g.base = g.scaled = std::chrono::nanoseconds::max();
    const auto run = [&](int k, std::chrono::nanoseconds& least) {
        const std::chrono::nanoseconds start = thread_cpu_time();
        work(k);
        least = std::min(least, std::max(thread_cpu_time() - start, std::chrono::nanoseconds(1)));
    };
    // The two sizes take turns, so that a load on the machine's other
    // cores (which slows even this thread's CPU time: shared caches and
    // cores) weighs on both alike. A load only ever adds to a run's time,
    // so while the least times are not within the linear bound yet, more
    // rounds are run, up to nine: work that grows faster than linear is
    // outside the bound in every round.
    for (int round = 0; round < 9; ++round) {
        run(1, g.base);
        run(factor, g.scaled);
        if (round >= 2 && within_linear_bound(g)) break;
    }
    return g;
}

::testing::AssertionResult grows_linearly(const Growth& g) {
    const double ratio = double(g.scaled.count()) / double(g.base.count());
    const auto ms = [](std::chrono::nanoseconds d) {
        return std::to_string(double(d.count()) / 1e6) + " ms";
    };
    auto result = within_linear_bound(g) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    return result << "CPU time " << ms(g.base) << " for the input, " << ms(g.scaled) << " for " << g.factor
                  << " times as much: " << ratio << " times as long";
}

}  // namespace orvik::testing
