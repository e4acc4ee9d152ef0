/*
 * Reads, parses, writes and unwraps the API-key store. SecretSax checks the JSON record while the
 * parser emits events, and serialize_secrets writes it back in one fixed layout. read_store opens
 * the file without blocking and records why a store that is there cannot be read. load_secrets
 * turns that into a default record, while set_key refuses to overwrite such a store. get_key
 * prefers the environment and otherwise reveals the stored field; reveal may protect a plain-text
 * key and save the whole record again.
 */
#include "store/keystore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "base/error.h"
#include "base/os_error.h"
#include "base/text.h"
#include "platform/exe_path.h"
#include "platform/fd.h"
#include "platform/secret.h"
#include "platform/text_file.h"
#include "store/replace_file.h"

namespace orvik::store {

namespace fs = std::filesystem;

fs::path secrets_path() {
    auto dir = platform::executable_dir();
    // An absent or empty executable folder falls back to ".", so the path becomes relative to the
    // working directory.
    fs::path base = dir && !dir->empty() ? *dir : fs::path(".");
    return base / "config" / "secrets.json";
}

// ---------- parsing ----------

namespace {

// Reads the record straight from the parser's events, so that repeated
// members, wrong types and out-of-range numbers are caught.
class SecretSax : public nlohmann::json_sax<nlohmann::json> {
public:
    // Starts as {none, none, 1}, and fields the text never sets keep these values.
    SecretCfg cfg;
    // Holds only the first failure, because fail and parse_error never overwrite it.
    std::string error;

    // Null is passed on as its own kind so that a key field can be set to absent, while `ver`
    // rejects it.
    bool null() override { return scalar(Kind::Null, {}, 0); }
    bool boolean(bool) override { return scalar(Kind::Other, {}, 0, "a boolean"); }
    // The parser reports non-negative integers through number_unsigned, so only negative ones
    // reach this handler, and they always fail for `ver`.
    bool number_integer(number_integer_t v) override {
        return scalar(Kind::Other, {}, 0, "integer `" + std::to_string(v) + "`");
    }
    bool number_unsigned(number_unsigned_t v) override { return scalar(Kind::Unsigned, {}, v); }
    bool number_float(number_float_t, const string_t& s) override {
        return scalar(Kind::Other, {}, 0, "floating point `" + s + "`");
    }
    bool string(string_t& s) override { return scalar(Kind::String, s, 0); }
    bool binary(binary_t&) override { return fail("invalid type: byte array"); }
    // Depth 0 fixes the top-level form. Depth 1 is a direct member or element, checked by
    // container_value. Deeper levels lie inside a value that has already been accepted as ignored.
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            top_ = Top::Object;
        } else if (depth_ == 1 && !container_value()) {
            return false;
        }
        ++depth_;
        return true;
    }
    // Only top-level keys are tracked. Any other name maps to -1 and its value is skipped,
    // whatever its type.
    bool key(string_t& k) override {
        if (depth_ != 1) return true;
        if (!keys_.insert(k).second) return fail("duplicate field `" + k + "`");
        field_ = k == "vt_api_key" ? 0 : k == "urlhaus_api_key" ? 1 : k == "ver" ? 2 : -1;
        return true;
    }
    bool end_object() override {
        --depth_;
        // Only `ver` is required, so {"vt_api_key":"x"} fails here while a missing key field stays
        // absent.
        if (depth_ == 0 && !keys_.count("ver")) return fail("missing field `ver`");
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            top_ = Top::Array;
        } else if (depth_ == 1 && !container_value()) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        // A fourth element already fails in next_field, so this check catches short arrays: [null,
        // null] gives "invalid length 2, expected struct SecretCfg with 3 elements".
        if (depth_ == 0 && top_ == Top::Array && elements_ != 3) {
            return fail("invalid length " + std::to_string(elements_) +
                        ", expected struct SecretCfg with 3 elements");
        }
        return true;
    }
    // Returning false stops the parse. A failure the handler already recorded is kept ahead of the
    // parser's message.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        if (error.empty()) error = ex.what();
        return false;
    }

private:
    enum class Kind { Null, String, Unsigned, Other };
    enum class Top { None, Object, Array };

    bool fail(std::string msg) {
        if (error.empty()) error = std::move(msg);
        return false;
    }

    // The field that the next direct value belongs to (-1: ignored).
    int next_field() {
        // Position picks the field: 0 is vt, 1 is urlhaus, 2 is `ver`. Every later element maps to
        // 3, which the callers treat as too long, so in [null,null,1,2] the fourth value fails.
        if (top_ == Top::Array) {
            int f = elements_++;
            return f < 3 ? f : 3;
        }
        return field_;
    }

    // A container as a direct value is skipped under an unknown key, but is a type error for a
    // known field. In array form it still uses up an element slot, so [null,null,{}] fails as
    // "expected u32".
    bool container_value() {
        int f = next_field();
        if (f == 3) return fail("invalid length, expected struct SecretCfg with 3 elements");
        if (f >= 0)
            return fail("invalid type: " +
                        std::string(f == 2 ? "a container, expected u32" : "a container, expected a string"));
        return true;
    }

    // Depth 0 means the whole document is a scalar. Deeper than 1 means the value sits inside a
    // skipped container.
    bool scalar(Kind kind, const std::string& s, std::uint64_t u, const std::string& what = {}) {
        if (depth_ == 0) return fail("invalid type: a plain value, expected struct SecretCfg");
        if (depth_ > 1) return true;
        int f = next_field();
        if (f == 3) return fail("invalid length, expected struct SecretCfg with 3 elements");
        if (f < 0) return true;
        if (f == 2) {
            // `ver` takes only unsigned numbers up to 4294967295. 4294967296, 1.0, "1" and null
            // all fail.
            if (kind != Kind::Unsigned || u > 0xFFFFFFFFull) {
                return fail("invalid value for `ver`, expected u32" + (what.empty() ? "" : ": " + what));
            }
            cfg.ver = static_cast<std::uint32_t>(u);
            if (top_ == Top::Array) keys_.insert("ver");
            return true;
        }
        auto& slot = f == 0 ? cfg.vt_api_key : cfg.urlhaus_api_key;
        // Duplicate members are rejected earlier, so each key field is set at most once in object
        // form.
        if (kind == Kind::Null) {
            slot.reset();
        } else if (kind == Kind::String) {
            slot = s;
        } else {
            return fail("invalid type, expected a string");
        }
        return true;
    }

    int depth_ = 0;
    Top top_ = Top::None;
    int field_ = -1;
    int elements_ = 0;
    std::set<std::string> keys_;
};

void append_json_string(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace

SecretCfg parse_secrets(std::string_view text) {
    // A leading UTF-8 byte order mark is refused with the message a parse of an unexpected first
    // character would give.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        throw Error("expected value at line 1 column 1 (struct SecretCfg)");
    SecretSax sax;
    // Strict: any non-white-space after the value fails.
    bool ok =
        nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
    // Every failure ends in " (struct SecretCfg)". The handler's own message is preferred over the
    // generic one.
    if (!ok) {
        std::string msg = sax.error.empty() ? "invalid JSON" : sax.error;
        throw Error(msg + " (struct SecretCfg)");
    }
    return sax.cfg;
}

// For {none, "k", 1} the output is {\n  "vt_api_key": null,\n  "urlhaus_api_key": "k",\n  "ver":
// 1\n}, which parse_secrets reads back to an equal record.
std::string serialize_secrets(const SecretCfg& cfg) {
    std::string out = "{\n  \"vt_api_key\": ";
    if (cfg.vt_api_key)
        append_json_string(out, *cfg.vt_api_key);
    else
        out += "null";
    out += ",\n  \"urlhaus_api_key\": ";
    if (cfg.urlhaus_api_key)
        append_json_string(out, *cfg.urlhaus_api_key);
    else
        out += "null";
    out += ",\n  \"ver\": " + std::to_string(cfg.ver) + "\n}";
    return out;
}

// The message names the full path, while cause_ keeps the bare reason for store_env_api_keys's
// failure list.
UnreadableKeyStore::UnreadableKeyStore(std::string cause)
    : Error("key store '" + secrets_path().string() + "' could not be read: " + cause),
      cause_(std::move(cause)) {}

namespace {

// The store as read: its record, or why a store that is there could not be
// read (`parsed` tells an unparsable text from an unreadable file). No file
// is an empty store.
struct ReadStore {
    SecretCfg cfg;
    // Absent means the read succeeded or there was no file. In both cases cfg is usable.
    std::optional<std::string> unreadable;
    bool parsed_badly = false;
};

// "'{path}' is larger than 16 MiB" as "larger than 16 MiB": the path is
// named by the caller.
std::string cause_without_path(const Error& e, const fs::path& path) {
    // Each prefix is removed only when present; any other message is passed on unchanged.
    std::string cause = e.one_line();
    const std::string quoted = "'" + path.string() + "' ";
    if (cause.rfind(quoted, 0) == 0) cause.erase(0, quoted.size());
    if (cause.rfind("is ", 0) == 0) cause.erase(0, 3);
    return cause;
}

ReadStore read_store() {
    const fs::path path = secrets_path();
    std::error_code ec;
    fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Failures are ignored here, because the open below reports the reason that matters.
    fs::create_directories(parent, ec);

    ReadStore out;
    // Opened without waiting: a FIFO in its place is refused at once, not
    // read once a writer comes.
    platform::Fd f;
    do {
        f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) {
        // ENOENT and ENOTDIR mean there is no store, an empty one rather than an unreadable one.
        // Any other errno, such as EACCES, marks the store unreadable.
        if (errno != ENOENT && errno != ENOTDIR) out.unreadable = os_error(errno).message();
        return out;  // no store yet: nothing stored
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        out.unreadable = os_error(errno).message();
        return out;
    }
    // The check runs on the opened descriptor, so it judges what was actually opened, including a
    // link's target.
    if (!S_ISREG(st.st_mode)) {
        out.unreadable = "not a regular file";
        return out;
    }
    std::string text;
    try {
        text = platform::read_text(f.fd, path, platform::kSettingsFileBound);
    } catch (const Error& e) {
        out.unreadable = cause_without_path(e, path);
        return out;
    }
    try {
        out.cfg = parse_secrets(text);
    } catch (const Error& e) {
        // Parse failures are flagged so that load_secrets can report them as `ver` 0.
        out.unreadable = e.message();
        out.parsed_badly = true;
    }
    return out;
}

}  // namespace

SecretCfg load_secrets() {
    const ReadStore read = read_store();
    if (!read.unreadable) return read.cfg;
    SecretCfg none;  // nothing stored that could be read
    // A text that does not parse yields `ver` 0, while any other unreadable store keeps 1, so
    // callers can tell the two apart.
    if (read.parsed_badly) none.ver = 0;
    return none;
}

void save_secrets(const SecretCfg& cfg) {
    std::string data = serialize_secrets(cfg);
    // With kRefuse, a store that is a FIFO or a device makes the save throw instead of being
    // written.
    replace_file_contents(secrets_path(), data, 0600, NonRegularTarget::kRefuse);
}

std::string protect_secret(std::string_view plain) {
    try {
        // The protected bytes are base64-encoded so that they fit in a JSON string.
        return platform::base64_encode(platform::protect_bytes(plain));
    } catch (const Error& e) {
        throw Error("CryptProtectData failed", e);
    }
}

std::string unprotect_secret(std::string_view blob) {
    try {
        return platform::unprotect_bytes(blob);
    } catch (const Error& e) {
        throw Error("CryptUnprotectData failed", e);
    }
}

namespace {

// `field` selects which key of `cfg` to rewrite. `cfg` must be the record `stored` came from,
// because the whole record is saved.
std::string reveal(const std::string& stored, SecretCfg& cfg, std::optional<std::string> SecretCfg::*field) {
    std::optional<std::string> blob;
    try {
        // A decode failure leaves `blob` absent, which sends the text down the plain-key path.
        blob = platform::base64_decode(stored);
    } catch (const Error&) {
        // Not base64: a key typed in plain text, protected below.
    }
    if (blob && platform::looks_like_protected_blob(*blob)) {
        // Fails closed: a real protected key that this user cannot open must
        // not be mistaken for a typed key and re-wrapped (that would lose it).
        return text::repair_utf8(unprotect_secret(*blob));
    }
    // A key typed in plain text: protect it in place.
    cfg.*field = protect_secret(stored);
    save_secrets(cfg);
    return stored;
}

// An unset variable, invalid UTF-8 or a blank value all give no key. A usable value is returned
// untrimmed.
std::optional<std::string> env_key(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (!text::is_valid_utf8(s) || text::is_blank(s)) return std::nullopt;
    return s;
}

std::optional<std::string> get_key(const char* env, std::optional<std::string> SecretCfg::*field) {
    try {
        // When the environment has the key, the store is never opened.
        if (auto v = env_key(env)) return v;
        SecretCfg cfg = load_secrets();
        // An unreadable store loads as defaults, so it also ends here with no key.
        if (!(cfg.*field)) return std::nullopt;
        std::string stored = *(cfg.*field);
        return reveal(stored, cfg, field);
    } catch (const Error&) {
        // A stored key that cannot be read (or rewrapped) is no key: the
        // lookups that need it are skipped, and the file is left as it was.
        return std::nullopt;
    }
}

void set_key(std::string_view key, std::optional<std::string> SecretCfg::*field) {
    // read_store is used instead of load_secrets, so that a store that is present but unreadable
    // can be told apart from one that is missing.
    ReadStore read = read_store();
    // Replaced, a store that could not be read would lose the other key.
    if (read.unreadable) throw UnreadableKeyStore(*read.unreadable);
    // The other key and `ver` are kept as read. Without a file, the defaults are saved with `ver`
    // 1.
    read.cfg.*field = protect_secret(key);
    save_secrets(read.cfg);
}

}  // namespace

std::string reveal_stored_vt_key(const std::string& stored, SecretCfg& cfg) {
    return reveal(stored, cfg, &SecretCfg::vt_api_key);
}

std::optional<std::string> get_vt_api_key() { return get_key("VT_API_KEY", &SecretCfg::vt_api_key); }
std::optional<std::string> get_urlhaus_api_key() {
    return get_key("URLHAUS_AUTH_KEY", &SecretCfg::urlhaus_api_key);
}

void set_vt_api_key(std::string_view key) { set_key(key, &SecretCfg::vt_api_key); }
void set_urlhaus_api_key(std::string_view key) { set_key(key, &SecretCfg::urlhaus_api_key); }

// Both variables are tried in order, and a failure on one does not stop the other.
std::vector<EnvKeyFailure> store_env_api_keys() {
    struct Entry {
        const char* env;
        void (*set)(std::string_view);
    };
    const Entry entries[] = {{"VT_API_KEY", set_vt_api_key}, {"URLHAUS_AUTH_KEY", set_urlhaus_api_key}};
    std::vector<EnvKeyFailure> failures;
    for (const auto& e : entries) {
        try {
            // Stored trimmed, although get_key hands out the environment value untrimmed.
            if (auto v = env_key(e.env)) e.set(text::trim(*v));
        } catch (const UnreadableKeyStore& err) {
            // The flag marks store_unreadable, and the cause carries no path.
            failures.push_back({e.env, err.cause(), true});
        } catch (const Error& err) {
            failures.push_back({e.env, err.one_line()});
        } catch (const std::exception& err) {
            // Whatever fails the copy, the key of the environment is used as
            // it is, and the warning names the cause.
            failures.push_back({e.env, err.what()});
        }
    }
    return failures;
}

}  // namespace orvik::store
