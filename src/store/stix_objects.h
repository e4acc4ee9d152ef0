#pragma once
// The `stix_objects` table: the STIX objects that the TAXII pull stores and
// the server's OSINT collection serves.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/db.h"

namespace orvik::store {

// Creates the table when it is missing (the pull's own statement; the
// schema batch does not make it).
void create_stix_objects_table(Connection& conn);

// The connection's temporary table of the versions one pull has read,
// made when missing and emptied.
void create_empty_pulled_versions_table(Connection& conn);
// The connection's temporary table of the ids one pull has stored, made
// when missing and emptied.
void create_empty_stored_ids_table(Connection& conn);

// The pull's insert (INSERT OR REPLACE by id), prepared when made; no
// transaction of its own.
class StixObjectWriter {
public:
    explicit StixObjectWriter(Connection& conn);
    void put(const std::string& id, const std::string& type, std::string_view raw);
    // The raw text stored under `id`, byte for byte (not checked as UTF-8;
    // a raw that is no text as empty text), handed to `read` where the
    // engine holds it (valid during the call); nothing when no row has
    // that id.
    void read_stored(const std::string& id, const std::function<void(std::string_view)>& read);

private:
    Statement insert_, stored_;
};

// The versions of objects (id and `modified`) that one pull has read, kept
// in a temporary table of its connection, so that its memory does not grow
// with them. Made empty when made.
class PulledVersions {
public:
    explicit PulledVersions(Connection& conn);
    // Notes a version; true when this pull had not read it before.
    bool note(const std::string& id, std::string_view modified);

private:
    Connection& conn_;
    Statement insert_;
};

// The ids of the objects that one pull has stored or replaced, kept in a
// temporary table of its connection as the versions are. Made empty when
// made. Notes made in a transaction that is rolled back are undone with it.
class StoredIds {
public:
    explicit StoredIds(Connection& conn);
    // Notes an id stored; true when this pull had not stored it before.
    bool note(const std::string& id);

private:
    Connection& conn_;
    Statement insert_;
};

// The pulled indicators in the order of their ids, after `after` when given;
// rows without a text id (which no pull writes) are left out. Prepared and
// bound when made (the engine's error, "no such table: stix_objects" before
// any pull).
class PulledIndicators {
public:
    PulledIndicators(Connection& conn, const std::optional<std::string>& after);
    bool next() { return rows_.step(); }
    // The current row's id as stored, byte for byte (not checked as UTF-8);
    // valid until the next step.
    std::string_view id_bytes() const;
    Lenient<std::string> raw() const;

private:
    Statement rows_;
};

}  // namespace orvik::store
