// Connections, statements and row readers over the SQLite C library.
#include "store/db.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/check.h"
#include "base/os_error.h"
#include "base/text.h"
#include "platform/text_file.h"
#include "store/replace_file.h"

namespace orvik::store {

namespace {

// Failures of the database file itself name the file, as given when it was
// opened (else as the engine knows it).
bool about_the_file(int code) {
    // Extended codes are on for every opened connection. Masking keeps the primary code:
    // SQLITE_IOERR_READ (266) & 0xff is 10, SQLITE_IOERR.
    switch (code & 0xff) {
        case SQLITE_CANTOPEN:
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_IOERR: return true;
        default: return false;
    }
}

DbError engine_error(sqlite3* db, int rc, const std::string* database) {
    // Without a handle, because the open failed before one existed, only the generic text for rc
    // is available.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db ? sqlite3_extended_errcode(db) : rc;
    if (about_the_file(code)) {
        // The name given at open wins. The engine's own filename is asked for only when none was
        // given.
        std::string name = database ? *database : std::string();
        if (name.empty() && db) {
            const char* known = sqlite3_db_filename(db, "main");
            name = known ? known : "";
        }
        if (!name.empty()) msg += ": " + name;
    }
    return DbError(std::move(msg), code);
}

[[noreturn]] void throw_db(sqlite3* db, int rc, const std::string* database = nullptr) {
    throw engine_error(db, rc, database);
}

// Names the storage class for type errors. Anything not listed is reported as Blob.
const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_NULL: return "Null";
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        default: return "Blob";
    }
}

// Only ASCII white space counts, so a tail holding anything else after the first statement is
// refused.
bool only_blank(const char* p) {
    if (!p) return true;
    for (; *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\f' && *p != '\v') return false;
    }
    return true;
}

}  // namespace

void throw_no_rows() { throw NoRowsError(); }

// Classifies by primary code: failures of storage and the file count, while busy or constraint
// errors do not.
bool is_database_failure(const std::exception& error) {
    const auto* db = dynamic_cast<const DbError*>(&error);
    if (!db) return false;
    switch (db->code() & 0xff) {
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_CANTOPEN: return true;
        default: return false;
    }
}

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

// stat follows links. A path that cannot be stat'ed yields nullopt rather than an error.
std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Where a write to `path` lands: the file it names, links followed, or for
// one that is not there its folder and name.
struct Place {
    std::optional<FileId> file;
    std::optional<FileId> folder;
    std::string name;
};

// An existing file is compared by device and inode, so two paths through links or hard links to
// one file match.
Place place_of(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    if (std::optional<FileId> id = file_id(path)) return {id, std::nullopt, {}};
    fs::path place = path;
    try {
        place = new_file_place(path);
    } catch (const Error&) {
        // A link that cannot be read, or a loop of links: a write to the
        // path fails on the same link, so the path as named is compared.
    }
    // A bare name has the current folder: "out.db" gives folder "." and name "out.db".
    const fs::path folder = place.parent_path().empty() ? fs::path(".") : place.parent_path();
    return {std::nullopt, file_id(folder), place.filename().string()};
}

}  // namespace

// Asks whether writing to target would hit the open database or its -wal, -shm or -journal
// companion files.
bool is_database_file(const Connection& conn, const std::filesystem::path& target) {
    const char* main = conn ? sqlite3_db_filename(conn.raw(), "main") : nullptr;
    if (!main || !*main) return false;  // a memory or temporary database has no file
    const Place out = place_of(target);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const Place db = place_of(std::string(main) + suffix);
        // When either side exists, both must exist and share an id. When neither exists, the
        // folder and name must match.
        if (out.file || db.file) {
            if (out.file == db.file) return true;
        } else if (out.folder && out.folder == db.folder && out.name == db.name) {
            return true;
        }
    }
    return false;
}

// Only DbError is wrapped with the database path; any other error passes through unchanged.
void reading_database(const Connection& conn, const std::function<void()>& export_rows) {
    try {
        export_rows();
    } catch (const DbError& e) {
        throw Error("could not read the database '" + conn.path() + "'", e);
    }
}

// Counts UTF-8 lead bytes up to the first NUL, as SQLite's length() counts text characters. "é"
// (two bytes) gives 1, and "a\0b" gives 1.
std::int64_t sqlite_text_length(std::string_view text) {
    std::int64_t n = 0;
    for (const char c : text) {
        if (c == '\0') break;
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;  // not a continuation byte
    }
    return n;
}

void tune_process_memory() {
    // Setting the trim threshold fixes glibc's otherwise adaptive mmap
    // threshold too, so that one is set to the top of its adaptive range.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
    // Untrimmed, each heap keeps what it held at its peak: a fixed number of
    // heaps (instead of eight per core) bounds that for a server whose many
    // worker threads take turns. Sixteen keep the server's threads from
    // queueing on heap locks (eight cost a fifth of its throughput) while its
    // memory stays well bounded.
    mallopt(M_ARENA_MAX, 16);
    // Refused (and harmless) once the engine is initialised.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

// ---------- Row ----------

namespace {
[[noreturn]] void throw_invalid_type(sqlite3_stmt* st, int index) {
    const char* name = sqlite3_column_name(st, index);
    throw Error("Invalid column type " + std::string(storage_class_name(sqlite3_column_type(st, index))) +
                " at index: " + std::to_string(index) + ", name: " + (name ? name : ""));
}

void check_index(sqlite3_stmt* st, int index) {
    if (index < 0 || index >= sqlite3_column_count(st)) {
        throw Error("Invalid column index: " + std::to_string(index));
    }
}

// The text pointer is fetched before the byte count, so the count describes the converted text.
// NULL gives an empty view, valid until the statement steps or resets.
std::string_view column_bytes(sqlite3_stmt* st, int index) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, index));
    int n = sqlite3_column_bytes(st, index);
    return std::string_view(p ? p : "", p ? static_cast<std::size_t>(n) : 0);
}

// Every text read by type goes through here, so invalid UTF-8 throws instead of reaching callers.
std::string_view read_text_view(sqlite3_stmt* st, int index) {
    const std::string_view s = column_bytes(st, index);
    if (!text::is_valid_utf8(s)) {
        throw Error("Conversion error from type Text at index: " + std::to_string(index) +
                    ", invalid utf-8 sequence");
    }
    return s;
}

}  // namespace

// Strict: a text or real value is not converted but throws.
std::int64_t Row::integer(int index) const {
    check_index(stmt_, index);
    if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) throw_invalid_type(stmt_, index);
    return sqlite3_column_int64(stmt_, index);
}

// An integer column is also accepted and widened to double.
double Row::real(int index) const {
    check_index(stmt_, index);
    int t = sqlite3_column_type(stmt_, index);
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) throw_invalid_type(stmt_, index);
    return sqlite3_column_double(stmt_, index);
}

std::string Row::text(int index) const { return std::string(text_view(index)); }

// NULL and blobs throw. The view lasts only until the statement steps again.
std::string_view Row::text_view(int index) const {
    check_index(stmt_, index);
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) throw_invalid_type(stmt_, index);
    return read_text_view(stmt_, index);
}

// No type check: SQLite converts any value to text, and NULL reads as empty.
std::string_view Row::bytes_view(int index) const {
    check_index(stmt_, index);
    return column_bytes(stmt_, index);
}

std::optional<std::string_view> Row::optional_text_view(int index) const {
    check_index(stmt_, index);
    int t = sqlite3_column_type(stmt_, index);
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_TEXT) throw_invalid_type(stmt_, index);
    return read_text_view(stmt_, index);
}

std::optional<std::string> Row::optional_text(int index) const {
    const std::optional<std::string_view> v = optional_text_view(index);
    if (!v) return std::nullopt;
    return std::string(*v);
}

std::optional<std::int64_t> Row::optional_integer(int index) const {
    check_index(stmt_, index);
    int t = sqlite3_column_type(stmt_, index);
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_INTEGER) throw_invalid_type(stmt_, index);
    return sqlite3_column_int64(stmt_, index);
}

// Accepts any type, converted by SQLite. NULL gives "", and invalid UTF-8 is repaired instead of
// throwing.
std::string Row::repaired_text(int index) const {
    check_index(stmt_, index);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (!p) return {};
    const std::string_view s(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    return text::is_valid_utf8(s) ? std::string(s) : text::repair_utf8(s);
}

// A non-text column leaves the value empty and invalid_utf8 false. Only bad UTF-8 sets the flag.
Lenient<std::string> Row::lenient_text(int index) const {
    Lenient<std::string> out;
    if (column_type(index) != SQLITE_TEXT) return out;
    try {
        out.value = text(index);
    } catch (const Error&) {
        out.invalid_utf8 = true;
    }
    return out;
}

// Any type not listed, a blob included, goes to text(), which accepts only TEXT.
SqlValue Row::value(int index) const {
    switch (column_type(index)) {
        case SQLITE_NULL: return nullptr;
        case SQLITE_INTEGER: return integer(index);
        case SQLITE_FLOAT: return real(index);
        default: return text(index);
    }
}

bool Row::is_null(int index) const {
    check_index(stmt_, index);
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

int Row::column_type(int index) const {
    check_index(stmt_, index);
    return sqlite3_column_type(stmt_, index);
}

int Row::column_count() const { return sqlite3_column_count(stmt_); }

// ---------- Statement ----------

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned, const std::string* database)
    : db_(db), stmt_(stmt), owned_(owned), database_(database) {}

// The moved-from statement keeps no pointer, so its destructor finalizes nothing.
Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      stmt_(std::exchange(o.stmt_, nullptr)),
      owned_(o.owned_),
      database_(std::exchange(o.database_, nullptr)) {}

// The statement held until now is finalized first, when owned, or it would leak.
Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        if (stmt_ && owned_) sqlite3_finalize(stmt_);
        db_ = std::exchange(o.db_, nullptr);
        stmt_ = std::exchange(o.stmt_, nullptr);
        owned_ = o.owned_;
        database_ = std::exchange(o.database_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_ && owned_) sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

// SQLITE_TRANSIENT makes SQLite copy the string, so the caller's value may go at once.
void Statement::bind(int index, const SqlValue& value) {
    if (!stmt_) throw Error("Invalid parameter index: " + std::to_string(index));
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(stmt_, index, *d);
    } else {
        const auto& s = std::get<std::string>(value);
        rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) throw_db(db_, rc, database_);
}

// SQLITE_STATIC binds without copying: text must stay alive while the statement runs, until
// reset() clears the bindings or the statement is finalized.
void Statement::bind_text_in_place(int index, std::string_view text) {
    if (!stmt_) throw Error("Invalid parameter index: " + std::to_string(index));
    const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) throw_db(db_, rc, database_);
}

// The count must match the statement's parameters exactly, and params[0] binds to ?1.
void Statement::bind_all(const SqlParams& params) {
    int needed = parameter_count();
    if (static_cast<int>(params.size()) != needed) {
        throw Error("Wrong number of parameters passed to query. Got " + std::to_string(params.size()) +
                    ", needed " + std::to_string(needed));
    }
    for (std::size_t i = 0; i < params.size(); ++i) bind(static_cast<int>(i) + 1, params[i]);
}

// A statement that holds nothing behaves like one already done.
bool Statement::step() {
    if (!stmt_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_db(db_, rc, database_);
}

// Clearing bindings as well keeps a reused cached statement from carrying old values or a pointer
// to text bound in place.
void Statement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// A cached statement may be in use by only one scope at a time; prepare_cached checks the same
// flag.
StatementScope::StatementScope(Statement& statement) : statement_(statement) {
    ORVIK_CHECK(!statement_.in_scope_);
    statement_.in_scope_ = true;
}

// ---------- Connection ----------

struct Connection::Cache {
    // Kept here, where the statements can point at it across moves of the
    // connection.
    std::string path;
    // Keyed by the exact SQL text, so texts that differ only in spacing get separate statements.
    std::unordered_map<std::string, std::unique_ptr<Statement>> statements;
    bool write_unit = false;
    bool under_write_gate = false;  // see use_under_write_gate
};

// A default-constructed connection has no cache and reports an empty path.
const std::string& Connection::path() const {
    static const std::string none;
    return cache_ ? cache_->path : none;
}

// The pointer aims into the heap-held Cache, so statements keep it valid across moves of the
// Connection.
const std::string* Connection::database_name() const { return cache_ ? &cache_->path : nullptr; }

bool Connection::in_write_unit() const { return cache_ && cache_->write_unit; }

// The cache is created lazily, since a default-constructed connection has none.
void Connection::set_write_unit(bool open) {
    if (!cache_) cache_ = std::make_unique<Cache>();
    cache_->write_unit = open;
}

void Connection::use_under_write_gate() {
    if (!cache_) cache_ = std::make_unique<Cache>();
    cache_->under_write_gate = true;
}

void Connection::check_write_gate() const {
    // A write unit's statements run on the thread that holds its gate, and a
    // connection shared by threads is used only under the gate.
    ORVIK_CHECK(!cache_ || !(cache_->write_unit || cache_->under_write_gate) || write_gate_held());
}

Connection::Connection() = default;

Connection::Connection(sqlite3* db, std::string path) : db_(db), cache_(std::make_unique<Cache>()) {
    cache_->path = std::move(path);
}

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

// The cache is dropped before the handle closes, so its statements are finalized first.
Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        cache_.reset();
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(o.db_, nullptr);
        cache_ = std::move(o.cache_);
    }
    return *this;
}

Connection::~Connection() {
    cache_.reset();  // statements first
    if (db_) sqlite3_close_v2(db_);
}

// sqlite3_exec runs every statement in the text, as the savepoint rollback needs. The copy
// supplies the terminating NUL.
void Connection::exec(std::string_view sql) {
    if (!db_) throw Error("connection is not open");
    check_write_gate();
    std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw_db(db_, rc, database_name());
}

// Only one statement is allowed, with white space after it. The check runs once the statement is
// owned by out, so a refused text is still finalized.
Statement Connection::prepare(std::string_view sql) {
    if (!db_) throw Error("connection is not open");
    check_write_gate();
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, &tail);
    if (rc != SQLITE_OK) throw_db(db_, rc, database_name());
    Statement out(db_, st, true, database_name());
    if (tail && tail < sql.data() + sql.size()) {
        std::string rest(tail, sql.data() + sql.size() - tail);
        if (!only_blank(rest.c_str())) throw Error("Multiple statements provided");
    }
    return out;
}

// A hit checks the write gate and that no scope holds the statement, then resets it. A miss
// prepares it, and prepare checks the gate. The reference lives as long as the cache.
Statement& Connection::prepare_cached(const std::string& sql) {
    if (!cache_) cache_ = std::make_unique<Cache>();
    auto it = cache_->statements.find(sql);
    if (it != cache_->statements.end()) {
        check_write_gate();
        ORVIK_CHECK(!it->second->in_scope_);
        it->second->reset();
        return *it->second;
    }
    auto st = std::make_unique<Statement>(prepare(sql));
    Statement& ref = *st;
    cache_->statements.emplace(sql, std::move(st));
    return ref;
}

// Rows are stepped through and discarded. changes() then reports rows touched by this statement if
// it was an INSERT, UPDATE or DELETE.
std::int64_t Connection::execute(const std::string& sql, const SqlParams& params) {
    Statement& st = prepare_cached(sql);
    StatementScope scope{st};
    st.bind_all(params);
    while (st.step()) {}
    return changes();
}

void Connection::query(const std::string& sql, const SqlParams& params,
                       const std::function<void(const Row&)>& fn) {
    // A fresh statement, so a callback may run other queries of the same text.
    Statement st = prepare(sql);
    st.bind_all(params);
    while (st.step()) fn(st.row());
}

// Column 0 must be text and column 1 an integer, or the read throws.
CountPairs query_count_pairs(Connection& conn, const std::string& sql, const SqlParams& params) {
    return query_rows(conn, sql, params, [](const Row& r) {
        std::string name = r.text(0);
        return std::pair(std::move(name), r.integer(1));
    });
}

std::int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

std::int64_t Connection::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

// Autocommit is off exactly while a transaction is open.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// ---------- opening ----------

namespace {
// A failed open can still leave a handle: the error is built from it before it is closed. Once
// conn owns the handle, a failure in setup closes it through the destructor.
Connection open_with(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        DbError error = engine_error(db, rc, &path);
        if (db) sqlite3_close_v2(db);
        throw error;
    }
    Connection conn(db, path);
    sqlite3_extended_result_codes(db, 1);
    // Waits up to 5000 ms on a locked database before failing as busy.
    sqlite3_busy_timeout(db, 5000);
    int enabled = 0;
    // Foreign keys are enabled on each connection, so cascading deletes such as those of artifact
    // records take effect.
    rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled);
    if (rc != SQLITE_OK) throw_db(db, rc);
    return conn;
}
}  // namespace

// NOMUTEX: SQLite does not serialize the connection, so threads sharing it must do so under the
// write gate.
Connection open_connection(const std::string& path) {
    return open_with(path,
                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Connection open_connection_read_only(const std::string& path) {
    return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

namespace {
// Malformed escapes are kept as written, and only a % followed by two hex digits is decoded:
// "a%20b" gives "a b".
std::string percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hex(s[i + 1]), l = hex(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// A SQLite URI's file and query (file:<path>[?query][#fragment]), decoded
// file part first; nothing for a plain path.
struct DatabaseUri {
    std::string file;
    std::string_view query;
};
std::optional<DatabaseUri> database_uri(const std::string& path) {
    if (path.rfind("file:", 0) != 0) return std::nullopt;
    std::string_view rest(path);
    rest.remove_prefix(5);
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::string_view query;
    auto q = rest.find('?');
    std::string_view file = rest;
    if (q != std::string_view::npos) {
        query = rest.substr(q + 1);
        file = rest.substr(0, q);
    }
    if (file.rfind("//", 0) == 0) {
        // file://authority/path: the authority is empty or "localhost"
        auto slash = file.find('/', 2);
        // An authority with no path after it leaves the file empty, which check_database_path
        // refuses.
        file = slash == std::string_view::npos ? std::string_view() : file.substr(slash);
    }
    return DatabaseUri{percent_decode(file), query};
}

}  // namespace

// Refuses names that would give each connection a private database: an empty path, ":memory:", or
// a URI with no file, ":memory:", mode=memory or vfs=memdb.
void check_database_path(const std::string& path) {
    if (path.empty()) {
        throw Error(
            "database path is empty: a file name is needed (each connection would get its own private database)");
    }
    const std::string refusal =
        "database path '" + path +
        "' names an in-memory or temporary database: every connection would get its own "
        "private database and nothing would be kept; give a file name";
    if (path == ":memory:") throw Error(refusal);
    const std::optional<DatabaseUri> uri = database_uri(path);
    if (!uri) return;
    if (uri->file.empty() || uri->file == ":memory:") throw Error(refusal);
    std::string_view query = uri->query;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view kv = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = kv.find('=');
        // Keys and values are decoded before comparison, so an escaped spelling of mode=memory is
        // refused too.
        std::string key = percent_decode(kv.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : percent_decode(kv.substr(eq + 1));
        if (key == "mode" && value == "memory") throw Error(refusal);
        if (key == "vfs" && value == "memdb") throw Error(refusal);
    }
}

// stat follows links. A missing file or folder gives false, any other failure throws, and a
// non-regular file is refused.
bool database_file_exists(const std::string& path) {
    const std::optional<DatabaseUri> uri = database_uri(path);
    const std::string& file = uri ? uri->file : path;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throw Error("cannot use the database '" + path + "'", os_error(errno));
    }
    if (!S_ISREG(st.st_mode)) throw platform::not_a_regular_file(file);
    return true;
}

// ---------- Transaction ----------

namespace {
constexpr const char* kNestedName = "orvik_nested";
}

// Nests only inside an open write unit's transaction. There a fixed savepoint name stands in for
// begin.
Transaction::Transaction(Connection& conn, std::string_view begin)
    : conn_(conn), nested_(conn.in_write_unit() && conn.in_transaction()) {
    conn_.exec(nested_ ? std::string("SAVEPOINT ") + kNestedName : std::string(begin));
}

// ROLLBACK TO undoes the work but keeps the savepoint, so RELEASE follows to leave the outer
// transaction as it was.
Transaction::~Transaction() {
    if (!done_ && conn_.in_transaction()) {
        try {
            if (nested_)
                conn_.exec(std::string("ROLLBACK TO ") + kNestedName + "; RELEASE " + kNestedName);
            else
                conn_.exec("ROLLBACK");
        } catch (...) {
            // Only an engine that has failed refuses a rollback; the next statement meets it too.
        }
    }
}

// done_ is set only after the statement succeeds, so a failed commit is still rolled back by the
// destructor.
void Transaction::commit() {
    conn_.exec(nested_ ? std::string("RELEASE ") + kNestedName : std::string("COMMIT"));
    done_ = true;
}

namespace {
// The write gate: held by the one writer of the process that is inside a
// write transaction (or about to begin one).
std::mutex& write_gate_mutex() {
    static std::mutex mu;
    return mu;
}
thread_local bool t_holds_write_gate = false;
}  // namespace

// One mutex for the whole process. The check stops a thread from locking it twice, which would
// deadlock.
WriteGate::WriteGate() {
    ORVIK_CHECK(!t_holds_write_gate);
    write_gate_mutex().lock();
    t_holds_write_gate = true;
}

// The flag is cleared before the unlock, while this thread still holds the mutex.
WriteGate::~WriteGate() {
    t_holds_write_gate = false;
    write_gate_mutex().unlock();
}

bool write_gate_held() { return t_holds_write_gate; }

// BEGIN IMMEDIATE takes the write lock at once, within the busy timeout. The unit is marked only
// after the begin succeeds.
WriteUnit::WriteUnit(Connection& conn) : conn_(conn) {
    conn_.exec("BEGIN IMMEDIATE");
    conn_.set_write_unit(true);
}

// The mark is cleared first, whatever happens to the rollback.
WriteUnit::~WriteUnit() {
    conn_.set_write_unit(false);
    if (!done_ && conn_.in_transaction()) {
        try {
            conn_.exec("ROLLBACK");
        } catch (...) {
            // Nothing was committed; closing the connection ends the transaction.
        }
    }
}

void WriteUnit::commit() {
    conn_.exec("COMMIT");
    done_ = true;
}

// The autocheckpoint counts pages. step_bytes 8388608 with 4096-byte pages gives 2048, the page
// size is taken as at least 512 and the result is at least 1.
void checkpoint_in_steps(Connection& conn, std::int64_t step_bytes) {
    if (!conn) return;
    std::int64_t page_size = 4096;
    try {
        query_one_row(conn, "PRAGMA page_size", {}, [&](const Row& r) { page_size = r.integer(0); });
    } catch (const Error&) {
        // The usual page size then.
    }
    sqlite3_wal_autocheckpoint(conn.raw(), static_cast<int>(std::max<std::int64_t>(
                                               1, step_bytes / std::max<std::int64_t>(512, page_size))));
    // The savepoints of a write unit keep their statement journals in
    // memory: on disk each commit created and deleted a file.
    sqlite3_exec(conn.raw(), "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
}

// A passive checkpoint copies what it can without waiting for readers or writers; an engine error
// throws.
void checkpoint_passive(Connection& conn) {
    if (!conn) return;
    const int rc =
        sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK) throw_db(conn.raw(), rc);
}

}  // namespace orvik::store
