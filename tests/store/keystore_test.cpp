/*
 * Tests the API key store. Keys come from environment variables first and otherwise from a JSON
 * secrets file in a config folder under the executable directory, where they are stored as base64
 * of a protected blob. The KeyStore fixture points the executable directory and XDG_CONFIG_HOME at
 * temporary folders and clears both key variables in SetUp. Its EnvGuard members restore the
 * process environment afterwards. The tests cover storing keys from the environment, migrating
 * plain stored keys, refusing to replace a store that cannot be read, and the exact text shared by
 * parse_secrets and serialize_secrets.
 */
#include "store/keystore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include "base/error.h"
#include "platform/exe_path.h"
#include "platform/secret.h"
#include "platform/text_file.h"
#include "support/support.h"

using namespace orvik;
using namespace orvik::store;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Saves a variable's value on construction and restores it, or unsets it, on destruction, so tests
// can change the key variables freely. name_ is only a pointer, so the name must outlive the
// guard; string literals do.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    ~EnvGuard() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

struct KeyStore : ::testing::Test {
    TempDir exe, user;
    // The guards are built before SetUp and destroyed after TearDown, so they capture and restore
    // the environment as it was outside the test.
    EnvGuard g1{"VT_API_KEY"}, g2{"URLHAUS_AUTH_KEY"}, g3{"XDG_CONFIG_HOME"};
    fs::path file = exe / "config" / "secrets.json";

    void SetUp() override {
        platform::set_executable_dir_for_tests(exe.path());
        ::setenv("XDG_CONFIG_HOME", user.path().c_str(), 1);
        ::unsetenv("VT_API_KEY");
        ::unsetenv("URLHAUS_AUTH_KEY");
    }
    // Clears the executable-directory override so that later tests see the real location.
    void TearDown() override { platform::set_executable_dir_for_tests(std::nullopt); }

    void put(const std::string& text) {
        fs::create_directories(file.parent_path());
        write_file(file, text);
    }
    // Builds store text in the layout that serialize_secrets writes. vt and uh are inserted as raw
    // JSON, so callers pass either a quoted string or null.
    static std::string store_text(const std::string& vt, const std::string& uh, unsigned ver) {
        return "{\n  \"vt_api_key\": " + vt + ",\n  \"urlhaus_api_key\": " + uh +
               ",\n  \"ver\": " + std::to_string(ver) + "\n}";
    }
};

// The stored form of a key: base64 of a blob that opens to the key.
void expect_protected(const std::optional<std::string>& stored, const std::string& key) {
    ASSERT_TRUE(stored);
    EXPECT_NE(*stored, key);
    // A protected value must differ from the key, yet unprotecting its base64-decoded bytes must
    // give the key back.
    EXPECT_EQ(unprotect_secret(platform::base64_decode(*stored)), key);
}

}  // namespace

TEST_F(KeyStore, EmptyStoreCreatesOnlyTheFolder) {
    // Looking up keys with nothing stored creates the config folder but no file, and storing with
    // no variables set writes nothing either.
    EXPECT_EQ(secrets_path(), file);
    EXPECT_EQ(get_vt_api_key(), std::nullopt);
    EXPECT_EQ(get_urlhaus_api_key(), std::nullopt);
    EXPECT_TRUE(fs::is_directory(exe / "config"));
    EXPECT_FALSE(fs::exists(file));
    store_env_api_keys();  // nothing set: nothing written
    EXPECT_FALSE(fs::exists(file));
}

// A store that cannot be written is no error: each key is tried and the
// ones that failed are returned with their cause; the environment still wins.
TEST_F(KeyStore, EnvironmentKeysThatCannotBeStoredAreReturned) {
    // A regular file where the config folder should be makes every write fail with "not a
    // directory". The failures come back in order, VT first and then URLhaus.
    write_file(exe / "config", "a file where the folder should be");
    ::setenv("VT_API_KEY", "vt-key-1", 1);
    ::setenv("URLHAUS_AUTH_KEY", "uh-key-1", 1);
    std::vector<EnvKeyFailure> failed;
    EXPECT_NO_THROW(failed = store_env_api_keys());
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].variable, "VT_API_KEY");
    EXPECT_EQ(failed[1].variable, "URLHAUS_AUTH_KEY");
    EXPECT_NE(failed[0].cause.find("Not a directory (os error 20)"), std::string::npos) << failed[0].cause;
    // The VT key is still answered from the environment even though storing it failed.
    EXPECT_EQ(get_vt_api_key(), "vt-key-1");
    ::unsetenv("VT_API_KEY");
    ::unsetenv("URLHAUS_AUTH_KEY");
    // The blocking file keeps its contents.
    EXPECT_EQ(read_file(exe / "config"), "a file where the folder should be");
    EXPECT_TRUE(store_env_api_keys().empty());  // nothing set: nothing tried
}

TEST_F(KeyStore, EnvironmentKeysAreStoredTrimmedAndWinUntrimmed) {
    ::setenv("VT_API_KEY", " \t vt-key-1 \n", 1);
    ::setenv("URLHAUS_AUTH_KEY", "   ", 1);  // blank: as if unset
    // The getter returns the environment value untrimmed. A value of only blanks counts as unset.
    EXPECT_EQ(get_vt_api_key(), " \t vt-key-1 \n");
    // Reading from the environment does not create the config folder.
    EXPECT_FALSE(fs::exists(exe / "config"));  // the store is not touched
    EXPECT_EQ(get_urlhaus_api_key(), std::nullopt);

    store_env_api_keys();
    std::string text = read_file(file);
    std::smatch m;
    // Pins the exact layout: a base64 VT value, null for the blank URLhaus variable, and ver 1.
    ASSERT_TRUE(std::regex_match(
        text, m,
        std::regex(
            "\\{\n  \"vt_api_key\": \"([A-Za-z0-9+/=]+)\",\n  \"urlhaus_api_key\": null,\n  \"ver\": 1\n\\}")))
        << text;
    expect_protected(m[1].str(), "vt-key-1");
    struct stat st {};
    ::stat(file.c_str(), &st);
    // The store file is readable and writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ::unsetenv("VT_API_KEY");
    // With the variable unset, the key is revealed from the stored protected form, trimmed.
    EXPECT_EQ(get_vt_api_key(), "vt-key-1");

    // The environment wins over a different stored key.
    ::setenv("VT_API_KEY", "other", 1);
    EXPECT_EQ(get_vt_api_key(), "other");
    ::unsetenv("VT_API_KEY");
    ::setenv("URLHAUS_AUTH_KEY", "uh", 1);
    // Storing only the URLhaus key leaves the stored VT key in place, as the next check shows.
    store_env_api_keys();
    ::unsetenv("URLHAUS_AUTH_KEY");
    EXPECT_EQ(get_vt_api_key(), "vt-key-1");
    EXPECT_EQ(get_urlhaus_api_key(), "uh");
}

// A plain stored key, even hex64, which also parses as base64, is returned as typed. Reading it
// rewrites the file in the protected form while keeping the other key and ver 7.
TEST_F(KeyStore, PlainKeysMigrateToTheProtectedForm) {
    const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::string key;
    };
    const Case cases[] = {
        {"typed key that is not base64", "my plain key!"},
        {"hexadecimal key that happens to be base64", hex64},
        {"key with blanks is kept as typed", "  spaced  "},
    };
    for (const auto& c : cases) {
        put(store_text("\"" + c.key + "\"", "null", 7));
        EXPECT_EQ(get_vt_api_key(), c.key) << c.name;
        SecretCfg cfg = load_secrets();
        expect_protected(cfg.vt_api_key, c.key);
        EXPECT_EQ(cfg.urlhaus_api_key, std::nullopt) << c.name;
        EXPECT_EQ(cfg.ver, 7u) << c.name;
        EXPECT_EQ(get_vt_api_key(), c.key) << c.name;  // now revealed from the protected form
    }
}

// Mode 0400 stops the migration from saving. The plain key is then withheld and the file keeps its
// exact bytes.
TEST_F(KeyStore, MigrationThatCannotSaveGivesNoKey) {
    const std::string text = store_text("null", "\"plain\"", 1);
    put(text);
    ::chmod(file.c_str(), 0400);
    EXPECT_EQ(get_urlhaus_api_key(), std::nullopt);
    EXPECT_EQ(read_file(file), text);
}

TEST_F(KeyStore, ProtectedBlobsThatCannotBeOpenedFailClosed) {
    // Writes a real protected key. Removing the user key file afterwards means that blob can no
    // longer be opened.
    set_vt_api_key("real-key");
    const std::string mine = read_file(file);
    // Another user's key (or a copied file): the blob is recognisably ours but does not open.
    fs::remove(platform::user_key_path());
    // Builds a stored value that the store treats as a protected blob but cannot open.
    const std::string foreign_dpapi =
        platform::base64_encode(platform::base64_decode("AQAAANCMnd8BFdERjHoAwE/Cl+s=") +
                                std::string("\x01\x00\x00\x00opaque-rest", 15));
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"our blob under another key", mine},
        {"a desktop data-protection blob", store_text("\"" + foreign_dpapi + "\"", "null", 1)},
    };
    for (const auto& c : cases) {
        put(c.text);
        // An unopenable blob gives no key, and reading it does not rewrite the file.
        EXPECT_EQ(get_vt_api_key(), std::nullopt) << c.name;
        EXPECT_EQ(read_file(file), c.text) << c.name;  // left as it is
        SecretCfg cfg = load_secrets();
        // reveal_stored_vt_key reports the same failure by throwing.
        EXPECT_THROW(reveal_stored_vt_key(*cfg.vt_api_key, cfg), Error) << c.name;
        // Setting the other key keeps the unopened blob byte for byte.
        set_urlhaus_api_key("uh");
        EXPECT_EQ(load_secrets().vt_api_key, cfg.vt_api_key) << c.name;
    }
}

// parse_secrets accepts an object whose key members are optional and whose ver is required, or a
// three-element array in field order. ver must be an integer from 0 to 4294967295, and unknown
// members are skipped even when nested. Leading and trailing whitespace is allowed, but a byte
// order mark, repeated members or extra text are not. Every failure message names struct
// SecretCfg.
TEST_F(KeyStore, StoreTextParsing) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        SecretCfg want;
    };
    const Case cases[] = {
        {"object",
         " \n{\"vt_api_key\": \"a\", \"urlhaus_api_key\": null, \"ver\": 3}\r\n\t",
         true,
         {"a", std::nullopt, 3}},
        {"members left out", "{\"ver\": 0}", true, {std::nullopt, std::nullopt, 0}},
        {"unknown members skipped",
         "{\"x\": {\"y\": [1, {\"ver\": -1}]}, \"ver\": 1, \"urlhaus_api_key\": \"u\"}",
         true,
         {std::nullopt, "u", 1}},
        {"array form", "[\"a\", \"b\", 4294967295]", true, {"a", "b", 4294967295u}},
        {"array with nulls", "[null, null, 1]", true, {std::nullopt, std::nullopt, 1}},
        {"no ver", "{\"vt_api_key\": \"a\"}", false, {}},
        {"repeated member", "{\"ver\": 1, \"ver\": 1}", false, {}},
        {"repeated key member", "{\"vt_api_key\": \"a\", \"vt_api_key\": \"b\", \"ver\": 1}", false, {}},
        {"trailing text", "{\"ver\": 1} x", false, {}},
        {"two values", "{\"ver\": 1}{\"ver\": 1}", false, {}},
        {"negative ver", "{\"ver\": -1}", false, {}},
        {"ver too large", "{\"ver\": 4294967296}", false, {}},
        {"fractional ver", "{\"ver\": 1.0}", false, {}},
        {"string ver", "{\"ver\": \"1\"}", false, {}},
        {"number key", "{\"vt_api_key\": 5, \"ver\": 1}", false, {}},
        {"object key", "{\"vt_api_key\": {}, \"ver\": 1}", false, {}},
        {"short array", "[\"a\", \"b\"]", false, {}},
        {"long array", "[\"a\", \"b\", 1, 2]", false, {}},
        {"plain value", "1", false, {}},
        {"empty", "", false, {}},
        {"byte order mark", "\xEF\xBB\xBF{\"ver\": 1}", false, {}},
    };
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_EQ(parse_secrets(c.text), c.want) << c.name;
        } else {
            try {
                parse_secrets(c.text);
                ADD_FAILURE() << c.name;
            } catch (const Error& e) {
                EXPECT_NE(e.message().find("struct SecretCfg"), std::string::npos)
                    << c.name << ": " << e.message();
            }
        }
    }
}

TEST_F(KeyStore, UnreadableAndUnparsableFiles) {
    // A missing ver makes the file unparsable, so load_secrets falls back to no keys and ver 0.
    put("{\"vt_api_key\": \"abc\"}");  // no ver: the key cannot be read
    EXPECT_EQ(load_secrets(), (SecretCfg{std::nullopt, std::nullopt, 0}));
    EXPECT_EQ(get_vt_api_key(), std::nullopt);

    // A file that is not valid UTF-8 instead yields a default-constructed SecretCfg.
    put("{\"vt_api_key\": \"caf\xe9\", \"ver\": 5}");  // not UTF-8: unreadable, counts as new
    EXPECT_EQ(load_secrets(), SecretCfg{});
}

// A store that is there but cannot be read is never replaced: the key it
// may hold would be lost. A set refuses, naming why; the file keeps its
// bytes; a FIFO or a device is refused at once, without waiting for a writer.
TEST_F(KeyStore, ASetNeverReplacesAStoreItCouldNotRead) {
    const std::string stored = store_text("\"kept-vt-key\"", "\"kept-urlhaus-key\"", 1);
    // A FIFO wait of ten minutes makes any store read that waits for a writer hang the test
    // visibly.
    platform::set_fifo_writer_wait_for_tests(std::chrono::minutes(10));  // a wait would stop the test
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string cause;
    };
    // Each case leaves a store that cannot be read: broken JSON, a stray byte, text past the 16
    // MiB bound (16u << 20 spaces appended), a FIFO, or a link to a device.
    const Case cases[] = {
        {"trailing comma", [&] { put(stored.substr(0, stored.size() - 2) + ",\n}"); }, "(struct SecretCfg)"},
        {"a stray byte", [&] { put(stored + "\xff"); }, "stream did not contain valid UTF-8"},
        {"over its bound", [&] { put(stored + std::string(16u << 20, ' ')); }, "larger than 16 MiB"},
        {"FIFO",
         [&] {
             fs::create_directories(file.parent_path());
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         "not a regular file"},
        {"link to a device",
         [&] {
             fs::create_directories(file.parent_path());
             fs::create_symlink("/dev/null", file);
         },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(exe / "config");
        c.make();
        // symlink_status does not follow links, so the device link counts as not regular and its
        // target is never read.
        const bool regular = fs::is_regular_file(fs::symlink_status(file));
        const std::string before = regular ? read_file(file) : "";
        try {
            set_vt_api_key("new-vt-key");
            ADD_FAILURE() << "replaced";
        } catch (const UnreadableKeyStore& e) {
            EXPECT_NE(e.cause().find(c.cause), std::string::npos) << e.cause();
            // The message embeds both the store path and the cause.
            EXPECT_EQ(e.message(), "key store '" + file.string() + "' could not be read: " + e.cause());
        }
        ::setenv("URLHAUS_AUTH_KEY", "uh-env", 1);
        // store_env_api_keys reports the URLhaus key as one failure with store_unreadable set
        // rather than throwing, and the VT lookup below gives no key.
        const std::vector<EnvKeyFailure> failed = store_env_api_keys();
        ::unsetenv("URLHAUS_AUTH_KEY");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_TRUE(failed[0].store_unreadable);
        EXPECT_EQ(get_vt_api_key(), std::nullopt);
        if (regular) {
            EXPECT_EQ(read_file(file), before);
        } else {
            EXPECT_FALSE(fs::is_regular_file(file));
        }
        // Only the store entry remains in the folder, so no temporary or replacement file is left
        // beside it.
        const auto entries =
            std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator());
        EXPECT_EQ(entries, 1) << "nothing beside the store";
    }
    platform::set_fifo_writer_wait_for_tests(std::nullopt);
}

TEST(KeyStoreFormat, ExactBytesAndEscaping) {
    EXPECT_EQ(serialize_secrets(SecretCfg{}),
              "{\n  \"vt_api_key\": null,\n  \"urlhaus_api_key\": null,\n  \"ver\": 1\n}");
    SecretCfg odd{"a\"b\\c\n\x01\xc3\xa9", "x", 4294967295u};
    std::string text = serialize_secrets(odd);
    EXPECT_EQ(text,
              "{\n  \"vt_api_key\": \"a\\\"b\\\\c\\n\\u0001\xc3\xa9\",\n  \"urlhaus_api_key\": \"x\",\n"
              "  \"ver\": 4294967295\n}");
    EXPECT_EQ(parse_secrets(text), odd);
}
