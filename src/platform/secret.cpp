/*
 * Encrypts and decrypts small secrets with libsodium's secretbox, using a per-user 32-byte key
 * kept in a private file under the user's configuration folder. protect_bytes loads that key and
 * creates the folder and key on first use. It then writes a header, a random nonce and the sealed
 * text. unprotect_bytes checks the header first, then loads the key without ever creating one.
 * Every folder and key file passes check_private before use, and key bytes are wiped when each Key
 * goes out of scope.
 */
#include "platform/secret.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/fd_io.h"
#include "platform/fd.h"

namespace orvik::platform {

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kMagic[3] = {'O', 'V', 'K'};
constexpr unsigned char kVersion = 0x01;
constexpr std::size_t kHeader = sizeof(kMagic) + 1;
constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;
static_assert(kKeySize == 32);

// Data-protection blob of the desktop platform: version 1 (little-endian
// DWORD) followed by its provider GUID df9d8cd0-1501-11d1-8c7a-00c04fc297eb.
constexpr unsigned char kForeignHeader[20] = {0x01, 0x00, 0x00, 0x00, 0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15,
                                              0xd1, 0x11, 0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb};

std::string sys_error(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Each caller holds the key in a local Key, so the destructor wipes the bytes with sodium_memzero
// on every exit, exceptions included.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Refuses unless the effective user owns the entry, it is of the expected kind, and it grants no
// group or other permission; for example mode 0644 gives 0644 & 077 = 044, so it is refused with
// "(mode 0644)".
void check_private(const struct stat& st, const fs::path& p, bool dir) {
    if (st.st_uid != ::geteuid()) {
        throw Error("refusing " + p.string() + ": it is not owned by the current user");
    }
    if (dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        throw Error("refusing " + p.string() + ": it is not a " + (dir ? "folder" : "regular file"));
    }
    if ((st.st_mode & 077) != 0) {
        throw Error("refusing " + p.string() + ": it is accessible by other users (mode " + [&] {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            return std::string(buf);
        }() + ")");
    }
}

// Makes sure the key folder exists, belongs to the user and is private.
void prepare_dir(const fs::path& dir) {
    std::error_code ec;
    // The error is ignored on purpose: if the parent is still missing, the mkdir below fails and
    // reports it.
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw Error(sys_error("cannot create " + dir.string(), errno));
    }
    struct stat st {};
    // lstat, not stat, so a symlink in place of the folder is not followed and fails the folder
    // check.
    if (::lstat(dir.c_str(), &st) != 0) throw Error(sys_error("cannot inspect " + dir.string(), errno));
    check_private(st, dir, true);
}

// Reads the key file. Returns false when it does not exist.
bool read_key(const fs::path& path, Key& key) {
    Fd f;
    // With O_NOFOLLOW a symlinked key file fails to open instead of being read, and fstat below
    // checks this same descriptor, not the name again.
    f.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd < 0) {
        if (errno == ENOENT) return false;
        throw Error(sys_error("cannot open " + path.string(), errno));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) throw Error(sys_error("cannot inspect " + path.string(), errno));
    check_private(st, path, false);
    if (st.st_size != static_cast<off_t>(kKeySize)) {
        throw Error("refusing " + path.string() + ": it does not hold a 32-byte key");
    }
    std::size_t got = 0;
    const int err = read_fill(f.fd, reinterpret_cast<char*>(key.bytes.data()), kKeySize, got);
    if (err != 0 || got < kKeySize)
        throw Error(sys_error("cannot read " + path.string(), err != 0 ? err : EIO));
    return true;
}

// Creates the key: written to a private temporary file, then linked into
// place. link() never replaces an existing file, so when two processes race
// the loser reads the winner's key.
void create_key(const fs::path& dir, const fs::path& path) {
    Key key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    // The pid plus a random number keep concurrent writers from sharing a name; O_EXCL fails
    // instead of reusing a file that already exists.
    std::string tmp =
        (dir / (".key-" + std::to_string(::getpid()) + "-" + std::to_string(randombytes_random()) + ".tmp"))
            .string();
    Fd f;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f.fd < 0) throw Error(sys_error("cannot create " + tmp, errno));
    int err = write_all(f.fd, std::string_view(reinterpret_cast<const char*>(key.bytes.data()), kKeySize));
    bool ok = err == 0;
    if (ok && ::fsync(f.fd) != 0) {
        ok = false;
        err = errno;
    }
    f.reset();
    if (!ok) {
        ::unlink(tmp.c_str());
        throw Error(sys_error("cannot write " + tmp, err));
    }
    // On success and on EEXIST alike the temporary name is removed below, leaving only the linked
    // key file.
    if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        err = errno;
        ::unlink(tmp.c_str());
        throw Error(sys_error("cannot create " + path.string(), err));
    }
    ::unlink(tmp.c_str());
}

// With create set, it prepares the folder and makes a key only when none can be read, then reads
// the file again so the bytes used are those of whichever process's link won. Without create, a
// missing folder is reported as a missing key and nothing is made.
void load_key(Key& key, bool create) {
    ensure_sodium();
    fs::path dir = user_key_dir();
    fs::path path = user_key_path();
    if (create) {
        prepare_dir(dir);
        if (read_key(path, key)) return;
        create_key(dir, path);
    } else {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0)
            throw Error("no key for this user: " + path.string() + " is missing");
        check_private(st, dir, true);
    }
    if (!read_key(path, key)) throw Error("no key for this user: " + path.string() + " is missing");
}

}  // namespace

void ensure_sodium() {
    // The function-local static runs sodium_init once, even across threads; a failure is kept and
    // thrown again on every later call.
    static const int rc = sodium_init();
    if (rc < 0) throw Error("libsodium could not be initialised");
}

// The purpose serves as the BLAKE2b key, so the same message under two purposes gives unrelated
// 16-byte results.
std::array<std::uint8_t, 16> keyed_hash(std::string_view purpose, std::string_view message) {
    ensure_sodium();
    std::array<std::uint8_t, 16> out{};
    // Refused (a purpose over 64 bytes), BLAKE2b leaves the 16 zero bytes:
    // every id and check made of them would be the same.
    if (crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), reinterpret_cast<const unsigned char*>(purpose.data()),
                           purpose.size()) != 0)
        throw std::invalid_argument("keyed_hash: BLAKE2b refused a purpose of " +
                                    std::to_string(purpose.size()) + " bytes");
    return out;
}

fs::path user_key_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // XDG_CONFIG_HOME counts only when it is absolute; a relative value such as "cfg" falls back
    // to HOME/.config, then to the passwd entry's home folder.
    if (xdg && *xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home && *home) {
            base = fs::path(home) / ".config";
        } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) {
            base = fs::path(pw->pw_dir) / ".config";
        } else {
            throw Error("cannot find the user's configuration folder (HOME is not set)");
        }
    }
    return base / "orvik-ti";
}

fs::path user_key_path() { return user_key_dir() / "secret.key"; }

std::string protect_bytes(std::string_view plain) {
    Key key;
    load_key(key, true);
    // Layout is header (3 magic bytes and a version byte), nonce, then MAC and ciphertext from
    // crypto_secretbox_easy; a 10-byte secret gives 4 + 24 + 16 + 10 = 54 bytes.
    std::string out(kHeader + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(p, kMagic, sizeof kMagic);
    p[sizeof kMagic] = kVersion;
    unsigned char* nonce = p + kHeader;
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                              key.bytes.data()) != 0) {
        throw Error("encryption failed");
    }
    return out;
}

std::string unprotect_bytes(std::string_view blob) {
    // 4 + 24 + 16 = 44 bytes is the smallest blob, that of an empty secret; shorter input is
    // refused before any key is loaded.
    const std::size_t min = kHeader + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (blob.size() < min || std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0) {
        throw Error("not a protected secret of this system");
    }
    if (static_cast<unsigned char>(blob[sizeof kMagic]) != kVersion) {
        throw Error("unknown version of protected secret");
    }
    Key key;
    // create is false, so decrypting never makes a key: a freshly made key could not open a blob
    // sealed earlier.
    load_key(key, false);
    const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
    const unsigned char* nonce = p + kHeader;
    const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
    // box_len covers MAC plus ciphertext; for a 54-byte blob it is 54 - 28 = 26, which leaves 10
    // plaintext bytes.
    std::size_t box_len = blob.size() - kHeader - crypto_secretbox_NONCEBYTES;
    std::string out(box_len - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), box, box_len, nonce,
                                   key.bytes.data()) != 0) {
        throw Error("the secret was protected with another key or was altered");
    }
    return out;
}

// Only the prefix is compared, against this system's header or the foreign platform header, with
// no decryption, so a match does not mean unprotect_bytes will succeed.
bool looks_like_protected_blob(std::string_view blob) {
    auto starts = [&](const unsigned char* h, std::size_t n) {
        return blob.size() >= n && std::memcmp(blob.data(), h, n) == 0;
    };
    return starts(kMagic, sizeof kMagic) || starts(kForeignHeader, sizeof kForeignHeader);
}

namespace {
int sodium_variant(Base64 form) {
    return form == Base64::kUrlSafe ? sodium_base64_VARIANT_URLSAFE_NO_PADDING
                                    : sodium_base64_VARIANT_ORIGINAL;
}
}  // namespace

std::string base64_encode(std::string_view bytes, Base64 form) {
    ensure_sodium();
    const int variant = sodium_variant(form);
    // The length libsodium reports counts a terminating NUL, so the string is cut at strlen; 5
    // bytes in the original form give 8 characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string base64_decode(std::string_view text, Base64 form) {
    ensure_sodium();
    // Without an end pointer libsodium refuses anything left unread; it also
    // refuses unused bits that are not zero and, in the padded form, any
    // padding but the exact one.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_variant(form)) != 0)
        throw Error("invalid base64");
    out.resize(length);
    return out;
}

}  // namespace orvik::platform
