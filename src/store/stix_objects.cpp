#include "store/stix_objects.h"

#include <sqlite3.h>

namespace orvik::store {

StixObjectWriter::StixObjectWriter(Connection& conn)
    : insert_(conn.prepare("INSERT OR REPLACE INTO stix_objects (id, type, raw) VALUES (?1, ?2, ?3)")),
      stored_(conn.prepare("SELECT raw FROM stix_objects WHERE id = ?1")) {}

void StixObjectWriter::put(const std::string& id, const std::string& type, std::string_view raw) {
    StatementScope scope{insert_};  // reset when done, so no binding outlives `raw`
    insert_.bind(1, id);
    insert_.bind(2, type);
    // An object may be as large as a page: it is read where it is, not copied first.
    insert_.bind_text_in_place(3, raw);
    insert_.step();
}

void StixObjectWriter::read_stored(const std::string& id, const std::function<void(std::string_view)>& read) {
    StatementScope scope{stored_};
    stored_.bind(1, id);
    if (!stored_.step()) return;
    const Row row = stored_.row();
    read(row.column_type(0) == SQLITE_TEXT ? row.bytes_view(0) : std::string_view());
}

namespace {
// The connection, its temporary table made (empty) by `make` first.
Connection& with_empty(Connection& conn, void (*make)(Connection&)) {
    make(conn);
    return conn;
}
}  // namespace

PulledVersions::PulledVersions(Connection& conn)
    : conn_(with_empty(conn, create_empty_pulled_versions_table)),
      insert_(conn.prepare("INSERT OR IGNORE INTO temp.pulled_versions (id, modified) VALUES (?1, ?2)")) {}

bool PulledVersions::note(const std::string& id, std::string_view modified) {
    StatementScope scope{insert_};
    insert_.bind(1, id);
    insert_.bind(2, std::string(modified));  // an empty view may have no data, which would bind NULL
    insert_.step();
    return conn_.changes() == 1;
}

StoredIds::StoredIds(Connection& conn)
    : conn_(with_empty(conn, create_empty_stored_ids_table)),
      insert_(conn.prepare("INSERT OR IGNORE INTO temp.pulled_stored_ids (id) VALUES (?1)")) {}

bool StoredIds::note(const std::string& id) {
    StatementScope scope{insert_};
    insert_.bind(1, id);
    insert_.step();
    return conn_.changes() == 1;
}

namespace {
std::string pulled_query(bool after_key) {
    return std::string("SELECT id, raw FROM stix_objects WHERE type = 'indicator' AND typeof(id) = 'text' ") +
           (after_key ? "AND id > ?1 " : "AND id >= '' ") + "ORDER BY id";
}
}  // namespace

PulledIndicators::PulledIndicators(Connection& conn, const std::optional<std::string>& after)
    : rows_(conn.prepare(pulled_query(after.has_value()))) {
    if (after) rows_.bind(1, *after);
}

std::string_view PulledIndicators::id_bytes() const { return rows_.row().bytes_view(0); }

Lenient<std::string> PulledIndicators::raw() const { return rows_.row().lenient_text(1); }

}  // namespace orvik::store
