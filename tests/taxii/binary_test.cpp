// taxii-ingest and taxii-serve through the built console program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "store/db.h"
#include "support/support.h"
#include "taxii/media_types.h"
#include "taxii_fixture.h"

extern char** environ;

namespace orvik::testing {
namespace {

constexpr const char* kJson = taxii::kTaxiiMediaType;

// The discovery and collections answers of a TAXII server holding the one
// collection "ent", under /taxii/; a test adds the objects route.
void serve_one_collection(LoopbackServer& fake) {
    fake.server().Get("/taxii/",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", kJson); });
    fake.server().Get("/taxii/api/collections/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"collections":[{"id":"ent","title":"Enterprise ATT&CK"}]})", kJson);
    });
}

// A listening socket on 127.0.0.1 with a port the system picked.
struct HeldPort {
    int fd = -1;
    int port = 0;
    HeldPort() {
        const testing::LoopbackListener l = testing::listen_on_loopback(1);
        fd = l.fd;
        port = l.port;
    }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~HeldPort() { release(); }
};

// The program running in the background, its output going to files; with
// `files`, under that descriptor limit (set in the child alone).
class Background {
public:
    Background(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd, const std::map<std::string, std::string>& env,
               std::optional<rlimit> files = std::nullopt)
        : out_(cwd / "serve.out"), err_(cwd / "serve.err") {
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            std::string name = kv.substr(0, kv.find('='));
            if (name != "ORVIK_TI_DB" && name != "ORVIK_TAXII_API_KEY" && !env.count(name))
                envs.push_back(kv);
        }
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<std::string> argv_s{program};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& s : argv_s) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : envs) envp.push_back(s.data());
        envp.push_back(nullptr);
        if (files) {
            // Only async-signal-safe calls between fork and exec.
            const std::string dir = cwd.string();
            pid_ = ::fork();
            if (pid_ == 0) {
                int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
                    ::chdir(dir.c_str()) != 0 || ::setrlimit(RLIMIT_NOFILE, &*files) != 0)
                    ::_exit(127);
                ::execve(program.c_str(), argv.data(), envp.data());
                ::_exit(127);
            }
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) pid_ = -1;
    }
    ~Background() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Waits until the port answers: a minute at most, however slowly a
    // busy machine starts the program.
    bool wait_until_serving(int port) {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(0, 200000);
        for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < give_up;) {
            if (c.Get("/taxii2/api/")) return true;
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    pid_t pid() const { return pid_; }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
};

struct TaxiiBinary : ::testing::Test {
    TempDir dir;
    std::filesystem::path work = dir / "work";
    std::filesystem::path program;
    std::string db = (dir / "work" / "ti.db").string();

    void SetUp() override {
        std::filesystem::create_directories(work);
        write_file(work / "feeds.yaml", "feeds:\n  - https://one.example/rss\n");
        write_file(work / "attack_map.yaml",
                   "- technique_id: T1566\n  technique_name: Phishing\n  phrases:\n    - spearphishing\n");
        write_file(work / "sources.yaml", "meta:\n  one.example:\n    publisher: One\n");
        std::filesystem::create_directories(dir / "bin");
        program = place_cli_binary(dir / "bin");
    }
    RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
        RunOptions o = isolated_run_options(dir.path(), work);
        o.env.merge(env);
        o.timeout = std::chrono::seconds(30);
        return run_program(program.string(), args, o);
    }
};

TEST_F(TaxiiBinary, IngestThenServeThePulledIndicators) {
    LoopbackServer fake;
    serve_one_collection(fake);
    fake.server().Get("/taxii/api/collections/ent/objects/",
                      [](const httplib::Request&, httplib::Response& res) {
                          res.set_content(R"({"objects":[{"type":"indicator","id":")" + stix_id(1) +
                                              R"(","pattern":"[domain-name:value = 'x.example']"},)"
                                              R"({"type":"attack-pattern","id":")" +
                                              stix_id(1, "attack-pattern") + R"("}]})",
                                          kJson);
                      });
    fake.start();
    auto ingest = run({"taxii-ingest", "--server", fake.url("/taxii/"), "--db-path", db});
    ASSERT_EQ(ingest.exit_code, 0) << ingest.err;
    EXPECT_EQ(
        ingest.out,
        "[taxii] connected to " + fake.url("/taxii/") +
            "\n[taxii] using collection: ent\n[taxii] pulled 2 objects (2 stored or replaced, 0 skipped)"
            "\n[taxii] stored into " +
            db + "\n");

    HeldPort free_port;
    free_port.release();
    std::string bind = "127.0.0.1:" + std::to_string(free_port.port);
    Background serve(
        program.string(), {"taxii-serve", "--bind", bind}, work,
        {{"ORVIK_TI_DB", db}, {"ORVIK_TAXII_API_KEY", "k3y"}, {"XDG_CONFIG_HOME", (dir / "xdg").string()}});
    ASSERT_TRUE(serve.wait_until_serving(free_port.port)) << serve.err();
    EXPECT_EQ(serve.out(), "Orvik TAXII listening on http://" + bind + "\n");

    httplib::Client c("127.0.0.1", free_port.port);
    auto refused = c.Get("/taxii2/api/collections/osint-taxii-iocs/objects/");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto res = c.Get("/taxii2/api/collections/osint-taxii-iocs/objects/", {{"Authorization", "Bearer k3y"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body,
              R"({"objects":[{"id":")" + stix_id(1) +
                  R"(","pattern":"[domain-name:value = 'x.example']","type":"indicator"}],"more":false})");
}

// The pull stores each page at once: a page the database refuses fails the
// command and leaves the stored objects as they were.
TEST_F(TaxiiBinary, ABatchThatCannotBeStoredFailsTheIngest) {
    const std::string first = stix_id(1), second = stix_id(2);
    // Changed between the runs, read by the server's threads.
    std::mutex mu;
    std::string objects = R"({"objects":[{"type":"indicator","id":")" + first + R"(","name":"first"}]})";
    LoopbackServer fake;
    serve_one_collection(fake);
    fake.server().Get("/taxii/api/collections/ent/objects/",
                      [&](const httplib::Request&, httplib::Response& res) {
                          std::lock_guard lock(mu);
                          res.set_content(objects, kJson);
                      });
    fake.start();
    const std::string server = fake.url("/taxii/");
    ASSERT_EQ(run({"taxii-ingest", "--server", server, "--db-path", db}).exit_code, 0);

    {
        std::lock_guard lock(mu);
        objects = R"({"objects":[{"type":"indicator","id":")" + first +
                  R"(","name":"second"},{"type":"indicator","id":")" + second + R"("}]})";
    }
    auto r = run({"taxii-ingest", "--server", server, "--db-path", "file:" + db + "?mode=ro"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(
        r.out,
        "[taxii] connected to " + server +
            "\n[taxii] using collection: ent\n[taxii] pulled 0 objects (0 stored or replaced, 0 skipped)\n");
    EXPECT_EQ(r.err, "Error: attempt to write a readonly database\n");
    std::vector<std::string> raw;
    store::Connection c = store::open_connection(db);
    c.query("SELECT raw FROM stix_objects ORDER BY id", {},
            [&](const store::Row& row) { raw.push_back(row.text(0)); });
    EXPECT_EQ(raw,
              std::vector<std::string>{R"({"id":")" + first + R"(","name":"first","type":"indicator"})"});
}

// The exit status tells a whole pull from one cut short: a server keeping
// one token for its paging session is read to its end (status 0); one that
// serves the same page for ever is stopped at its second page, and the pull
// keeps what it stored and exits 1 naming why.
TEST_F(TaxiiBinary, APullCutShortExitsOneAndACursorSessionIsReadWhole) {
    std::atomic<bool> loops{false};
    std::atomic<int> cursor{0};  // the server's own, moved by each page
    LoopbackServer fake;
    serve_one_collection(fake);
    fake.server().Get("/taxii/api/collections/ent/objects/", [&](const httplib::Request& req,
                                                                 httplib::Response& res) {
        if (!req.has_param("next")) cursor = 0;
        std::string body = R"({"objects":[)";
        const int from = loops ? 0 : cursor.load();
        for (int n = from; n < from + 2; ++n)
            body += std::string(n > from ? "," : "") + R"({"type":"indicator","id":")" + stix_id(n) + "\"}";
        cursor += 2;
        const bool more = loops || cursor < 6;
        res.set_content(body + "]" + (more ? R"(,"more":true,"next":"one-token"})" : R"(,"more":false})"),
                        kJson);
    });
    fake.start();
    const std::string server = fake.url("/taxii/");
    auto rows = [&] {
        store::Connection c = store::open_connection(db);
        return count_rows(c, "SELECT COUNT(*) FROM stix_objects");
    };
    auto whole = run({"taxii-ingest", "--server", server, "--db-path", db});
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(rows(), 6);

    loops = true;
    std::filesystem::remove(db);
    auto cut = run({"taxii-ingest", "--server", server, "--db-path", db});
    EXPECT_EQ(cut.exit_code, 1);
    EXPECT_EQ(
        cut.err,
        "Error: the pull stopped before the end of the collection (the server repeated a page token and its "
        "page brought nothing new); 2 objects stored, 4 received\n");
    EXPECT_EQ(cut.out,
              "[taxii] connected to " + server +
                  "\n[taxii] using collection: ent\n[taxii] pulled 4 objects (4 stored or replaced, 0 "
                  "skipped)\n");
    EXPECT_EQ(rows(), 2);
}

// The server's user name and password never show, whatever form its URL
// takes: the readable one is pulled with them, the others fail naming the
// URL without them.
// Without --collection the first collection stands in for the default
// title; a title given on the command line, even the default's, must be
// there, or the pull ends listing the titles offered and stores nothing.
TEST_F(TaxiiBinary, AGivenCollectionTitleMustBeOffered) {
    LoopbackServer fake;
    fake.server().Get("/taxii/",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", kJson); });
    fake.server().Get("/taxii/api/collections/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"collections":[{"id":"a","title":"Alpha"},{"id":"b","title":"Beta"}]})", kJson);
    });
    fake.server().Get(
        "/taxii/api/collections/a/objects/",
        [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"objects":[]})", kJson); });
    fake.start();
    const std::string server = fake.url("/taxii/");
    const std::string pulled = (dir / "pulled.db").string();
    for (const char* title : {"Gamma", "Enterprise ATT&CK"}) {
        auto r = run({"taxii-ingest", "--server", server, "--db-path", pulled, "--collection", title});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.err, std::string("Error: no collection titled \"") + title +
                             "\"; the API root offers \"Alpha\", \"Beta\"\n");
        EXPECT_FALSE(std::filesystem::exists(pulled));
    }
    auto r = run({"taxii-ingest", "--server", server, "--db-path", pulled});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("[taxii] using collection: a\n"), std::string::npos) << r.out;
}

TEST_F(TaxiiBinary, ServerCredentialsNeverShowWhateverTheUrlForm) {
    LoopbackServer fake;
    serve_one_collection(fake);
    fake.server().Get(
        "/taxii/api/collections/ent/objects/",
        [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"objects":[]})", kJson); });
    fake.start();
    const std::string at = "@127.0.0.1:" + std::to_string(fake.port()) + "/taxii/";
    const std::string shown = "***@127.0.0.1:" + std::to_string(fake.port()) + "/taxii/";
    struct Case {
        std::string server;
        std::string names;  // how the URL shows in the output: its user-info marked
    };
    const std::vector<Case> cases = {
        {"http://admin:Se@cret" + at, "[taxii] connected to http://" + shown + "\n"},
        {"admin:Secret" + at,
         "Error: error sending request for url (" + shown + "): URL scheme is not allowed\n"},
        {"gopher://admin:Secret" + at, "(gopher://" + shown + "): URL scheme is not allowed\n"},
        {"http://admin:Se/cret" + at, "Error: invalid URL (http://" + shown + ")\n"},
        {"http://admin:Se?cret" + at, "Error: invalid URL (http://" + shown + ")\n"},
        {"http://admin:Se#cret" + at, "Error: invalid URL (http://" + shown + ")\n"},
        {"http://admin:Se\\cret" + at, "Error: invalid URL (http://" + shown + ")\n"},
        {"admin:Se/c@r#et" + at, "(" + shown + "): URL scheme is not allowed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        const RunResult r = run({"taxii-ingest", "--server", c.server, "--db-path", db});
        EXPECT_EQ(r.exit_code, c.names.starts_with("[taxii]") ? 0 : 1) << r.err;
        EXPECT_NE((r.out + r.err).find(c.names), std::string::npos) << r.out << r.err;
        for (const char* secret : {"admin", "cret", "Se@", "Se/", "Se?", "Se#", "Se\\"})
            EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << secret << "\n" << r.out << r.err;
    }
    EXPECT_EQ(fake.count("/taxii/"), 1u);
}

TEST_F(TaxiiBinary, ServeRefusesBadStarts) {
    write_file(db, "");  // a database with nothing in it
    HeldPort busy;
    std::string busy_bind = "127.0.0.1:" + std::to_string(busy.port);
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string out;
        std::string err_start;
    };
    const Case cases[] = {
        {{"taxii-serve", "--db-path", db, "--api-key", ""}, {}, "", "Error: empty TAXII API key"},
        {{"taxii-serve", "--db-path", db}, {{"ORVIK_TAXII_API_KEY", ""}}, "", "Error: empty TAXII API key"},
        {{"taxii-serve"}, {}, "", "Error: ORVIK_TI_DB not set and no --db-path given\n"},
        // An empty path is refused before the run, like an empty --db; so is an empty variable.
        {{"taxii-serve", "--db-path", ""}, {}, "", "Error: empty path given for '--db-path'"},
        {{"taxii-serve", "--db-path="}, {{"ORVIK_TI_DB", db}}, "", "Error: empty path given for '--db-path'"},
        {{"taxii-serve"}, {{"ORVIK_TI_DB", ""}}, "", "Error: ORVIK_TI_DB is empty and no --db-path given\n"},
        {{"taxii-serve", "--db-path", db, "--bind", "localhost:8080"},
         {},
         "",
         "Error: invalid --bind: not a numeric IPv4 address (host names are not accepted; IPv6 goes in brackets)\n"},
        {{"taxii-serve", "--db-path", db, "--bind", busy_bind},
         {},
         "Orvik TAXII listening on http://" + busy_bind + "\n",
         "Error: Address already in use"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args, c.env);
        EXPECT_EQ(r.exit_code, 1) << c.err_start << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    }
}

// The database path is looked at before the server listens: a device, FIFO
// or folder is refused by name; a file that does not exist yet is named in
// a warning and the server starts, its objects routes unavailable until the
// file is made, which they never do themselves.
TEST_F(TaxiiBinary, ServeLooksAtItsDatabasePathFirst) {
    const std::string folder = (dir / "folder").string(), fifo = (dir / "fifo").string();
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path, refused;
    } cases[] = {
        {"/dev/null", "/dev/null"},
        {"/dev/zero", "/dev/zero"},
        {"file:/dev/zero?mode=ro", "/dev/zero"},
        {folder, folder},
        {fifo, fifo},
    };
    for (const Case& c : cases) {
        auto r = run({"taxii-serve", "--bind", "127.0.0.1:1", "--db-path", c.path});
        EXPECT_EQ(r.exit_code, 1) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_EQ(r.err, "Error: '" + c.refused + "' is not a regular file\n") << c.path;
    }

    const std::string missing = (dir / "typo.db").string();
    HeldPort free_port;
    free_port.release();
    Background serve(
        program.string(),
        {"taxii-serve", "--bind", "127.0.0.1:" + std::to_string(free_port.port), "--db-path", missing}, work,
        {{"XDG_CONFIG_HOME", (dir / "xdg").string()}});
    ASSERT_TRUE(serve.wait_until_serving(free_port.port)) << serve.err();
    httplib::Client client("127.0.0.1", free_port.port);
    for (const char* id : {"orvik-public-iocs", "osint-taxii-iocs"}) {
        auto res = client.Get(std::string("/taxii2/api/collections/") + id + "/objects/");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 503) << id;
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    const std::string err = serve.err();
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "[!] the database '" + missing +
                  "' does not exist yet: the objects routes answer 503 until it is made\n");
}

// A plain socket to 127.0.0.1:port; `open()` tells whether the server has
// closed it.
class Socket {
public:
    explicit Socket(int port) : fd_(testing::connect_to_loopback(port)), connected_(fd_ >= 0) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool send(const std::string& s) {
        return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(s.size());
    }
    bool open() {
        if (!connected_) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return true;
        char c;
        return ::recv(fd_, &c, 1, MSG_DONTWAIT) > 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// With few descriptors, connections that never complete a request (idle
// ones, and ones dripping their head that reconnect whenever they are cut)
// cannot keep ordinary requests out: the oldest of them are closed first.
// The server runs under a soft limit of 64 and a hard one of 256; it takes
// all 256, which leaves 128 connection slots.
TEST_F(TaxiiBinary, UnderSlotPressureTheOldestAwaitingConnectionsMakeRoom) {
    HeldPort free_port;
    free_port.release();
    const int port = free_port.port;
    Background serve(program.string(), {"taxii-serve", "--bind", "127.0.0.1:" + std::to_string(port)}, work,
                     {{"ORVIK_TI_DB", db}, {"XDG_CONFIG_HOME", (dir / "xdg").string()}}, rlimit{64, 256});
    ASSERT_TRUE(serve.wait_until_serving(port)) << serve.err();
    const std::string limits = read_file("/proc/" + std::to_string(serve.pid()) + "/limits");
    EXPECT_TRUE(std::regex_search(limits, std::regex(R"(Max open files +256 +256 )"))) << limits;

    // 200 idle connections, one after the other: the first ones are closed,
    // as they come, long before the server's idle time-out (5 s) or its
    // request deadline (10 s) would close them.
    const taxii::TaxiiServerOptions serve_limits;
    const auto first = std::chrono::steady_clock::now();
    const auto deadline =
        first + std::min<std::chrono::milliseconds>(serve_limits.request_deadline,
                                                    std::chrono::seconds(serve_limits.idle_timeout_seconds));
    std::vector<std::unique_ptr<Socket>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<Socket>(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    {
        // The server takes connections in the order they came: once a newer
        // one is answered, it has taken them all and closed what it closes.
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(60, 0);
        c.set_read_timeout(60, 0);
        auto res = c.Get("/taxii2/api/");
        ASSERT_TRUE(res && res->status == 200)
            << (res ? std::to_string(res->status) : to_string(res.error()));
    }
    // The ends of the closed ones may still be on their way: looked at until
    // they are all seen. A look that ended before the first of those limits
    // saw no connection that limit closed, as none was older.
    std::vector<int> still_open;
    bool settled = false;
    while (!settled) {
        still_open.clear();
        for (int i = 0; i < 200; ++i)
            if (idle[static_cast<std::size_t>(i)]->open()) still_open.push_back(i);
        if (std::chrono::steady_clock::now() >= deadline) break;
        settled = still_open.size() <= 128u && !still_open.empty() && still_open.front() > 60;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(settled) << "the oldest connections were not closed before the idle time-out";
    EXPECT_GE(still_open.size(), 40u);
    EXPECT_LE(still_open.size(), 128u);
    if (!still_open.empty()) {
        EXPECT_GT(still_open.front(), 60) << "an old connection outlived newer ones";
    }
    for (int i = 160; i < 200; ++i) EXPECT_TRUE(idle[static_cast<std::size_t>(i)]->open()) << i;

    // 150 clients dripping header lines, each reconnecting as soon as it is
    // cut, while ordinary requests keep coming.
    std::atomic<bool> stop{false};
    std::atomic<int> reconnects{0};
    std::thread drip([&] {
        std::vector<std::unique_ptr<Socket>> drippers;
        for (int i = 0; i < 150; ++i) drippers.push_back(std::make_unique<Socket>(port));
        for (auto& d : drippers) d->send("GET /taxii2/ HTTP/1.1\r\nHost: x\r\n");
        for (int line = 0; !stop; ++line) {
            for (auto& d : drippers) {
                if (!d->open()) {
                    d = std::make_unique<Socket>(port);
                    d->send("GET /taxii2/ HTTP/1.1\r\nHost: x\r\n");
                    ++reconnects;
                } else {
                    d->send("X-Drip-" + std::to_string(line) + ": y\r\n");
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Patient clients: on a busy machine a request may wait, but only one
    // the server closes is lost (one whose request had come whole but was
    // not read yet, once taken for an idle connection). They keep coming
    // until the drippers have been cut at least once (or for a minute).
    int served = 0, asked = 0;
    std::string lost;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 30 || (reconnects.load() == 0 && std::chrono::steady_clock::now() < give_up); ++i) {
        ++asked;
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(20, 0);
        c.set_read_timeout(20, 0);
        auto res = c.Get("/taxii2/api/");
        if (res && res->status == 200)
            ++served;
        else
            lost += "request " + std::to_string(i) + ": " +
                    (res ? std::to_string(res->status) : httplib::to_string(res.error())) + "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    drip.join();
    EXPECT_EQ(served, asked) << lost;
    EXPECT_GT(reconnects.load(), 0);  // the pressure was real: drippers were cut
}

}  // namespace
}  // namespace orvik::testing
