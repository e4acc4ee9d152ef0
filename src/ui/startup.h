#pragma once
// Start-up of the desktop program before its window: key seeding, the
// database path, the connection with the schema and the first lists.
#include <functional>
#include <string>

#include "ui/app.h"
#include "ui/services.h"

namespace orvik::ui {

struct KeySetters {
    std::function<void(const std::string&)> set_vt;
    std::function<void(const std::string&)> set_urlhaus;
};

// Stores trimmed, non-blank VT_API_KEY and URLHAUS_AUTH_KEY through the
// setters; failures of the store are ignored.
void seed_key_store(const Environment& env, const KeySetters& setters);

// ORVIK_TI_DB when set, else "<current folder>/ti.db", else "./ti.db". A
// relative path is joined to the current folder here, once, so that the
// children, which run in the database's folder, open the window's file;
// an absolute one is made lexically normal (no "." or ".." parts).
std::string choose_db_path(const Environment& env);

// Opens the database (error "open {path}" with the cause), runs the schema
// and loads the first item rows (limit 50) and IOCs. Throws Error.
App open_app(Services services, const std::string& db_path);

}  // namespace orvik::ui
