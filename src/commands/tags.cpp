/*
 * Implements the tag and artifact commands over an open store connection. Each command that takes
 * an item URL first resolves it to an item id, so an unknown URL fails with one readable message
 * before anything is printed or written. The listings stream their rows through print_rows.
 * add_artifact inserts, or else adopts an existing row, inside one immediate transaction.
 * export_artifacts streams the matching rows into a temporary file from within
 * store::reading_database, writing one JSON object per line.
 */
#include "commands/tags.h"

#include <cerrno>
#include <fstream>

#include "base/error.h"
#include "base/line_writer.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/url.h"
#include "commands/items.h"
#include "commands/json_text.h"
#include "platform/text_file.h"
#include "store/artifacts.h"
#include "store/db.h"
#include "store/items.h"
#include "store/replace_file.h"
#include "store/tags.h"

namespace orvik::commands {
namespace {

using store::Connection;

std::int64_t item_id_by_url(Connection& conn, const std::string& url) {
    try {
        return store::find_item_by_url(conn, url);
    } catch (const NoRowsError&) {
        // Only the no-rows case is reworded, with the URL in its shown form; any other error
        // passes through unchanged.
        throw NoRowsError("no item with url '" + shown_url(url) + "'");
    }
}

// Prints the heading once the statement is prepared, then each row's line
// as the row is read: a row that cannot be read ends the command, and the
// lines printed before it stay.
template <typename Record, typename Line>
void print_rows(store::Rows<Record> rows, const std::string& heading, Line line_of) {
    out_line(heading);
    while (std::optional<Record> r = rows.next()) out_line(line_of(*r));
}

}  // namespace

store::LinkedTag add_tag(Connection& conn, const std::string& item_url, const std::string& name,
                         const std::string& kind) {
    return store::link_tag(conn, item_id_by_url(conn, item_url), name, kind);
}

void list_tags(Connection& conn, const std::string& item_url) {
    // The id is discarded: the lookup runs only so an unknown URL throws instead of printing a
    // heading over no tags.
    item_id_by_url(conn, item_url);
    print_rows(store::tags_of_item(conn, item_url), "Tags for " + shown_url(item_url),
               [](const store::ItemTag& t) { return " - " + t.name + " (" + t.kind + ")"; });
}

void find_by_tag(Connection& conn, const std::string& name, std::int64_t days, bool include_junk) {
    // A negative window is refused before the query is prepared, so not even the heading is
    // printed.
    check_days_not_negative(days);
    print_rows(store::items_tagged(conn, name, days, include_junk),
               "[+] Items tagged '" + name + "':", [](const store::TaggedItem& r) {
                   // Missing title or date print as empty text, so a row with neither still gives
                   // its two lines.
                   return " - [" + shown_if_url(r.source) + "] " + r.title.value_or("") + "  (" +
                          r.published_at.value_or("") + ")\n   " + shown_url(r.item_url);
               });
}

StoredArtifact add_artifact(Connection& conn, const std::string& item_url, const std::string& kind,
                            const std::string& name, const std::optional<std::string>& file,
                            const std::optional<std::string>& content) {
    const std::int64_t item_id = item_id_by_url(conn, item_url);
    std::string body;
    if (file) {
        try {
            // The read is bounded by kInputFileBound, and any failure is rethrown with the file
            // path as context.
            body = platform::read_text_file(*file, platform::kInputFileBound);
        } catch (const Error& e) {
            throw e.context("reading file " + *file);
        }
    } else if (content) {
        body = *content;
    }
    // This check also covers the case where neither --file nor --content was given, since the body
    // then stays empty.
    if (text::is_blank(body)) throw Error("artifact content is empty; provide --file or --content");
    const std::string stored_name = name.empty() ? kind : name;
    // A row that rule extraction stored with this text becomes the analyst's:
    // storing the page again no longer replaces it.
    store::Transaction tx(conn, "BEGIN IMMEDIATE");
    StoredArtifact stored{stored_name, true};
    // A zero result means no row was inserted; the existing row is adopted, and the name it
    // already had is reported with added false.
    if (store::insert_artifact(conn, item_id, kind, stored_name, body) == 0) {
        store::adopt_artifact(conn, item_id, kind, body);
        stored = {store::artifact_name(conn, item_id, kind, body), false};
    }
    tx.commit();
    return stored;
}

void list_artifacts(Connection& conn, const std::string& item_url) {
    item_id_by_url(conn, item_url);
    print_rows(store::artifacts_of_item(conn, item_url), "Artifacts for " + shown_url(item_url),
               [](const store::ArtifactEntry& a) {
                   return " - " + a.kind + ": " + a.name + " (" + std::to_string(a.length) + " bytes)";
               });
}

std::uint64_t export_artifacts(Connection& conn, const std::string& kind, const std::string& out,
                               std::int64_t days, bool include_junk, std::int64_t limit) {
    std::uint64_t written = 0;
    store::reading_database(conn, [&] {
        store::Rows<store::ExportedArtifact> rows =
            store::artifacts_for_export(conn, kind, days, include_junk, limit);
        store::replace_file_via_temp(out, [&](const std::string& temp) {
            // errno is cleared before each stream step so a stale value is never reported; when
            // the stream failed without setting it, EIO is used.
            errno = 0;
            std::ofstream file(temp, std::ios::binary | std::ios::out | std::ios::trunc);
            if (!file.is_open()) throw os_error(errno ? errno : EIO);
            auto check = [&] {
                if (!file) throw os_error(errno ? errno : EIO);
            };
            while (std::optional<store::ExportedArtifact> r = rows.next()) {
                // json_string_object orders keys by byte, so every line reads content, item_url,
                // kind, name, published_at, source, title.
                std::string line = json_string_object({{"kind", r->kind},
                                                       {"name", r->name},
                                                       {"content", r->content},
                                                       {"source", r->source.value_or("")},
                                                       {"title", r->title.value_or("")},
                                                       {"published_at", r->published_at.value_or("")},
                                                       {"item_url", r->item_url}});
                line.push_back('\n');
                errno = 0;
                file.write(line.data(), static_cast<std::streamsize>(line.size()));
                check();
                // Counts only lines whose write and check succeeded; with no rows, the file is
                // still created empty and 0 is returned.
                ++written;
            }
            errno = 0;
            file.flush();
            check();
            // Closing can fail after a successful flush, so its state is checked on its own.
            file.close();
            if (file.fail()) throw os_error(errno ? errno : EIO);
        });
    });
    return written;
}

}  // namespace orvik::commands
