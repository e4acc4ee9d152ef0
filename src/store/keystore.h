#pragma once
// The API-key store: `config/secrets.json` beside the executable, holding
// the VirusTotal and URLhaus keys protected for the current user
// (platform/secret.h) and base64-encoded. Every call reads the file afresh;
// every change rewrites it whole (atomically, mode 0600). A store that is
// not a regular file (a FIFO, a device, a link to one) is never written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvik::store {

struct SecretCfg {
    std::optional<std::string> vt_api_key;       // stored form; absent = no key
    std::optional<std::string> urlhaus_api_key;  // stored form
    std::uint32_t ver = 1;
    bool operator==(const SecretCfg&) const = default;
};

// <executable folder>/config/secrets.json ("." when the folder is unknown).
std::filesystem::path secrets_path();

// Never fails: no readable file gives {none, none, 1}; a file that does not
// parse gives {none, none, 0}. Creates the `config` folder (errors ignored).
// A store that is not a regular file (a FIFO, a device) is not read, so
// nothing waits for it.
SecretCfg load_secrets();

// A store that is there but cannot be read or parsed (no access, not UTF-8,
// larger than its bound, not a regular file, not a record): a set refuses to
// replace it, so that the key it may hold is not lost. `cause` says why.
class UnreadableKeyStore : public Error {
public:
    explicit UnreadableKeyStore(std::string cause);
    const std::string& cause() const { return cause_; }

private:
    std::string cause_;
};
// Writes the whole record; creates no folder. Throws Error on failure
// ("failed to write '{path}': not a regular file" for a store of another kind).
void save_secrets(const SecretCfg& cfg);

// The exact file text: pretty JSON, two-blank indent, no final line break.
std::string serialize_secrets(const SecretCfg& cfg);
// Parses the store text (object or three-element array). Throws Error
// naming "struct SecretCfg" when it does not fit.
SecretCfg parse_secrets(std::string_view text);

// Key text -> stored form; "CryptProtectData failed" on failure.
std::string protect_secret(std::string_view plain);
// Blob bytes -> plain bytes; "CryptUnprotectData failed" on failure.
std::string unprotect_secret(std::string_view blob);

// The plain key of a stored field. A stored text that is not a protected
// blob is a hand-typed key: it is protected, saved in place and returned
// unchanged. A protected blob that cannot be unprotected is an error and
// the file is left as it is.
std::string reveal_stored_vt_key(const std::string& stored, SecretCfg& cfg);

// A non-blank VT_API_KEY / URLHAUS_AUTH_KEY (returned untrimmed) wins over
// the store. Never fail: any problem gives no key.
std::optional<std::string> get_vt_api_key();
std::optional<std::string> get_urlhaus_api_key();

// Protects and stores the key. Throws Error; UnreadableKeyStore, with the
// file left as it is, when the store is there but cannot be read.
void set_vt_api_key(std::string_view key);
void set_urlhaus_api_key(std::string_view key);

// An environment key that could not be stored, and the error's text.
struct EnvKeyFailure {
    std::string variable;  // "VT_API_KEY", "URLHAUS_AUTH_KEY"
    std::string cause;
    bool store_unreadable = false;  // the store could not be read, and was left as it is
};
// Stores the trimmed non-blank environment keys, each one tried. Never
// throws: returns the keys that could not be stored (the run goes on with
// the keys of the environment, which win over the store anyway).
std::vector<EnvKeyFailure> store_env_api_keys();

}  // namespace orvik::store
