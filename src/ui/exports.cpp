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
#include "config/files.h"
#include "store/artifacts.h"
#include "store/replace_file.h"
#include "ui/runner.h"

namespace fs = std::filesystem;

namespace orvik::ui {
namespace {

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

    // Written as one set: the rule files and the bundle reach the disk
    // together, in one sync at the end, not one per rule.
    store::FileSet files;
    std::set<std::string> used;
    std::string bundle;
    std::int64_t index = 0;
    store::Rows<store::YaraArtifact> rows = store::yara_artifacts(conn);
    while (std::optional<store::YaraArtifact> rule = rows.next()) {
        const std::string& content = rule->content;
        std::string base = rule->name ? *rule->name : "rule_" + std::to_string(index);
        std::string file = sanitize_rule_name(base);
        std::string chosen = file;
        for (int k = 1; used.count(chosen); ++k) chosen = file + "_" + std::to_string(k);
        used.insert(chosen);
        fs::path path = rules / (chosen + ".yar");
        files.add(path, content);
        bundle += content;
        bundle += "\n\n/* ---- next rule ---- */\n\n";
        ++index;
    }
    fs::path bundle_path = root / "yara_bundle.yar";
    files.add(bundle_path, bundle);
    files.commit();
    return bundle_path.string();
}

namespace {

// An absolute path, as the notices name files (a path made relative to the
// start folder reads as one under it); normal even when the working
// directory is unknown.
std::string absolute_path(const fs::path& p) { return config::absolute_path(p).lexically_normal().string(); }

void open_folder(const Services& services, const std::string& folder) {
    try {
        services.opener->open(folder);
    } catch (const Error&) {
        // Not opening the folder is not a failure of the export.
    }
}

}  // namespace

std::string stix_bundle_path(const std::string& db_path) {
    return absolute_path(fs::path(database_folder(db_path)) / "exports" / "iocs_stix.json");
}

JobResult run_stix_export(const Services& services, const std::string& db_path) {
    // The bundle goes beside the database the export reads. The lines of
    // the IOCs it left out (on standard error) are the notice, one each,
    // after the line that says why it holds none.
    const std::string out_file = stix_bundle_path(db_path);
    ConsoleJob job{"STIX export", export_stix_args(out_file),
                   [&services, &out_file](const ConsoleRun& run) {
                       open_folder(services, fs::path(out_file).parent_path().string());
                       std::string text = "\u2714 STIX export completed to " + out_file;
                       std::optional<std::string> notice;
                       // The console's count of the bundle ("[+] 3 indicator(s) in the
                       // bundle", or the line that says why it holds none).
                       std::string printed = decode_output(run.output.out);
                       for (std::string_view line : text::split_lines(printed)) {
                           if (line.starts_with(console::kNoIndicatorsLine))
                               notice = std::string(line);
                           else if (std::optional<std::string_view> count = console::stix_count_in(line))
                               text += " (" + std::string(*count) + ")";
                       }
                       return JobResult::success(std::move(text), std::move(notice));
                   },
                   console::is_left_out_iocs_line};
    return run_console_job(services, db_path, job);
}

JobResult run_yara_export(const Services& services, const std::string& db_path) {
    const std::string failed = "YARA export failed: ";
    try {
        // The export only reads: it never makes a database where one is gone.
        if (std::optional<std::string> missing = missing_database_text(*services.env, db_path))
            return JobResult::failure(failed + "DB open error: " + *missing);
        std::optional<store::Connection> conn;
        try {
            conn = store::open_connection_read_only(db_path);
        } catch (const Error& e) {
            return JobResult::failure(failed + "DB open error: " + e.what());
        }
        // Beside the database, with the STIX bundle and the weekly reports.
        std::string dir = absolute_path(yara_export_folder(database_folder(db_path), process_clock().now()));
        export_yara_rules(*conn, dir);
        open_folder(services, dir);
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(fs::path(dir) / "yara", ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".yar") ++n;
        }
        return JobResult::success("\u2714 YARA export completed (" + std::to_string(n) + " rules) : " + dir);
    } catch (const std::exception& e) {
        // A job's body: whatever fails ends the job with its text.
        return JobResult::failure(failed + e.what());
    }
}

}  // namespace orvik::ui
