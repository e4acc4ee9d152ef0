#pragma once
// SQLite connections and statements. Every connection is opened with
// open_connection and owned by the one command, task, job or request that
// opened it; none is shared between threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvik::store {

// The engine's error, with its extended result code.
class DbError : public Error {
public:
    DbError(std::string message, int code) : Error(std::move(message)), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// True for an engine error about the database itself (full, read-only, I/O
// error, corrupt, not a database, cannot be opened): every later write to it
// fails the same way.
bool is_database_failure(const std::exception& error);

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;
// (name, count) rows of a counting query, in the query's order.
using CountPairs = std::vector<std::pair<std::string, std::int64_t>>;

// Optional helpers for binding.
inline SqlValue sql_text(const std::optional<std::string>& s) { return s ? SqlValue(*s) : SqlValue(nullptr); }

class Statement;

// A read that passes over a row that does not fit instead of failing:
// nothing when a column has another storage class, or when a text is not
// valid UTF-8 (`invalid_utf8` then says so).
template <typename T>
struct Lenient {
    std::optional<T> value;
    bool invalid_utf8 = false;
};

// A view on the current row of a stepped statement. Readers fail with
// "Invalid column type {type} at index: {index}, name: {column name}" when
// the storage class does not fit.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
    std::int64_t integer(int index) const;
    double real(int index) const;
    std::string text(int index) const;                          // must be TEXT
    std::optional<std::string> optional_text(int index) const;  // NULL -> nullopt
    // The same without a copy: valid until the statement steps or resets.
    std::string_view text_view(int index) const;
    std::optional<std::string_view> optional_text_view(int index) const;
    // The column's bytes as stored, not checked as UTF-8 (NULL as empty
    // text): for readers that judge the bytes themselves.
    std::string_view bytes_view(int index) const;
    std::optional<std::int64_t> optional_integer(int index) const;
    // Any storage class as text (NULL as empty text), invalid UTF-8 repaired
    // lossily: for readers that one damaged row must not stop.
    std::string repaired_text(int index) const;
    // A text column, or nothing when it holds another storage class (NULL
    // included) or text that is not valid UTF-8.
    Lenient<std::string> lenient_text(int index) const;
    // The column as stored: NULL, integer, real or text (a blob fails).
    SqlValue value(int index) const;
    bool is_null(int index) const;
    int column_type(int index) const;  // SQLITE_INTEGER, SQLITE_TEXT, ...
    int column_count() const;

private:
    sqlite3_stmt* stmt_;
};

class Statement {
public:
    Statement() = default;
    // `database` names the file in the errors about the file itself.
    Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned, const std::string* database = nullptr);
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    // Binds params to ?1..?n; a count mismatch fails with
    // "Wrong number of parameters passed to query. Got {given}, needed {needed}".
    void bind_all(const SqlParams& params);
    void bind(int index, const SqlValue& value);
    // Binds text where it is, without a copy: it must stay as it is until
    // the statement is reset.
    void bind_text_in_place(int index, std::string_view text);
    // Steps once: true when a row is ready.
    bool step();
    Row row() const { return Row(stmt_); }
    void reset();  // resets and clears bindings
    int parameter_count() const;
    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class StatementScope;
    friend class Connection;
    template <typename>
    friend class Rows;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool owned_ = true;
    const std::string* database_ = nullptr;
    bool in_scope_ = false;  // a StatementScope uses it
};

// Resets a cached statement (and clears its bindings) when the scope ends,
// also by an exception, so the next user of the cache gets it fresh. The
// cache never hands out a statement whose scope is still open: that reset
// would end the rows of the user still stepping through them.
class StatementScope {
public:
    explicit StatementScope(Statement& statement);
    ~StatementScope() {
        statement_.reset();
        statement_.in_scope_ = false;
    }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

private:
    Statement& statement_;
};

class Connection {
public:
    Connection();
    explicit Connection(sqlite3* db, std::string path = {});
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Runs a batch of statements (no results).
    void exec(std::string_view sql);
    // A prepared statement from the connection's cache (reset when returned).
    Statement& prepare_cached(const std::string& sql);
    // A fresh statement owned by the caller.
    Statement prepare(std::string_view sql);
    // Runs one statement with parameters; returns the changed-row count.
    std::int64_t execute(const std::string& sql, const SqlParams& params = {});
    // Runs a query, calling fn for every row.
    void query(const std::string& sql, const SqlParams& params, const std::function<void(const Row&)>& fn);

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    bool in_transaction() const;
    sqlite3* raw() const { return db_; }
    // The database path as the connection was opened with it.
    const std::string& path() const;
    explicit operator bool() const { return db_ != nullptr; }
    // For a connection that several threads take turns on (the feed run's
    // writer): from now on it is used only by a thread that holds the
    // WriteGate, and every statement it prepares or runs checks that.
    void use_under_write_gate();

private:
    friend class Transaction;
    friend class WriteUnit;
    struct Cache;
    // True while a WriteUnit is open on this connection.
    bool in_write_unit() const;
    void set_write_unit(bool open);
    void check_write_gate() const;
    const std::string* database_name() const;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Cache> cache_;
};

// Process-wide memory settings, called first thing by both programs, before
// any connection is opened: glibc keeps freed memory in its heaps (at most
// eight) instead of trimming them on every large free (each trim is an
// madvise and a TLB shootdown on every core), and SQLite keeps no memory
// statistics (they take one process-wide mutex on every allocation of every
// connection).
void tune_process_memory();
// The free top a heap may keep before it is given back, as tuned above.
inline constexpr std::size_t kHeapTrimThreshold = 64 * 1024 * 1024;

// Read-write, created when missing, URI names, no mutex, extended result
// codes, busy time-out 5000 ms, foreign keys enforced from the start.
Connection open_connection(const std::string& path);
// The same, read-only (the file must exist).
Connection open_connection_read_only(const std::string& path);
// Refuses "", ":memory:" and memory URIs with a clear error (each connection
// would get its own private database).
void check_database_path(const std::string& path);
// Whether the file a database path names (a "file:" URI's path, decoded)
// exists, for a command that opens it only later: false when it does not
// (yet); "'{file}' is not a regular file" for a device, FIFO or folder, and
// an Error naming the path when it cannot be looked at.
bool database_file_exists(const std::string& path);

// True when `target` is the file of the database `conn` has open or one of
// its companions ("-wal", "-shm", "-journal"): the same file by device and
// inode, whatever the spelling or the links that lead to it; a companion
// that is not there yet, by its folder (device and inode) and name, as is a
// target that is not there (a dangling link followed to where it points).
bool is_database_file(const Connection& conn, const std::filesystem::path& target);

// Runs `export_rows`, which reads rows of `conn` into an output: an engine
// error on the way (preparing or stepping a statement) is the database's,
// "could not read the database '{path}'" with the engine's text as its
// cause, and never a failure of the output (replace_file_via_temp passes a
// DbError of its writer on as it is).
void reading_database(const Connection& conn, const std::function<void()>& export_rows);

// What SQLite's length() gives for a text: its characters before the first NUL.
std::int64_t sqlite_text_length(std::string_view text);

// A database is ours when it holds no tables, only what the TAXII pull
// stores (`stix_objects`), or our `items` table with all its columns; the
// records of extracted artifacts count for nothing (an older build's reset
// leaves them, as it drops only the tables it knows). Any
// other is refused with "not an orvik-ti database: {path}" before anything
// is written to it, whatever table names it shares with ours; one whose
// `items` has our `item_url` and `source_url` but lacks other columns with
// "{path} is an orvik-ti database in an older layout: items has no column
// {name}" (or "no columns {a}, {b}"). Every writer that may meet a database
// first calls this (the schema batch does).
void check_own_database(Connection& conn);
// The shared schema batch, statement by statement in autocommit mode, after
// check_own_database. Records of extracted artifacts found without the
// `artifacts` table are cleared once the batch has made it again.
void apply_schema(Connection& conn);
// The smaller batch that the tag backfill runs on its own connection:
// foreign keys on, then the item_cves / item_malware tables and their four
// indexes in one transaction.
void apply_tag_tables_batch(Connection& conn);
// Drops every table of the store (the pull's included) in one transaction,
// with foreign keys off meanwhile, then compacts the file. The next schema
// batch recreates the tables.
void reset_database(Connection& conn);

// Every row of a cached statement as read by `reader`; the first failure is
// the error (no partial list).
template <typename F>
auto query_rows(Connection& conn, const std::string& sql, const SqlParams& params, F&& reader)
    -> std::vector<decltype(reader(std::declval<const Row&>()))>;
// The (text, integer) rows of a cached statement.
CountPairs query_count_pairs(Connection& conn, const std::string& sql, const SqlParams& params);

// The rows of one statement, each read into a record as it is stepped to.
// The statement is prepared (and bound) when the cursor is made, so a failed
// prepare is the maker's error; a failed step or read is next()'s. A cached
// statement is reset when the cursor ends.
template <typename Record>
class Rows {
public:
    using Reader = std::function<Record(const Row&)>;
    // A fresh statement, owned by the cursor.
    Rows(Statement&& statement, Reader read)
        : owned_(std::move(statement)), statement_(&owned_), read_(std::move(read)) {}
    // A statement of the connection's cache, reset when the cursor ends.
    // Like a StatementScope, it keeps the cache from handing the statement
    // out again meanwhile.
    Rows(Statement& cached, Reader read) : statement_(&cached), cached_(true), read_(std::move(read)) {
        cached.in_scope_ = true;
    }
    Rows(Rows&& o) noexcept
        : owned_(std::move(o.owned_)),
          statement_(o.cached_ ? o.statement_ : &owned_),
          cached_(std::exchange(o.cached_, false)),
          read_(std::move(o.read_)) {
        o.statement_ = nullptr;
    }
    Rows& operator=(Rows&&) = delete;
    ~Rows() {
        if (cached_ && statement_) {
            statement_->reset();
            statement_->in_scope_ = false;
        }
    }
    // The next row's record; nothing after the last row.
    std::optional<Record> next() {
        if (!statement_ || !statement_->step()) return std::nullopt;
        return read_(statement_->row());
    }

private:
    Statement owned_;
    Statement* statement_ = nullptr;
    bool cached_ = false;
    Reader read_;
};

// The first row as read by `reader`; NoRowsError when there is none.
template <typename F>
auto query_one_row(Connection& conn, const std::string& sql, const SqlParams& params, F&& reader)
    -> decltype(reader(std::declval<const Row&>()));

// A transaction that rolls back unless committed. Inside a WriteUnit it is a
// savepoint of the unit's transaction: a failure rolls back its own work
// only, and its commit releases it.
class Transaction {
public:
    explicit Transaction(Connection& conn, std::string_view begin = "BEGIN DEFERRED");
    ~Transaction();
    void commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Connection& conn_;
    bool nested_ = false;
    bool done_ = false;
};

// Held by a writer of this process for the whole of a write transaction, so
// that the process's writers queue on one lock instead of sleep-polling each
// other in the engine's busy handler; the busy time-out is then spent only
// on other processes. Never take it twice in one thread (checked: the
// second would wait for the first for ever).
class WriteGate {
public:
    WriteGate();
    ~WriteGate();
    WriteGate(const WriteGate&) = delete;
    WriteGate& operator=(const WriteGate&) = delete;
};
// True while the calling thread holds the WriteGate.
bool write_gate_held();

// One write transaction ("BEGIN IMMEDIATE") held under the WriteGate, for a
// writer that stores several things in one commit; the Transactions of what
// it calls become savepoints of it. Rolls back unless committed. Its
// constructor throws the engine's error (busy past the time-out, read-only).
class WriteUnit {
public:
    explicit WriteUnit(Connection& conn);
    ~WriteUnit();
    void commit();
    WriteUnit(const WriteUnit&) = delete;
    WriteUnit& operator=(const WriteUnit&) = delete;

private:
    WriteGate gate_;
    Connection& conn_;
    bool done_ = false;
};

// A connection of a long write run (the feed run's writer and its tasks'
// connections) keeps the write-ahead log bounded while the run goes on: a
// commit that leaves `step_bytes` of log or more runs a passive checkpoint
// (SQLite's own, on the committing connection). Writers of this process
// commit under the write gate, so none appends while it copies, and the
// log starts over at the next write once it has all been copied; one that
// readers keep from finishing is taken up by the next commit. Statement
// journals of the unit's savepoints stay in memory.
inline constexpr std::int64_t kCheckpointStepBytes = 8 * 1024 * 1024;
void checkpoint_in_steps(Connection& conn, std::int64_t step_bytes = kCheckpointStepBytes);
// One passive checkpoint now; its failure is returned as the engine's error.
void checkpoint_passive(Connection& conn);

// --- implementation of the template ---
void throw_no_rows();
template <typename F>
auto query_one_row(Connection& conn, const std::string& sql, const SqlParams& params, F&& reader)
    -> decltype(reader(std::declval<const Row&>())) {
    Statement& st = conn.prepare_cached(sql);
    StatementScope scope{st};
    st.bind_all(params);
    if (!st.step()) throw_no_rows();
    return reader(st.row());
}

template <typename F>
auto query_rows(Connection& conn, const std::string& sql, const SqlParams& params, F&& reader)
    -> std::vector<decltype(reader(std::declval<const Row&>()))> {
    Statement& st = conn.prepare_cached(sql);
    StatementScope scope{st};
    st.bind_all(params);
    std::vector<decltype(reader(std::declval<const Row&>()))> out;
    while (st.step()) out.push_back(reader(st.row()));
    return out;
}

}  // namespace orvik::store
