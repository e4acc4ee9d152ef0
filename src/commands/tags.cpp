#include "commands/tags.h"

#include <cerrno>
#include <fstream>
#include <functional>

#include "base/error.h"
#include "base/line_writer.h"
#include "base/os_error.h"
#include "base/text.h"
#include "commands/items.h"
#include "commands/json_text.h"
#include "platform/text_file.h"
#include "store/db.h"
#include "store/items.h"
#include "store/replace_file.h"

namespace orvik::commands {
namespace {

using store::Connection;
using store::Row;

std::int64_t item_id_by_url(Connection& conn, const std::string& url) {
    try {
        return store::find_item_by_url(conn, url);
    } catch (const NoRowsError&) {
        throw NoRowsError("no item with url '" + url + "'");
    }
}

// Prints the heading once the statement is prepared, then each row's line
// as the row is read: a row that cannot be read ends the command, and the
// lines printed before it stay.
void print_rows(Connection& conn, const std::string& sql, const store::SqlParams& params,
                const std::string& heading, const std::function<std::string(const Row&)>& line_of) {
    store::Statement st = conn.prepare(sql);
    st.bind_all(params);
    out_line(heading);
    while (st.step()) out_line(line_of(st.row()));
}

}  // namespace

void add_tag(Connection& conn, const std::string& item_url, const std::string& name,
             const std::string& kind) {
    const std::int64_t item_id = item_id_by_url(conn, item_url);
    // The tag and its link go in together, or not at all. The write lock is
    // taken first, so the lookup and the inserts see one state of the file.
    store::Transaction tx(conn, "BEGIN IMMEDIATE");
    std::int64_t tag_id = 0;
    try {
        tag_id = store::query_one_row(conn, "SELECT id FROM tags WHERE name=?1", {name},
                                      [](const Row& r) { return r.integer(0); });
    } catch (const NoRowsError&) {
        conn.execute("INSERT INTO tags(name, kind) VALUES (?1,?2)", {name, kind});
        tag_id = conn.last_insert_rowid();
    }
    conn.execute("INSERT OR IGNORE INTO item_tags(item_id, tag_id) VALUES (?1,?2)", {item_id, tag_id});
    tx.commit();
}

void list_tags(Connection& conn, const std::string& item_url) {
    print_rows(conn,
               "SELECT t.name, t.kind\n         FROM item_tags it JOIN tags t ON it.tag_id=t.id\n"
               "         WHERE it.item_id = (SELECT id FROM items WHERE item_url=?1)",
               {item_url}, "Tags for " + item_url, [](const Row& r) {
                   std::string tag = r.text(0);
                   std::string kind = r.text(1);
                   return " - " + tag + " (" + kind + ")";
               });
}

void find_by_tag(Connection& conn, const std::string& name, std::int64_t days, bool include_junk) {
    check_days_not_negative(days);
    std::string sql =
        "SELECT it.source, it.title, it.item_url, it.published_at\n"
        "         FROM items it\n"
        "         JOIN item_tags jt ON jt.item_id = it.id\n"
        "         JOIN tags t      ON t.id = jt.tag_id\n"
        "         WHERE t.name = ?1 AND datetime(COALESCE(it.published_at, it.first_seen_at)) >= ";
    sql += "datetime('now','-" + std::to_string(days) + " days')";
    sql += " ";
    if (!include_junk) sql += "AND it.is_junk=0 ";
    sql += "ORDER BY datetime(COALESCE(it.published_at, it.first_seen_at)) DESC LIMIT 200";

    print_rows(conn, sql, {name}, "[+] Items tagged '" + name + "':", [](const Row& r) {
        std::string source = r.text(0);
        std::string title = r.optional_text(1).value_or("");
        std::string url = r.text(2);
        std::string published = r.optional_text(3).value_or("");
        return " - [" + source + "] " + title + "  (" + published + ")\n   " + url;
    });
}

void add_artifact(Connection& conn, const std::string& item_url, const std::string& kind,
                  const std::string& name, const std::optional<std::string>& file,
                  const std::optional<std::string>& content) {
    const std::int64_t item_id = item_id_by_url(conn, item_url);
    std::string body;
    if (file) {
        try {
            body = platform::read_text_file(*file);
        } catch (const Error& e) {
            throw e.context("reading file " + *file);
        }
    } else if (content) {
        body = *content;
    }
    if (text::is_blank(body)) throw Error("artifact content is empty; provide --file or --content");
    const std::string stored_name = name.empty() ? kind : name;
    conn.execute("INSERT OR IGNORE INTO artifacts(item_id, kind, name, content) VALUES (?1,?2,?3,?4)",
                 {item_id, kind, stored_name, body});
}

void list_artifacts(Connection& conn, const std::string& item_url) {
    print_rows(conn,
               "SELECT a.kind, a.name, length(a.content)\n         FROM artifacts a\n"
               "         WHERE a.item_id = (SELECT id FROM items WHERE item_url=?1)\n"
               "         ORDER BY a.kind, a.name",
               {item_url}, "Artifacts for " + item_url, [](const Row& r) {
                   std::string kind = r.text(0);
                   std::string name = r.text(1);
                   std::int64_t length = r.integer(2);
                   return " - " + kind + ": " + name + " (" + std::to_string(length) + " bytes)";
               });
}

void export_artifacts(Connection& conn, const std::string& kind, const std::string& out, std::int64_t days,
                      bool include_junk, std::int64_t limit) {
    std::string window;
    if (days >= 1)
        window = " AND datetime(COALESCE(it.published_at, it.first_seen_at)) >= datetime('now','-" +
                 std::to_string(days) + " days') ";
    std::string junk = include_junk ? "" : " AND it.is_junk=0 ";
    std::string sql =
        "SELECT a.kind, a.name, a.content, it.source, it.title, it.published_at, it.item_url\n"
        "         FROM artifacts a\n"
        "         JOIN items it ON it.id = a.item_id\n"
        "         WHERE a.kind = ?1 ";
    sql += window;
    sql += " ";
    sql += junk;
    sql +=
        "\n         ORDER BY datetime(COALESCE(it.published_at, it.first_seen_at)) DESC\n         LIMIT ?2";

    store::Statement st = conn.prepare(sql);
    st.bind(1, kind);
    st.bind(2, limit);

    store::replace_file_via_temp(out, [&](const std::string& temp) {
        errno = 0;
        std::ofstream file(temp, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!file.is_open()) throw os_error(errno ? errno : EIO);
        auto check = [&] {
            if (!file) throw os_error(errno ? errno : EIO);
        };
        while (st.step()) {
            Row r = st.row();
            std::string line = json_string_object({{"kind", r.text(0)},
                                                   {"name", r.text(1)},
                                                   {"content", r.text(2)},
                                                   {"source", r.optional_text(3).value_or("")},
                                                   {"title", r.optional_text(4).value_or("")},
                                                   {"published_at", r.optional_text(5).value_or("")},
                                                   {"item_url", r.text(6)}});
            line.push_back('\n');
            errno = 0;
            file.write(line.data(), static_cast<std::streamsize>(line.size()));
            check();
        }
        errno = 0;
        file.flush();
        check();
        file.close();
        if (file.fail()) throw os_error(errno ? errno : EIO);
    });
}

}  // namespace orvik::commands
