/*
 * Finds and loads a .env settings file. load_dotenv walks from a start folder up to the root, and
 * try_load opens and vets each candidate; the Candidate it returns decides whether the walk goes
 * on. An accepted file's text goes through parse_dotenv, a hand-written scanner over a string_view
 * with a cursor and a line counter. The scanner keeps a map of the entries seen so far, so later
 * values can expand earlier ones, and stops at the first error while keeping what came before.
 * Parsed entries are set only for names the environment lacks.
 */
#include "platform/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "base/line_writer.h"
#include "platform/fd.h"
#include "platform/text_file.h"

namespace orvik::platform {

namespace {

// Keys may contain '.', which substitution names may not, so a key such as a.b can be set but
// never expanded by $a.b.
bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}
bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_blank(char c) { return c == ' ' || c == '\t'; }

class Parser {
public:
    Parser(std::string_view text, const std::function<std::optional<std::string>(const std::string&)>& lookup)
        : s_(text), lookup_(lookup) {}

    // Each entry goes into known_ as soon as it is parsed, so later values can expand it; a
    // repeated key stays twice in the list while known_ holds the latest value. An Error ends the
    // loop, and entries already pushed stay in the result.
    DotenvParse run() {
        DotenvParse out;
        try {
            while (true) {
                skip_space_and_newlines();
                if (at_end()) break;
                if (peek() == '#') {
                    skip_to_line_end();
                    continue;
                }
                out.entries.push_back(entry());
                known_[out.entries.back().first] = out.entries.back().second;
            }
        } catch (const Error& e) {
            out.error = e;
        }
        return out;
    }

private:
    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    // Cursor moves that may cross a line feed go through here so line_ stays right for messages;
    // the direct jump over "export" may skip it because that word holds no line feed.
    void advance() {
        if (s_[i_] == '\n') ++line_;
        ++i_;
    }
    void skip_space_and_newlines() {
        while (!at_end() && (is_blank(peek()) || peek() == '\n' || peek() == '\r')) advance();
    }
    void skip_blanks() {
        while (!at_end() && is_blank(peek())) advance();
    }
    void skip_to_line_end() {
        while (!at_end() && peek() != '\n') advance();
    }
    [[noreturn]] void fail(const std::string& what) const { throw Error(what); }

    DotenvEntry entry() {
        // The line is taken before parsing, so a quoted value spanning lines is reported at the
        // line where it began.
        const std::size_t start_line = line_;
        try {
            return entry_body();
        } catch (const Error& e) {
            // Name the line where the entry began.
            throw Error("error parsing .env line " + std::to_string(start_line) + ": " + e.message());
        }
    }

    DotenvEntry entry_body() {
        // A starts-with test for "export" that also needs a blank after it, so "export=1" or
        // "exporter=1" is read as a key named export or exporter.
        if (s_.substr(i_).rfind("export", 0) == 0 && i_ + 6 < s_.size() && is_blank(s_[i_ + 6])) {
            i_ += 6;
            skip_blanks();
        }
        std::string key;
        while (!at_end() && is_key_char(peek())) {
            key.push_back(peek());
            advance();
        }
        if (key.empty()) fail("expected a variable name");
        skip_blanks();
        if (at_end() || peek() != '=') fail("expected '=' after " + key);
        advance();
        skip_blanks();
        std::string value;
        // Single quotes take every character literally, line feeds included, with no escapes or
        // substitution.
        if (!at_end() && peek() == '\'') {
            advance();
            while (!at_end() && peek() != '\'') {
                value.push_back(peek());
                advance();
            }
            if (at_end()) fail("unterminated single-quoted value of " + key);
            advance();
            line_tail(key);
        } else if (!at_end() && peek() == '"') {
            advance();
            value = double_quoted(key);
            line_tail(key);
        } else {
            std::string raw;
            while (!at_end() && peek() != '\n') {
                // A '#' starts a comment only at the start of the value or after a blank: "a#b"
                // keeps its '#', while "a #b" gives "a" once the trailing blank is trimmed.
                if (peek() == '#' && (raw.empty() || is_blank(raw.back()))) {
                    skip_to_line_end();
                    break;
                }
                raw.push_back(peek());
                advance();
            }
            while (!raw.empty() && (is_blank(raw.back()) || raw.back() == '\r')) raw.pop_back();
            // Trailing blanks and the '\r' of a CRLF line are gone by here; backslashes in
            // unquoted values stay as typed, and only '$' is expanded.
            value = substitute(raw);
        }
        return {key, value};
    }

    // After a closing quote only blanks and a comment may follow on the line.
    void line_tail(const std::string& key) {
        skip_blanks();
        // A '\r' counts as the line's end so CRLF files pass.
        if (at_end() || peek() == '\n' || peek() == '\r') return;
        if (peek() == '#') {
            skip_to_line_end();
            return;
        }
        fail("unexpected text after the quoted value of " + key);
    }

    std::string double_quoted(const std::string& key) {
        std::string out;
        while (true) {
            if (at_end()) fail("unterminated double-quoted value of " + key);
            char c = peek();
            if (c == '"') {
                advance();
                return out;
            }
            if (c == '\\') {
                advance();
                if (at_end()) fail("unterminated double-quoted value of " + key);
                char e = peek();
                advance();
                switch (e) {
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '$': out.push_back('$'); break;
                    default: out.push_back('\\'); out.push_back(e);
                }
                continue;
            }
            // Only an unescaped '$' expands; "\$" became a plain '$' above and is not expanded.
            if (c == '$') {
                out += variable();
                continue;
            }
            out.push_back(c);
            advance();
        }
    }

    // At a '$' in the input: the value of $NAME or ${NAME}, or "$" itself.
    std::string variable() {
        advance();  // '$'
        std::string name;
        if (!at_end() && peek() == '{') {
            std::size_t save = i_;
            advance();
            while (!at_end() && is_name_char(peek())) {
                name.push_back(peek());
                advance();
            }
            // Without a name closed by '}' the cursor returns to the '{', so "${A-B}" yields "$"
            // and then "{A-B}" is copied as ordinary text.
            if (at_end() || peek() != '}' || name.empty()) {
                i_ = save;
                return "$";
            }
            advance();
        } else {
            while (!at_end() && is_name_char(peek())) {
                name.push_back(peek());
                advance();
            }
            // A '$' not followed by a name character, as in "$ " or a trailing "$", stays a
            // literal "$".
            if (name.empty()) return "$";
        }
        return value_of(name);
    }

    std::string substitute(const std::string& raw) {
        // A second Parser over the raw value lets variable() run on it; it gets a copy of known_
        // so earlier entries resolve, and its line count is never used.
        Parser inner(raw, lookup_);
        inner.known_ = known_;
        std::string out;
        while (!inner.at_end()) {
            if (inner.peek() == '$') {
                out += inner.variable();
            } else {
                out.push_back(inner.peek());
                inner.advance();
            }
        }
        return out;
    }

    std::string value_of(const std::string& name) const {
        // The lookup wins over the file's own entries, and a name found in neither gives the empty
        // text.
        if (auto v = lookup_(name)) return *v;
        auto it = known_.find(name);
        return it == known_.end() ? std::string() : it->second;
    }

    std::string_view s_;
    // Held by reference, so the lookup function must outlive the Parser; parse_dotenv and
    // substitute both keep it alive for the whole parse.
    const std::function<std::optional<std::string>(const std::string&)>& lookup_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::map<std::string, std::string> known_;
};

// Parsing ends before any setenv in try_load, so this sees only variables that existed before the
// file was read.
std::optional<std::string> process_env(const std::string& name) {
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
}

enum class Candidate { Missing, Skipped, Unreadable, Loaded };

// Over 1 MiB it is not a settings file.
constexpr std::size_t kDotenvBound = std::size_t(1) << 20;

// A .env refused for its kind or size ends the search as an unreadable one
// does, with a line that says why.
Candidate unfit(const UnfitFileError& why) {
    err_line("[!] .env skipped: " + why.message());
    return Candidate::Unreadable;
}

Candidate try_load(const std::filesystem::path& path) {
    // O_NONBLOCK keeps opening a FIFO named .env from waiting for a writer; fstat below then
    // refuses it as not a regular file.
    const Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (f.fd < 0) {
        struct stat st {};
        // A regular file that exists but cannot be opened, such as one without read permission,
        // ends the search; any other failed open, a dangling link included, counts as absent and
        // the search goes upward.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return Candidate::Unreadable;
        return Candidate::Missing;
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return Candidate::Unreadable;
    // A folder, device or pipe named .env is no settings file.
    if (!S_ISREG(st.st_mode)) return unfit(not_a_regular_file(path));
    // The owner is compared with the effective user id; a file passed over here or below lets the
    // next folder up be tried.
    if (st.st_uid != ::geteuid()) {
        err_line("[!] ignoring " + path.string() + ": not owned by the current user");
        return Candidate::Skipped;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        err_line("[!] ignoring " + path.string() + ": writable by group or others");
        return Candidate::Skipped;
    }
    std::string content;
    try {
        // Text over kDotenvBound raises UnfitFileError and ends the search through unfit; any
        // other read Error ends it with no message.
        content = read_text(f.fd, path, kDotenvBound);
    } catch (const UnfitFileError& why) {
        return unfit(why);
    } catch (const Error&) {
        return Candidate::Unreadable;
    }
    // A parse error is dropped: entries before the bad line are still set and the file counts as
    // loaded.
    DotenvParse parsed = parse_dotenv(content, process_env);
    for (const auto& [key, value] : parsed.entries) {
        // With a key repeated in the file, the first entry is set and the later one finds the name
        // already taken.
        if (std::getenv(key.c_str()) == nullptr) ::setenv(key.c_str(), value.c_str(), 0);
    }
    return Candidate::Loaded;
}

}  // namespace

DotenvParse parse_dotenv(std::string_view text,
                         const std::function<std::optional<std::string>(const std::string&)>& lookup) {
    return Parser(text, lookup).run();
}

std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start) {
    std::error_code ec;
    // An absolute path lets the walk reach the root even from a relative start; if it cannot be
    // made, nothing is loaded.
    std::filesystem::path dir = std::filesystem::absolute(start, ec);
    if (ec) return std::nullopt;
    while (true) {
        const std::filesystem::path candidate = dir / ".env";
        switch (try_load(candidate)) {
            case Candidate::Loaded: return candidate;
            case Candidate::Unreadable: return std::nullopt;
            case Candidate::Missing:
            case Candidate::Skipped: break;
        }
        // The walk ends at the root, whose parent_path is itself. Example: from /home/u/p it tries
        // /home/u/p/.env, /home/u/.env, /home/.env and /.env.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

}  // namespace orvik::platform
