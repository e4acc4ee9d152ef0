#include "taxii/pull.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "base/url.h"
#include "config/site_settings.h"
#include "net/http.h"
#include "store/db.h"
#include "store/stix_objects.h"
#include "taxii/media_types.h"

namespace orvik::taxii {

namespace {

using json = nlohmann::json;
using Deadline = std::chrono::steady_clock::time_point;

// Accept is kTaxiiMediaType: a TAXII 2.1 server answers 406 to any other.
// Asked for on every objects page, the ones after the first included: some
// servers fail a `next` that comes without it. A server may send fewer.
constexpr const char* kPageLimit = "1000";

std::string user_agent() { return "OrvIK-TI/0.9 (+" + site_settings().maker_contact + ")"; }

struct Fetcher {
    const TaxiiPullLimits& limits;
    std::optional<std::string> authorization;
    Deadline deadline;

    json get(const std::string& url) const {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            throw Error("TAXII pull timed out after " + std::to_string(limits.total_timeout.count() / 1000) +
                        " s");
        HttpClientOptions o;
        o.user_agent = user_agent();
        o.timeout = remaining;
        o.connect_timeout = std::min(limits.connect_timeout, remaining);
        o.max_body_bytes = limits.max_body_bytes;
        HttpClient client(o);
        HttpHeaders headers{{"Accept", kTaxiiMediaType}};
        if (authorization) headers.emplace_back("Authorization", *authorization);
        HttpResponse res = client.get(url, headers);
        if (!res.ok()) {
            const std::string line = "HTTP " + status_text(res.status) + " for " + shown_url(url);
            throw Error(res.body.empty() ? line : line + ": " + printable_remote_body(res.body));
        }
        try {
            return json::parse(res.body);
        } catch (const json::exception& e) {
            throw Error("JSON decode failed for " + shown_url(url) + ": " + printable_remote_body(e.what()) +
                        "\nBody: " + printable_remote_body(res.body));
        }
    }
};

struct ChosenCollection {
    std::string id;
};

ChosenCollection choose_collection(const json& doc, const std::string& wanted) {
    if (!doc.is_object()) throw Error("invalid type: expected a collections document (a JSON object)");
    auto it = doc.find("collections");
    if (it == doc.end()) throw Error("missing field `collections`");
    if (!it->is_array()) throw Error("invalid type: `collections` is not a list");
    std::vector<std::pair<std::string, std::optional<std::string>>> list;
    std::size_t index = 0;
    for (const auto& c : *it) {
        if (!c.is_object())
            throw Error("invalid type: collection " + std::to_string(index) + " is not an object");
        auto id = c.find("id");
        if (id == c.end()) throw Error("missing field `id` in collection " + std::to_string(index));
        if (!id->is_string())
            throw Error("invalid type: `id` of collection " + std::to_string(index) + " is not a string");
        std::optional<std::string> title;
        if (auto t = c.find("title"); t != c.end() && !t->is_null()) {
            if (!t->is_string())
                throw Error("invalid type: `title` of collection " + std::to_string(index) +
                            " is not a string");
            title = t->get<std::string>();
        }
        list.emplace_back(id->get<std::string>(), std::move(title));
        ++index;
    }
    if (list.empty()) throw Error("no collection found");
    for (const auto& [id, title] : list) {
        if (title && *title == wanted) return {id};
    }
    return {list.front().first};
}

}  // namespace

std::string join_url(std::string_view base, std::string_view tail) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
    std::string out(base);
    out += '/';
    out += tail;
    return out;
}

std::string printable_remote_body(std::string_view body, std::size_t cap) {
    std::string_view cut = text::cut_at_boundary(body, cap);
    std::string repaired = text::repair_utf8(cut);
    std::string out;
    out.reserve(repaired.size());
    std::size_t i = 0;
    while (i < repaired.size()) {
        std::size_t start = i;
        char32_t c = text::next_char(repaired, i);
        bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
                       (c >= 0x2066 && c <= 0x2069);
        if (!control) {
            out.append(repaired, start, i - start);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(c));
            out += buf;
        }
    }
    if (cut.size() < body.size()) out += "... (" + std::to_string(body.size()) + " bytes in all)";
    return out;
}

void taxii_pull(const TaxiiPullOptions& options, const TaxiiPullLimits& limits) {
    store::check_database_path(options.db_path);
    Fetcher fetch{limits, std::nullopt, std::chrono::steady_clock::now() + limits.total_timeout};
    if (!options.api_key.empty()) fetch.authorization = "Bearer " + options.api_key;

    fetch.get(options.server);
    out_line("[taxii] connected to " + shown_url(options.server));

    std::string root = join_url(options.server, options.api_root);
    json collections = fetch.get(join_url(root, "collections"));
    ChosenCollection chosen = choose_collection(collections, options.collection);
    out_line("[taxii] using collection: " + chosen.id);

    std::string objects_url = join_url(root, "collections/" + percent_encode(chosen.id) + "/objects");
    std::vector<json> objects;
    std::string url = objects_url + "?limit=" + kPageLimit;
    for (std::size_t page = 1;; ++page) {
        json doc = fetch.get(url);
        if (doc.is_object()) {
            if (auto it = doc.find("objects"); it != doc.end() && it->is_array()) {
                for (auto& o : *it) objects.push_back(std::move(o));
            }
        }
        bool more = doc.is_object() && doc.value("more", false) == true;
        if (!more) break;
        auto next = doc.is_object() ? doc.find("next") : doc.end();
        if (next == doc.end() || !next->is_string() || next->get<std::string>().empty()) {
            err_line("[taxii] the server says more objects remain but gives no next page; stopping");
            break;
        }
        if (page >= limits.max_pages) {
            err_line("[taxii] stopped after " + std::to_string(limits.max_pages) +
                     " pages; more objects remain on the server");
            break;
        }
        url = objects_url + "?limit=" + kPageLimit + "&next=" + percent_encode(next->get<std::string>());
    }
    out_line("[taxii] pulled " + std::to_string(objects.size()) + " objects");

    store::Connection conn = store::open_connection(options.db_path);
    store::check_own_database(conn);
    store::create_stix_objects_table(conn);
    if (!objects.empty()) {
        store::Transaction tx(conn, "BEGIN DEFERRED");
        store::StixObjectWriter writer(conn);
        std::size_t skipped = 0;
        for (const auto& o : objects) {
            auto id = o.is_object() ? o.find("id") : o.end();
            if (!o.is_object() || id == o.end() || !id->is_string()) {
                ++skipped;
                continue;
            }
            std::string type;
            if (auto t = o.find("type"); t != o.end() && t->is_string()) type = t->get<std::string>();
            writer.put(id->get<std::string>(), type, o.dump());
        }
        tx.commit();
        if (skipped > 0)
            err_line("[taxii] skipped " + std::to_string(skipped) + " objects without a string id");
    }
    out_line("[taxii] stored into " + options.db_path);
}

}  // namespace orvik::taxii
