#include "ui/startup.h"

#include <filesystem>

#include "base/text.h"
#include "ui/rows.h"

namespace orvik::ui {

void seed_key_store(const Environment& env, const KeySetters& setters) {
    auto seed = [&](const char* name, const std::function<void(const std::string&)>& set) {
        std::optional<std::string> value = env.get(name);
        if (!value || !set) return;
        std::string trimmed(text::trim(*value));
        if (trimmed.empty()) return;
        try {
            set(trimmed);
        } catch (const Error&) {
            // Not stopping the program: the key stays in the environment, which the console children read.
        }
    };
    seed("VT_API_KEY", setters.set_vt);
    seed("URLHAUS_AUTH_KEY", setters.set_urlhaus);
}

namespace {

std::string absolute_db_path(const std::string& path, const std::optional<std::string>& cwd) {
    // The empty path, the memory database and URI names are left for the
    // open to judge; joined to a folder they would name a file instead.
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return path;
    std::filesystem::path p(path);
    if (!p.is_absolute()) {
        if (!cwd) return path;
        p = std::filesystem::path(*cwd) / p;
    }
    // Named in every message as the file it is ("/data/ti.db", not "/start/../data/./ti.db").
    return p.lexically_normal().string();
}

}  // namespace

std::string choose_db_path(const Environment& env) {
    std::optional<std::string> cwd = env.current_dir();
    if (auto v = env.get("ORVIK_TI_DB")) return absolute_db_path(*v, cwd);
    if (!cwd) return (std::filesystem::path(".") / "ti.db").string();
    return absolute_db_path("ti.db", cwd);
}

App open_app(Services services, const std::string& db_path) {
    App app;
    app.services = std::move(services);
    app.db_path = db_path;
    try {
        // An empty path or a memory database would give the window and its
        // jobs different private databases.
        store::check_database_path(db_path);
        app.conn.emplace(store::open_connection(db_path));
    } catch (const Error& e) {
        throw Error("open " + db_path, e);
    }
    store::apply_schema(*app.conn);
    app.item_rows = load_items(*app.conn, app.items_limit);
    app.recent_iocs = load_recent_iocs(*app.conn);
    return app;
}

}  // namespace orvik::ui
