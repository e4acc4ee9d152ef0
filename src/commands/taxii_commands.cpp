// The taxii-serve and taxii-ingest arms.
#include <cstdlib>
#include <optional>
#include <string>

#include "base/console_interface.h"
#include "base/error.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "commands/dispatch.h"
#include "commands/prepare.h"
#include "store/db.h"
#include "taxii/pull.h"
#include "taxii/server.h"

namespace orvik::commands {

namespace {

// An environment variable that is set and valid UTF-8, taken as it is.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

namespace {
// The given key, even an empty one; else ORVIK_TAXII_API_KEY; else none.
std::optional<std::string> taxii_api_key_from_env(const std::optional<std::string>& given) {
    if (given) return given;
    return env_text("ORVIK_TAXII_API_KEY");
}
}  // namespace

void run_taxii_serve(RunContext&, const cli::TaxiiServe& command) {
    const auto& args = command.args;
    std::optional<std::string> key = taxii_api_key_from_env(args.api_key);
    // "Bearer " with nothing after it would pass: an empty key guards nothing.
    if (key && key->empty())
        throw Error(
            "empty TAXII API key: give a non-empty --api-key or ORVIK_TAXII_API_KEY, or none to serve openly");
    std::optional<std::string> db_path = args.db_path;
    if (!db_path) {
        db_path = env_text("ORVIK_TI_DB");
        // An empty variable gives no database, as for taxii-ingest's fallback.
        if (db_path && db_path->empty()) throw cli::missing_db_path_error(true);
    }
    if (!db_path) throw cli::missing_db_path_error();
    // Refused like --db: an empty path would give every request a private,
    // empty database of its own.
    store::check_database_path(*db_path);
    // A device or folder would be served as an empty database, a typo as a
    // broken one: the first is refused, the second named.
    if (!store::database_file_exists(*db_path))
        err_line(std::string(console::kWarningPrefix) + "the database '" + *db_path +
                 "' does not exist yet: the objects routes answer 503 until it is made");
    taxii::serve_taxii(args.bind, std::move(key), *db_path);
}

void run_taxii_ingest(RunContext&, const cli::TaxiiIngest& args) {
    taxii::TaxiiPullOptions options;
    options.server = args.server;
    options.api_root = args.api_root;
    options.collection = args.collection.value_or(cli::kDefaultTaxiiCollection);
    options.collection_required = args.collection.has_value();
    options.db_path = args.db_path;
    options.api_key = args.api_key;
    taxii::taxii_pull(options);
}

}  // namespace orvik::commands
