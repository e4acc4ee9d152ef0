#include "ui/exports.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "base/clock.h"
#include "base/console_interface.h"
#include "base/os_error.h"
#include "base/text.h"
#include "store/replace_file.h"
#include "ui/runner.h"

namespace fs = std::filesystem;

namespace orvik::ui {
namespace {

bool exists(const std::string& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

bool is_kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

}  // namespace

std::string sanitize_rule_name(std::string_view name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        std::size_t start = i;
        char32_t c = text::next_char(name, i);
        if (c < 0x80 && is_kept(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(c));
        else
            out.push_back('_');
        if (i == start) ++i;  // never stall on a byte the decoder cannot read
    }
    if (out.find_first_not_of('_') == std::string::npos) return "yara_rule";
    if (out.size() > kMaxRuleFileName) out.resize(kMaxRuleFileName);
    return out;
}

std::string yara_export_folder(const std::string& base, Timestamp now) {
    std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(now));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "yara_%Y%m%d_%H%M%S", &tm);
    fs::path dir = fs::path("exports") / buf;
    if (!base.empty()) dir = fs::path(base) / dir;
    return dir.string();
}

std::string export_yara_rules(store::Connection& conn, const std::string& dir) {
    fs::path root(dir), rules = fs::path(dir) / "yara";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!ec) fs::create_directories(rules, ec);
    if (ec) throw store::write_failure(dir, os_error(ec.value()));

    std::set<std::string> used;
    std::string bundle;
    std::int64_t index = 0;
    store::Statement st =
        conn.prepare("SELECT name, content FROM artifacts WHERE kind='yara' ORDER BY item_id ASC, id ASC");
    while (st.step()) {
        store::Row row = st.row();
        std::optional<std::string> name = row.optional_text(0);
        std::string content = row.text(1);  // NULL content fails here
        std::string base = name ? *name : "rule_" + std::to_string(index);
        std::string file = sanitize_rule_name(base);
        std::string chosen = file;
        for (int k = 1; used.count(chosen); ++k) chosen = file + "_" + std::to_string(k);
        used.insert(chosen);
        fs::path path = rules / (chosen + ".yar");
        store::replace_file_contents(path, content);
        bundle += content;
        bundle += "\n\n/* ---- next rule ---- */\n\n";
        ++index;
    }
    fs::path bundle_path = root / "yara_bundle.yar";
    store::replace_file_contents(bundle_path, bundle);
    return bundle_path.string();
}

std::string resolve_stix_cli_path(const Environment& env) {
    if (auto value = env.get("ORVIK_TI_CLI"); value && exists(*value)) return *value;
    try {
        fs::path exe(env.executable_path());
        if (exe.has_parent_path()) {
            fs::path candidate = exe.parent_path() / kConsoleProgramName;
            if (exists(candidate.string())) return candidate.string();
        }
    } catch (const std::exception&) {
        // Fall back to the program search.
    }
    return kConsoleProgramName;
}

void export_stix_inline(App& app) {
    app.status_notice.reset();
    std::string cli = resolve_stix_cli_path(*app.services.env);
    // The window's database (ORVIK_TI_DB chose it at start-up).
    const std::string& db = app.db_path;
    if (!exists(db)) {
        app.status = "ORVIK_TI_DB='" + db + "' does not exist.";
        return;
    }
    // The bundle goes beside the database the export reads.
    std::string folder = database_folder(db);
    fs::path exports = fs::path(folder) / "exports";
    std::error_code ec;
    fs::create_directories(exports, ec);  // the child reports a folder it cannot write
    // The child runs in the database's folder: the output is named from there.
    const std::string out_file = (fs::path("exports") / "iocs_stix.json").string();
    platform::ChildCommand cmd = console_command(cli, db, export_stix_args(out_file));
    platform::ChildOutput out;
    try {
        out = run_console_child(*app.services.runner, cmd);
    } catch (const std::exception& e) {
        app.status = "Spawn failed for " + cli + ": " + e.what() + " (cwd: " + cmd.cwd + ")";
        return;
    }
    if (!out.success()) {
        std::string err = streams_with_text({{"", out.err}});
        app.status = "Export failed (" + exit_status_text(out) + ")" + (err.empty() ? "" : ": " + err) +
                     "\n(cli: " + cli + " | cwd: " + cmd.cwd + ")";
        return;
    }
    try {
        app.services.opener->open(exports.string());
    } catch (const std::exception&) {
        // Not opening the folder is not a failure of the export.
    }
    app.status = "\u2714 STIX export completed to " + out_file;
    // The console's count of the bundle ("[+] 3 indicator(s) in the bundle",
    // or the line that says why it holds none).
    std::string printed = decode_output(out.out);
    for (std::string_view line : text::split_lines(printed)) {
        if (line.starts_with(console::kNoIndicatorsLine)) {
            app.status_notice = std::string(line);
        } else if (std::optional<std::string_view> count = console::stix_count_in(line)) {
            *app.status += " (" + std::string(*count) + ")";
        }
    }
}

void export_yara_inline(App& app) {
    app.status_notice.reset();
    std::optional<store::Connection> conn;
    try {
        conn = store::open_connection(app.db_path);
    } catch (const std::exception& e) {
        app.status = std::string("YARA export failed: DB open error: ") + e.what();
        return;
    }
    // Beside the database, with the STIX bundle and the weekly reports.
    std::string dir = yara_export_folder(database_folder(app.db_path), process_clock().now());
    std::string bundle;
    try {
        bundle = export_yara_rules(*conn, dir);
    } catch (const std::exception& e) {
        app.status = std::string("YARA export failed: ") + e.what();
        return;
    }
    try {
        app.services.opener->open(dir);
    } catch (const std::exception&) {
        // Not opening the folder is not a failure of the export.
    }
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(dir) / "yara", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".yar") ++n;
    }
    app.status = "\u2714 YARA export completed (" + std::to_string(n) +
                 " rules) : " + path_from_database_folder(app.db_path, bundle);
}

}  // namespace orvik::ui
