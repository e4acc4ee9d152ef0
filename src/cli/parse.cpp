// The parse of the command line against the command table: which word is
// an option's value, which subcommand the words choose, the checks of counts,
// types and required arguments, and every text shown to the user (help,
// usage lines, error messages).
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "base/text.h"
#include "base/version.h"
#include "cli/cli.h"
#include "cli/command_table.h"

namespace orvik::cli {

namespace {

using table::ArgDef;
using table::CommandDef;
using table::CommandEntry;
using table::Kind;
using table::Value;

constexpr const char* kHelpCommandHelp = "Print this message or the help of the given subcommand(s)";

// --- help and usage ------------------------------------------------------

std::string usage_line(const std::string& program, const CommandDef& def, bool is_top, const ParseEnv& env) {
    std::string u = "Usage: " + program;
    if (!is_top) u += " " + def.name;
    bool optional_options = is_top;  // the top level has its optional globals
    for (const auto& a : def.args)
        if (!a.positional && !a.required_in(env)) optional_options = true;
    if (optional_options) u += " [OPTIONS]";
    for (const auto& a : def.args)
        if (!a.positional && a.required_in(env)) u += " " + a.display();
    for (const auto& a : def.args)
        if (a.positional) u += " " + a.display();
    if (is_top) u += " <COMMAND>";
    return u;
}

void rstrip(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Two-column rows: name, padded to the widest name of the section, then text.
void write_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, text::display_width(r.first));
    for (const auto& r : rows) {
        std::string line = "  " + r.first;
        line.append(width - text::display_width(r.first) + 2, ' ');
        line += r.second;
        rstrip(line);
        out += line + "\n";
    }
}

std::string arg_help(const ArgDef& a, const ParseEnv& env) {
    std::string h = a.help;
    auto add = [&](const std::string& s) {
        if (!h.empty()) h += ' ';
        h += s;
    };
    if (a.env_db) add("[env: ORVIK_TI_DB=" + env.orvik_ti_db.value_or("") + "]");
    if (a.default_text) add("[default: " + *a.default_text + "]");
    return h;
}

std::string command_help(const std::string& program, const CommandDef& def, bool is_top,
                         const std::vector<CommandEntry>* subs, const ParseEnv& env) {
    std::string out;
    if (!def.help.empty()) out += def.help + "\n\n";
    out += usage_line(program, def, is_top, env) + "\n";
    if (subs) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& s : *subs) rows.emplace_back(s.def.name, s.def.help);
        rows.emplace_back("help", kHelpCommandHelp);
        out += "\nCommands:\n";
        write_rows(out, rows);
    }
    std::vector<std::pair<std::string, std::string>> positionals, options;
    for (const auto& a : def.args) {
        if (a.positional)
            positionals.emplace_back(a.display(), arg_help(a, env));
        else
            options.emplace_back("    " + a.display(), arg_help(a, env));
    }
    options.emplace_back("-h, --help", "Print help");
    if (is_top) options.emplace_back("-V, --version", "Print version");
    if (!positionals.empty()) {
        out += "\nArguments:\n";
        write_rows(out, positionals);
    }
    out += "\nOptions:\n";
    write_rows(out, options);
    return out;
}

std::string help_command_help(const std::string& program) {
    return std::string(kHelpCommandHelp) + "\n\nUsage: " + program +
           " help [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the subcommand(s)\n";
}

// --- values ---------------------------------------------------------------

// Decimal text only, as the integer parsers of the command line accept it:
// an optional sign ('-' only for signed types), then digits.
std::optional<std::string> integer_error(const std::string& s, bool is_signed, std::int64_t& out_signed,
                                         std::uint64_t& out_unsigned) {
    if (s.empty()) return "cannot parse integer from empty string";
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || (is_signed && s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
        if (s.size() == 1) return "invalid digit found in string";
    }
    for (std::size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return "invalid digit found in string";
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    if (is_signed) {
        std::uint64_t magnitude = 0;
        auto r = std::from_chars(first, last, magnitude);
        const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                             : std::uint64_t(std::numeric_limits<std::int64_t>::max());
        if (r.ec == std::errc::result_out_of_range || magnitude > limit)
            return negative ? "number too small to fit in target type"
                            : "number too large to fit in target type";
        out_signed = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
    } else {
        auto r = std::from_chars(first, last, out_unsigned);
        if (r.ec == std::errc::result_out_of_range) return "number too large to fit in target type";
    }
    return std::nullopt;
}

bool looks_like_option(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

// Edit distance with adjacent swaps counted as one edit (bytes; the names
// compared are ASCII).
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The known name a mistyped word most likely meant: the closest within a
// third of its length (at least one edit), else the only name it begins.
// Never the word itself: a known name out of place was not mistyped.
std::optional<std::string> similar_name(std::string_view word, const std::vector<std::string>& names) {
    if (word.size() > 64) return std::nullopt;
    std::optional<std::string> best;
    std::size_t best_distance = std::max<std::size_t>(1, word.size() / 3) + 1;
    for (const auto& n : names) {
        if (n == word) continue;
        const std::size_t dist = edit_distance(word, n);
        if (dist < best_distance) best = n, best_distance = dist;
    }
    if (best) return best;
    std::vector<std::string> prefixed;
    for (const auto& n : names)
        if (word.size() >= 3 && n.size() > word.size() && n.compare(0, word.size(), word) == 0)
            prefixed.push_back(n);
    if (prefixed.size() == 1) return prefixed.front();
    return std::nullopt;
}

std::string with_tip(std::string message, const std::optional<std::string>& tip) {
    if (tip) message += "\n\n  tip: " + *tip;
    return message;
}

std::vector<std::string> option_names(const CommandDef& def) {
    std::vector<std::string> names;
    for (const auto& a : def.args)
        if (!a.positional) names.push_back(a.long_name());
    names.push_back("--help");
    return names;
}

// "unexpected argument" with a hint: the option meant, or where a global
// option goes.
std::string unexpected_argument(const std::string& word, const CommandDef& scope, const CommandDef& top,
                                bool at_top) {
    std::optional<std::string> tip;
    if (looks_like_option(word)) {
        const std::string name = word.substr(0, word.find('='));
        if (!at_top) {
            for (const auto& a : top.args)
                if (!a.positional && a.long_name() == name)
                    tip = "'" + name + "' is an option of the program itself: put it before the subcommand";
        }
        if (!tip)
            if (auto s = similar_name(name, option_names(scope)))
                tip = "a similar argument exists: '" + *s + "'";
    }
    return with_tip("unexpected argument '" + word + "' found", tip);
}

std::string unrecognized_subcommand(const std::string& word, const std::vector<CommandEntry>& subs) {
    std::vector<std::string> names;
    for (const auto& s : subs) names.push_back(s.def.name);
    names.push_back("help");
    std::optional<std::string> tip;
    if (auto s = similar_name(word, names)) tip = "a similar subcommand exists: '" + *s + "'";
    return with_tip("unrecognized subcommand '" + word + "'", tip);
}

std::string program_name(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) return "orvik-ti";
    std::string name = std::filesystem::path(args[0]).filename().string();
    return name.empty() ? std::string("orvik-ti") : name;
}

ParseOutcome usage_failure(const std::string& message, const std::string& usage) {
    ParseOutcome o;
    o.exit_code = 2;
    o.err = "error: " + message + "\n\n" + usage + "\n\nFor more information, try '--help'.\n";
    return o;
}

// --- option values --------------------------------------------------------

bool is_numeric(Kind k) {
    return k == Kind::Unsigned || k == Kind::I64 || k == Kind::U8 || k == Kind::OptI64;
}

// "-" followed by decimal digits, with at most one fraction part.
bool is_negative_decimal(std::string_view w) {
    if (w.size() < 2 || w[0] != '-') return false;
    std::size_t i = 1, digits = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
    if (digits == 0) return false;
    if (i == w.size()) return true;
    if (w[i] != '.') return false;
    std::size_t fraction = ++i;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i;
    return i > fraction && i == w.size();
}

// A word that begins with "-" is never an option's value (it is the next
// option, or a mistyped one), except a negative number for a numeric option.
bool can_be_value(const std::string& word, const ArgDef& option) {
    return word.empty() || word[0] != '-' || (is_numeric(option.kind) && is_negative_decimal(word));
}

const ArgDef* value_option(const CommandDef& def, std::string_view name) {
    for (const auto& a : def.args)
        if (!a.positional && a.takes_value() && a.long_name() == name) return &a;
    return nullptr;
    return nullptr;
}

// --- matching words to arguments -------------------------------------------

// What the words gave one scope (the top level, the chosen subcommand, or
// the help subcommand).
struct Matched {
    const CommandDef* def = nullptr;
    std::vector<std::vector<std::string>> results;  // per argument of def
    std::vector<std::string> extras;                // words that matched nothing, in order
    bool help = false;
    bool version = false;
    std::size_t positionals_taken = 0;

    void reset(const CommandDef& d) {
        def = &d;
        results.assign(d.args.size(), {});
    }
    // The index of the next positional argument still open, if any.
    std::optional<std::size_t> open_positional() const {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < def->args.size(); ++i)
            if (def->args[i].positional && seen++ == positionals_taken) return i;
        return std::nullopt;
    }
    std::optional<std::string> first_extra() const {
        if (extras.empty()) return std::nullopt;
        return extras.front();
    }
};

// The help subcommand takes one subcommand name.
const CommandDef& help_command_def() {
    static const CommandDef def = [] {
        CommandDef d{"help", kHelpCommandHelp, {}};
        ArgDef name;
        name.id = "command";
        name.positional = true;
        d.args.push_back(name);
        return d;
    }();
    return def;
}

struct Match {
    Matched top;
    Matched sub;                        // the chosen subcommand's words, or help's
    std::optional<std::size_t> chosen;  // index of the chosen subcommand
    bool help_command = false;
    std::optional<ParseOutcome> failure;
};

// A first name character of an option: not "-", not space or control.
bool starts_name(char c) { return c != '-' && static_cast<unsigned char>(c) > 33; }

bool is_long(const std::string& w) { return w.size() > 2 && w.compare(0, 2, "--") == 0 && starts_name(w[2]); }

// "-5" and the like are words, not options: no option has a digit as its name.
bool is_short(const std::string& w) {
    return w.size() > 1 && w[0] == '-' && starts_name(w[1]) && !(w[1] >= '0' && w[1] <= '9');
}

// A flag's occurrence without "=value".
constexpr const char* kBareFlag = "\x01";

// Matches the words left to right. A value option takes "--name=value" (the
// text after "=", possibly empty or starting with "-"), or else the next
// word if that can be a value; without one the parse fails at once. The top
// level's scope lasts until a subcommand name; the subcommand then takes the
// rest. After "--" every word is positional: a subcommand's, or the
// subcommand name when "--" comes before it. Words that match
// nothing are kept, so that the checks can name the first one.
Match match_words(const std::vector<std::string>& args, const std::string& program, const CommandDef& top,
                  const std::vector<CommandEntry>& subs, const ParseEnv& env) {
    Match m;
    m.top.reset(top);
    Matched* scope = &m.top;
    bool at_top = true;
    bool positional_only = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& w = args[i];
        const CommandDef& def = *scope->def;
        const bool has_help_flag = scope != &m.sub || !m.help_command;  // the help subcommand has none
        if (!positional_only && w == "--") {
            // The rest are words of this scope, never options; a subcommand
            // without room for them refuses them as unexpected arguments.
            positional_only = true;
            continue;
        }
        if (!positional_only && is_long(w)) {
            const std::size_t eq = w.find('=');
            const std::string name = w.substr(0, eq);
            if (name == "--help" && has_help_flag) {
                scope->help = true;
                continue;
            }
            if (name == "--version" && at_top) {
                scope->version = true;
                continue;
            }
            if (const ArgDef* a = value_option(def, name)) {
                auto& results = scope->results[std::size_t(a - def.args.data())];
                if (eq != std::string::npos) {
                    results.push_back(w.substr(eq + 1));
                } else if (i + 1 < args.size() && can_be_value(args[i + 1], *a)) {
                    results.push_back(args[++i]);
                } else {
                    m.failure =
                        usage_failure("a value is required for '" + a->display() + "' but none was supplied",
                                      usage_line(program, def, at_top, env));
                    return m;
                }
                continue;
            }
            const auto flag = std::find_if(def.args.begin(), def.args.end(), [&](const ArgDef& a) {
                return !a.positional && !a.takes_value() && a.long_name() == name;
            });
            if (flag != def.args.end()) {
                // "--flag=" is the bare flag.
                const bool bare = eq == std::string::npos || eq + 1 == w.size();
                scope->results[std::size_t(flag - def.args.begin())].push_back(bare ? std::string(kBareFlag)
                                                                                    : w.substr(eq + 1));
                continue;
            }
            scope->extras.push_back(w);
            continue;
        }
        if (!positional_only && is_short(w)) {
            // Grouped letters: "-hV" is -h and -V.
            for (std::size_t j = 1; j < w.size(); ++j) {
                if (w[j] == 'h' && has_help_flag) {
                    scope->help = true;
                } else if (w[j] == 'V' && at_top) {
                    scope->version = true;
                } else {
                    scope->extras.push_back("-" + w.substr(j));
                    break;
                }
            }
            continue;
        }
        if (at_top) {
            if (!m.chosen && !m.help_command) {
                if (w == "help") {
                    m.help_command = true;
                    m.sub.reset(help_command_def());
                } else {
                    for (std::size_t k = 0; k < subs.size(); ++k)
                        if (subs[k].def.name == w) m.chosen = k, m.sub.reset(subs[k].def);
                }
                if (m.chosen || m.help_command) {
                    scope = &m.sub, at_top = false, positional_only = false;
                    continue;
                }
            }
            scope->extras.push_back(w);
            continue;
        }
        if (auto p = scope->open_positional()) {
            scope->results[*p].push_back(w);
            ++scope->positionals_taken;
        } else {
            scope->extras.push_back(w);
        }
    }
    return m;
}

// --- checking values -------------------------------------------------------

struct UsageError {
    std::string message;
};

// Checks counts and types; one Value per argument. Throws UsageError.
std::vector<Value> check_values(const Matched& scope, const ParseEnv& env) {
    std::vector<Value> values(scope.def->args.size());
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < scope.def->args.size(); ++i) {
        const ArgDef& a = scope.def->args[i];
        const auto& results = scope.results[i];
        Value& out = values[i];
        if (a.kind == Kind::Flag) {
            for (const auto& r : results)
                if (r != kBareFlag)
                    throw UsageError{"unexpected value '" + r + "' for '" + a.long_name() +
                                     "' found; no more were expected"};
        }
        if (a.kind != Kind::List && results.size() > 1)
            throw UsageError{"the argument '" + a.display() + "' cannot be used multiple times"};
        if (a.kind == Kind::List) {
            out.given = !results.empty();
            out.list = results;
            continue;
        }
        if (a.kind == Kind::Flag) {
            out.given = true;
            out.flag = results.empty() ? (*a.default_text == "true") : true;
            continue;
        }
        std::optional<std::string> value;
        if (!results.empty())
            value = results.front();
        else if (a.env_db && env.orvik_ti_db)
            value = *env.orvik_ti_db;
        else if (a.default_text && a.kind != Kind::OptText)
            value = *a.default_text;
        if (!value) {
            if (a.required_in(env)) missing.push_back(a.display());
            continue;
        }
        out.given = true;
        auto invalid = [&](const std::string& reason) {
            return UsageError{"invalid value '" + *value + "' for '" + a.display() + "': " + reason};
        };
        switch (a.kind) {
            case Kind::Text:
            case Kind::OptText: out.text = *value; break;
            case Kind::I64:
            case Kind::OptI64:
                if (auto e = integer_error(*value, true, out.signed_value, out.unsigned_value))
                    throw invalid(*e);
                break;
            case Kind::U8:
                if (auto e = integer_error(*value, true, out.signed_value, out.unsigned_value))
                    throw invalid(*e);
                if (out.signed_value < 0 || out.signed_value > 255)
                    throw invalid(std::to_string(out.signed_value) + " is not in 0..=255");
                out.unsigned_value = std::uint64_t(out.signed_value);
                break;
            case Kind::Unsigned:
                if (auto e = integer_error(*value, false, out.signed_value, out.unsigned_value))
                    throw invalid(*e);
                break;
            case Kind::List:
            case Kind::Flag: break;
        }
    }
    if (!missing.empty()) {
        std::string m = "the following required arguments were not provided:";
        for (const auto& d : missing) m += "\n  " + d;
        throw UsageError{m};
    }
    return values;
}

// A path given as empty text would name the working folder, the root (as a
// folder joined with a file name) or nothing at all: the run is refused, as
// for an empty --db, with the error report and status 1.
std::optional<ParseOutcome> empty_path_refusal(const CommandDef& def, const std::vector<Value>& values) {
    for (std::size_t i = 0; i < def.args.size(); ++i) {
        const ArgDef& a = def.args[i];
        if (!a.path || !values[i].given || !values[i].text.empty()) continue;
        ParseOutcome o;
        o.exit_code = 1;
        o.err = format_error_report(Error("empty path given for '" +
                                          (a.positional ? a.display() : a.long_name()) +
                                          "': a file or folder name is needed"));
        return o;
    }
    return std::nullopt;
}

ParseOutcome print_out(std::string text) {
    ParseOutcome o;
    o.exit_code = 0;
    o.out = std::move(text);
    return o;
}

}  // namespace

const char* command_name(std::size_t index) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& e : table::command_entries()) v.push_back(e.def.name);
        return v;
    }();
    return index < names.size() ? names[index].c_str() : "";
}

const char* command_name(const Commands& command) { return command_name(command.index()); }

ParseEnv ParseEnv::from_process() {
    ParseEnv env;
    if (const char* v = std::getenv("ORVIK_TI_DB"); v && *v && text::is_valid_utf8(v)) env.orvik_ti_db = v;
    return env;
}

Error missing_db_path_error(bool variable_empty) {
    return Error(std::string("ORVIK_TI_DB ") + (variable_empty ? "is empty" : "not set") + " and no --db-path given");
}

void require_concurrency(std::size_t concurrency, const char* option) {
    if (concurrency == 0) throw Error(std::string(option) + " must be at least 1");
}

std::string help_text(const std::string& program, const std::string& subcommand) {
    const ParseEnv env = ParseEnv::from_process();
    const table::TopEntry top = table::top_entry();
    const auto subs = table::command_entries();
    if (subcommand.empty()) return command_help(program, top.def, true, &subs, env);
    if (subcommand == "help") return help_command_help(program);
    for (const auto& s : subs)
        if (s.def.name == subcommand) return command_help(program, s.def, false, nullptr, env);
    return {};
}

ParseOutcome parse_command_line(const std::vector<std::string>& args, const ParseEnv& env) {
    const std::string program = program_name(args);
    const table::TopEntry top = table::top_entry();
    const std::vector<CommandEntry> subs = table::command_entries();
    const std::string top_usage = usage_line(program, top.def, true, env);
    auto top_help = [&] { return command_help(program, top.def, true, &subs, env); };

    for (std::size_t i = 1; i < args.size(); ++i)
        if (!text::is_valid_utf8(args[i]))
            return usage_failure("invalid UTF-8 was detected in one or more arguments", top_usage);

    if (args.size() <= 1) {
        ParseOutcome o;
        o.exit_code = 2;
        o.err = top_help();
        return o;
    }

    Match m = match_words(args, program, top.def, subs, env);
    if (m.failure) return std::move(*m.failure);

    // The top level: help and version first, then its own words and values.
    if (m.top.help) return print_out(top_help());
    if (m.top.version) return print_out("orvik-ti v" + short_version() + "\n");
    if (auto w = m.top.first_extra()) {
        if (looks_like_option(*w))
            return usage_failure(unexpected_argument(*w, top.def, top.def, true), top_usage);
        return usage_failure(unrecognized_subcommand(*w, subs), top_usage);
    }
    std::vector<Value> top_values;
    try {
        top_values = check_values(m.top, env);
    } catch (const UsageError& e) {
        return usage_failure(e.message, top_usage);
    }

    if (m.help_command) {
        const auto& words = m.sub.results.front();
        if (words.empty()) return print_out(top_help());
        const std::string& name = words.front();
        // Subcommands have no subcommands of their own.
        if (auto w = m.sub.first_extra()) {
            const std::string usage = name == "help" ? "Usage: " + program + " help [COMMAND]..." : top_usage;
            return usage_failure(unrecognized_subcommand(*w, subs), usage);
        }
        if (name == "help") return print_out(help_command_help(program));
        for (const auto& s : subs)
            if (s.def.name == name) return print_out(command_help(program, s.def, false, nullptr, env));
        return usage_failure(unrecognized_subcommand(name, subs), top_usage);
    }

    if (!m.chosen) {
        std::string list;
        for (const auto& s : subs) list += s.def.name + ", ";
        list += "help";
        return usage_failure(
            "'" + program + "' requires a subcommand but one was not provided\n  [subcommands: " + list + "]",
            top_usage);
    }

    const CommandEntry& sub = subs[*m.chosen];
    const std::string sub_usage = usage_line(program, sub.def, false, env);
    if (m.sub.help) return print_out(command_help(program, sub.def, false, nullptr, env));
    if (auto w = m.sub.first_extra())
        return usage_failure(unexpected_argument(*w, sub.def, top.def, false), sub_usage);
    ParseOutcome o;
    std::vector<Value> sub_values;
    try {
        sub_values = check_values(m.sub, env);
        Cli cli = top.build(top_values);
        cli.command = sub.build(sub_values);
        o.cli = std::move(cli);
    } catch (const UsageError& e) {
        return usage_failure(e.message, sub_usage);
    }
    if (auto refused = empty_path_refusal(top.def, top_values)) return std::move(*refused);
    if (auto refused = empty_path_refusal(sub.def, sub_values)) return std::move(*refused);
    return o;
}

}  // namespace orvik::cli
