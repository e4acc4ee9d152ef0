// The PCRE2 wrapper.
//
// Patterns are compiled with UTF, UCP, MATCH_INVALID_UTF (hostile bytes never
// make a match fail as an error), DOLLAR_ENDONLY and LF as the only newline,
// then JIT-compiled when the platform allows.
//
// Before compiling, the pattern's \w, \W, \b, \B, \s, \S, \d and \D are
// rewritten into explicit Unicode forms: PCRE2's UCP classes differ from the
// usual Unicode definitions at the edges (its \w takes "²" and leaves out
// combining marks; its \s takes U+180E). A word character is Alphabetic, a
// mark, a decimal digit, connector punctuation or a join control; white
// space is the White_Space property; a digit is Nd.
//
// Every search runs with a match limit, a depth limit and a heap limit, on a
// JIT stack of its own thread. Hitting a limit ends that search as "no match"
// and writes one diagnostic line to standard error.
#include "base/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/line_writer.h"

namespace orvik {

namespace {

// Per-search caps set on each thread's match context. A search that reaches one ends in the error
// branch of Impl::match, where it is reported and treated as no match.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
// pcre2_set_heap_limit counts kibibytes, so this is 128 MiB per search.
constexpr std::uint32_t kHeapLimitKiB = 128 * 1024;
// The JIT stack starts at 64 KiB and may grow up to kJitStackMax.
constexpr std::size_t kJitStackStart = 64 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

// The members of a word character without brackets, so they can be wrapped into a class of their
// own or appended inside a class the caller wrote.
constexpr std::string_view kWordBody = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";

// The rewritten pattern, with the input offset of every output byte so that a
// compile error can point into the pattern the caller wrote.
struct Rewriter {
    std::string_view in;
    std::string out;
    // origin[j] is the pattern offset that output byte j came from. Every byte of an emitted
    // replacement gets the offset of what it replaced: for "a\w", origin starts 0, 1, 1.
    std::vector<std::size_t> origin;
    // Whether a '#' starts a comment; seeded from RegexOptions::extended and switched by inline
    // (?x) and (?-x).
    bool extended = false;

    // One origin entry is pushed per appended byte, so origin always stays as long as out.
    void emit(std::string_view s, std::size_t from) {
        out.append(s);
        origin.insert(origin.end(), s.size(), from);
    }
    // The in.size() bound stops at the pattern's end whatever `to` is.
    void copy(std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < in.size(); ++k) {
            out.push_back(in[k]);
            origin.push_back(k);
        }
    }

    std::string word_class() const { return "[" + std::string(kWordBody) + "]"; }
    std::string non_word_class() const { return "[^" + std::string(kWordBody) + "]"; }

    // Length of an escape that starts at i (in[i] == '\\') and is copied as
    // it stands: \Q...\E, \cX and plain two-byte escapes.
    std::size_t plain_escape_end(std::size_t i) const {
        if (i + 1 >= in.size()) return in.size();
        const char c = in[i + 1];
        // \Q quotes up to \E, so nothing inside is rewritten; without \E the quote runs to the
        // end.
        if (c == 'Q') {
            const std::size_t e = in.find("\\E", i + 2);
            return e == std::string_view::npos ? in.size() : e + 2;
        }
        // \c takes the next byte as its argument, so in \c[ the '[' never opens a class.
        if (c == 'c') return std::min(in.size(), i + 3);
        // For \p{...} only \p is taken here; the braces are copied later as ordinary bytes.
        return i + 2;
    }

    // Outside a class.
    void run() {
        std::size_t i = 0;
        while (i < in.size()) {
            const char c = in[i];
            if (c == '\\') {
                i = escape_outside(i);
            } else if (c == '[') {
                i = char_class(i);
            } else if (c == '(' && in.substr(i, 3) == "(?#") {
                const std::size_t e = in.find(')', i);
                const std::size_t end = e == std::string_view::npos ? in.size() : e + 1;
                copy(i, end);
                i = end;
            } else if (c == '(' && in.substr(i, 2) == "(?") {
                // Inline flags: note when extended mode comes on.
                std::size_t k = i + 2;
                // Flags after '-' are turned off: (?x) and (?x-i) set extended, (?-x) and (?i-x)
                // clear it.
                bool negative = false;
                while (k < in.size() && (std::isalpha(static_cast<unsigned char>(in[k])) || in[k] == '-')) {
                    if (in[k] == '-')
                        negative = true;
                    else if (in[k] == 'x')
                        extended = !negative;
                    ++k;
                }
                // Only "(?" is consumed; the flag letters go through the main loop as ordinary
                // bytes.
                copy(i, i + 2);
                i += 2;
            } else if (c == '#' && extended) {
                const std::size_t e = in.find('\n', i);
                const std::size_t end = e == std::string_view::npos ? in.size() : e + 1;
                copy(i, end);
                i = end;
            } else {
                copy(i, i + 1);
                ++i;
            }
        }
    }

    std::size_t escape_outside(std::size_t i) {
        // A trailing lone backslash is copied for PCRE2 to reject.
        if (i + 1 >= in.size()) {
            copy(i, i + 1);
            return i + 1;
        }
        const std::string W(kWordBody);
        switch (in[i + 1]) {
            case 'w': emit(word_class(), i); return i + 2;
            case 'W': emit(non_word_class(), i); return i + 2;
            case 's': emit("\\p{White_Space}", i); return i + 2;
            case 'S': emit("\\P{White_Space}", i); return i + 2;
            case 'd': emit("\\p{Nd}", i); return i + 2;
            case 'D': emit("\\P{Nd}", i); return i + 2;
            case 'b':
                // A boundary has a word character on one side only. At the subject's ends the
                // missing side counts as non-word, since a negative lookaround succeeds there.
                // Example: in "ab c", positions 0, 2, 3 and 4 are boundaries.
                emit("(?:(?<=[" + W + "])(?![" + W + "])|(?<![" + W + "])(?=[" + W + "]))", i);
                return i + 2;
            case 'B':
                // The complement of \b: word characters on both sides, or non-word or nothing on
                // both.
                emit("(?:(?<=[" + W + "])(?=[" + W + "])|(?<![" + W + "])(?![" + W + "]))", i);
                return i + 2;
            default: {
                const std::size_t end = plain_escape_end(i);
                copy(i, end);
                return end;
            }
        }
    }

    // A character class starting at in[i] == '['. Returns the index after it.
    std::size_t char_class(std::size_t i) {
        const std::size_t open = i;
        std::size_t k = i + 1;
        bool negated = false;
        // The '^' is dropped from items and put back when the class is emitted.
        if (k < in.size() && in[k] == '^') {
            negated = true;
            ++k;
        }
        std::string items;          // the members, with escapes rewritten
        bool has_non_word = false;  // \W among the members
        // A ']' right after '[' or '[^' is a member, as in []a] or [^]a].
        bool first = true;
        while (k < in.size()) {
            const char c = in[k];
            if (c == ']' && !first) break;
            first = false;
            // Escapes are rewritten without brackets so they join this class: [\w-] becomes the
            // word body plus '-'.
            if (c == '\\' && k + 1 < in.size()) {
                switch (in[k + 1]) {
                    case 'w':
                        items += kWordBody;
                        k += 2;
                        continue;
                    case 'W':
                        // \W is only noted and left out of items; the class is rebuilt around it
                        // below.
                        has_non_word = true;
                        k += 2;
                        continue;
                    case 's':
                        items += "\\p{White_Space}";
                        k += 2;
                        continue;
                    case 'S':
                        items += "\\P{White_Space}";
                        k += 2;
                        continue;
                    case 'd':
                        items += "\\p{Nd}";
                        k += 2;
                        continue;
                    case 'D':
                        items += "\\P{Nd}";
                        k += 2;
                        continue;
                    default: {
                        // Other escapes such as \] are copied whole, so their second byte neither
                        // closes the class nor starts an escape.
                        const std::size_t end = plain_escape_end(k);
                        items.append(in.substr(k, end - k));
                        k = end;
                        continue;
                    }
                }
            }
            // [:alpha:], [.x.] and [=x=] are copied to their closing pair so their ']' does not
            // end the class. Without that pair, the '[' is an ordinary member.
            if (c == '[' && k + 1 < in.size() && (in[k + 1] == ':' || in[k + 1] == '.' || in[k + 1] == '=')) {
                const char kind = in[k + 1];
                const std::string close{kind, ']'};
                const std::size_t e = in.find(close, k + 2);
                if (e != std::string_view::npos) {
                    items.append(in.substr(k, e + 2 - k));
                    k = e + 2;
                    continue;
                }
            }
            items.push_back(c);
            ++k;
        }
        if (k >= in.size()) {
            // Unterminated: copy as it stands and let PCRE2 report it.
            copy(open, in.size());
            return in.size();
        }
        const std::size_t after = k + 1;
        if (!has_non_word) {
            // Emitted whole at the '[' offset, so a compile error inside points at the class
            // start.
            emit(std::string(negated ? "[^" : "[") + items + "]", open);
            return after;
        }
        // \W cannot be a member of a PCRE2 class (it is the complement of a
        // union), so the class becomes an equivalent one-character group.
        std::string rest = items;
        // A leading '^' would negate the rebuilt class, so it is escaped: from [\W^] the rest
        // becomes [\^].
        if (!rest.empty() && rest[0] == '^') rest.insert(0, "\\");
        // Non-negated: a non-word character or one of the other members, so [\Wa] becomes
        // (?:[^body]|[a]).
        if (!negated) {
            if (rest.empty())
                emit(non_word_class(), open);
            else
                emit("(?:" + non_word_class() + "|[" + rest + "])", open);
        } else {
            // Negated: a word character not among the other members, so [^\Wa] becomes (?![a])
            // then the word class; [^\W] alone is just the word class.
            if (rest.empty())
                emit(word_class(), open);
            else
                emit("(?![" + rest + "])" + word_class(), open);
        }
        return after;
    }
};

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

// Per-thread match state: context with limits, JIT stack and a match data
// block grown to the largest pattern used on this thread.
struct ThreadState {
    pcre2_match_context* mctx = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;
    pcre2_match_data* md = nullptr;
    std::uint32_t md_pairs = 0;

    // Every search on this thread passes mctx, so the three limits apply to all of them.
    ThreadState() {
        mctx = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(mctx, kMatchLimit);
        pcre2_set_depth_limit(mctx, kDepthLimit);
        pcre2_set_heap_limit(mctx, kHeapLimitKiB);
        jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (jit_stack) pcre2_jit_stack_assign(mctx, nullptr, jit_stack);
    }
    ~ThreadState() {
        if (md) pcre2_match_data_free(md);
        if (jit_stack) pcre2_jit_stack_free(jit_stack);
        if (mctx) pcre2_match_context_free(mctx);
    }
    // Grows only. After patterns with 2 and then 5 groups it holds 6 pairs, and a later 2-group
    // pattern reuses it. The next search on this thread overwrites it.
    pcre2_match_data* data_for(std::uint32_t pairs) {
        if (!md || md_pairs < pairs) {
            if (md) pcre2_match_data_free(md);
            md = pcre2_match_data_create(pairs, nullptr);
            md_pairs = pairs;
        }
        return md;
    }
};

ThreadState& thread_state() {
    // Each thread gets its own state, so a shared Regex needs no lock while searching.
    thread_local ThreadState state;
    return state;
}

// A negative result (unknown code or short buffer) falls back to the number. Otherwise n is the
// message length without the terminating zero.
std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    const int n = pcre2_get_error_message(code, buf, sizeof buf);
    if (n < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Cuts at 60 bytes, stepping back over UTF-8 continuation bytes. If byte 60 continues a character
// starting at byte 59, bytes 0 to 58 are kept.
std::string short_pattern(const std::string& p) {
    if (p.size() <= 60) return p;
    std::size_t cut = 60;
    while (cut > 0 && (static_cast<unsigned char>(p[cut]) & 0xC0) == 0x80) --cut;
    return p.substr(0, cut) + "...";
}

// One lead byte plus at most three continuation bytes. At or past the end it returns size + 1,
// which ends for_each's loop after an empty match at the end.
std::size_t next_char_end(std::string_view s, std::size_t i) {
    if (i >= s.size()) return s.size() + 1;
    ++i;
    std::size_t n = 1;
    while (i < s.size() && n < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        ++i;
        ++n;
    }
    return i;
}

}  // namespace

struct Regex::Impl {
    std::unique_ptr<pcre2_code, CodeFree> code;
    // Capturing groups, not counting group 0.
    std::uint32_t capture_count = 0;
    // pcre2_match runs the JIT code by itself when there is some.
    bool jit = false;

    // One search. Returns false for no match (limit errors included).
    bool match(const std::string& pattern, std::string_view subject, std::size_t start, std::uint32_t options,
               Match& out) const {
        // Answered here rather than by a PCRE2 offset error, which would print a diagnostic.
        if (start > subject.size()) return false;
        ThreadState& ts = thread_state();
        pcre2_match_data* md = ts.data_for(capture_count + 1);
        // An empty string_view may hold a null pointer; the literal gives PCRE2 a real address
        // with length 0.
        const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : "");
        const int rc = pcre2_match(code.get(), s, subject.size(), start, options, md, ts.mctx);
        if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return false;
        // Limits or an exhausted JIT stack are reported once and returned as no match, so callers
        // cannot tell them from a miss.
        if (rc < 0) {
            err_line("[!] regular expression search stopped (" + pcre2_message(rc) + ") for pattern " +
                     short_pattern(pattern));
            return false;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        // All spans start unset. rc is one more than the highest group set, so (a)(b)? on "a"
        // gives rc 2 and group 2 stays npos.
        out.groups.assign(capture_count + 1, Match::Span{});
        const std::uint32_t set = std::min<std::uint32_t>(static_cast<std::uint32_t>(rc), capture_count + 1);
        for (std::uint32_t g = 0; g < set; ++g) {
            // A group that did not take part, like group 1 of (a)|(b) on "b", is unset even within
            // rc.
            if (ov[2 * g] == PCRE2_UNSET) continue;
            out.groups[g].start = ov[2 * g];
            out.groups[g].end = ov[2 * g + 1];
        }
        // \K may put the start after the end; keep spans well-formed.
        if (out.groups[0].start > out.groups[0].end) out.groups[0].start = out.groups[0].end;
        return true;
    }
};

std::string_view Match::group(std::string_view subject, std::size_t i) const {
    if (i >= groups.size() || !groups[i].matched()) return {};
    const Span& sp = groups[i];
    // A span beyond this subject, as when another subject is passed than the one searched, gives
    // an empty view.
    if (sp.end > subject.size() || sp.start > sp.end) return {};
    return subject.substr(sp.start, sp.end - sp.start);
}

Regex::Regex(std::string_view pattern, RegexOptions options)
    : pattern_(pattern), impl_(std::make_unique<Impl>()) {
    Rewriter rw;
    rw.in = pattern;
    // Needed from the start so '#' comments are copied unchanged.
    rw.extended = options.extended;
    rw.run();

    // NEVER_BACKSLASH_C makes \C, which matches one code unit and could split a UTF-8 character, a
    // compile error.
    std::uint32_t flags =
        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
    if (options.caseless) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dotall) flags |= PCRE2_DOTALL;
    if (options.extended) flags |= PCRE2_EXTENDED;

    pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
    // LF is the only newline for $, for ^ in multiline mode and for . without dotall.
    pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
    int errcode = 0;
    PCRE2_SIZE erroffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rw.out.data()), rw.out.size(), flags,
                                     &errcode, &erroffset, cctx);
    pcre2_compile_context_free(cctx);
    if (!code) {
        // erroffset indexes the rewritten pattern; origin maps it back, and an offset past the
        // rewrite reports the pattern's length.
        std::size_t at = pattern.size();
        if (erroffset < rw.origin.size()) at = rw.origin[erroffset];
        throw Error("Invalid regular expression at offset " + std::to_string(at) + ": " +
                    pcre2_message(errcode));
    }
    impl_->code.reset(code);
    // capture_count sizes the match data and every Match's groups.
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &impl_->capture_count);
    // A failed JIT compile is not an error; searches then use the interpreter.
    impl_->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::is_match(std::string_view subject) const {
    Match m;
    return impl_->match(pattern_, subject, 0, 0, m);
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t start) const {
    Match m;
    if (!impl_->match(pattern_, subject, start, 0, m)) return std::nullopt;
    return m;
}

void Regex::for_each(std::string_view subject, const std::function<void(const Match&)>& fn) const {
    std::size_t pos = 0;
    while (pos <= subject.size()) {
        Match m;
        if (!impl_->match(pattern_, subject, pos, 0, m)) break;
        const std::size_t end = m.end();
        fn(m);  // the match is copied out: fn may use any regex
        // A non-empty match continues at its end; an empty one moves past one UTF-8 character.
        // Example: an empty pattern on "é" (two bytes) matches at 0 and 2, then pos becomes 3 and
        // the loop ends.
        pos = end > m.start() ? end : next_char_end(subject, end);
    }
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> all;
    for_each(subject, [&](const Match& m) { all.push_back(m); });
    return all;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& fn) const {
    std::string out;
    std::size_t last = 0;
    for_each(subject, [&](const Match& m) {
        out.append(subject.substr(last, m.start() - last));
        out.append(fn(m));
        last = m.end();
    });
    // The tail after the last match, or the whole subject when nothing matched.
    out.append(subject.substr(last));
    return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    const Impl& impl = *impl_;
    return replace_all(subject, [&](const Match& m) {
        std::string r;
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            const char c = replacement[i];
            // Any other byte, and a '$' at the end, is copied as it is.
            if (c != '$' || i + 1 >= replacement.size()) {
                r.push_back(c);
                continue;
            }
            const char n = replacement[i + 1];
            if (n == '$') {
                r.push_back('$');
                ++i;
            } else if (n >= '0' && n <= '9') {
                r.append(m.group(subject, static_cast<std::size_t>(n - '0')));
                ++i;
            } else if (n == '{') {
                const std::size_t close = replacement.find('}', i + 2);
                // The '$' is kept and the '{' is copied on the next pass.
                if (close == std::string_view::npos) {
                    r.push_back(c);
                    continue;
                }
                const std::string name(replacement.substr(i + 2, close - i - 2));
                int number = -1;
                if (!name.empty() &&
                    std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; })) {
                    // At most five digits, so stoi cannot overflow.
                    if (name.size() < 6) number = std::stoi(name);
                } else if (!name.empty()) {
                    // A negative result for an unknown name inserts nothing.
                    number = pcre2_substring_number_from_name(impl.code.get(),
                                                              reinterpret_cast<PCRE2_SPTR>(name.c_str()));
                }
                // A number beyond the pattern's groups gives empty text through Match::group.
                if (number >= 0) r.append(m.group(subject, static_cast<std::size_t>(number)));
                i = close;
            } else {
                // "$x" stays "$x": x is copied on the next pass.
                r.push_back(c);
            }
        }
        return r;
    });
}

std::vector<std::string_view> Regex::split(std::string_view subject) const {
    std::vector<std::string_view> parts;
    std::size_t last = 0;
    for_each(subject, [&](const Match& m) {
        parts.push_back(subject.substr(last, m.start() - last));
        last = m.end();
    });
    // n matches always give n + 1 pieces: "," on "a,b," gives "a", "b" and "".
    parts.push_back(subject.substr(last));
    return parts;
}

bool Regex::full_match(std::string_view subject) const {
    Match m;
    // ANCHORED ties the start to offset 0 and ENDANCHORED the end to the subject's end, so "ab"
    // fails on "abc".
    return impl_->match(pattern_, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, m);
}

std::size_t Regex::group_count() const { return impl_->capture_count; }

// Space and '#' are escaped too, so the text stays literal in extended mode.
std::string regex_escape(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        switch (c) {
            case '\\':
            case '^':
            case '$':
            case '.':
            case '|':
            case '?':
            case '*':
            case '+':
            case '(':
            case ')':
            case '[':
            case ']':
            case '{':
            case '}':
            case '-':
            case '#':
            case ' ':
            case '&':
            case '~':
                out.push_back('\\');
                out.push_back(c);
                break;
            // White-space control characters become escapes, since extended mode would skip them
            // raw.
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\f': out += "\\f"; break;
            case '\v': out += "\\x{0B}"; break;
            case '\0': out += "\\x{00}"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace orvik
