#pragma once
// The command-line definition as data: each argument of the top level and of
// every subcommand, bound to the member of the record it fills. The parser,
// the help texts and the usage lines all read this one table. Internal to
// the cli library.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/cli.h"

namespace orvik::cli::table {

// What an argument's words become; follows from the member's type.
enum class Kind { Text, OptText, List, Flag, Unsigned, I64, U8, OptI64 };

// An argument once its words are checked.
struct Value {
    bool given = false;               // a word or a fallback supplied it
    std::string text;                 // Text, OptText
    std::vector<std::string> list;    // List
    bool flag = false;                // Flag
    std::int64_t signed_value = 0;    // I64, OptI64
    std::uint64_t unsigned_value = 0; // Unsigned, U8
};

struct ArgDef {
    std::string id;  // "item_url": shown as --item-url and <ITEM_URL>
    Kind kind = Kind::Text;
    bool positional = false;
    bool required = false;
    std::optional<std::string> default_text;  // also the value when the argument is absent
    std::string help;
    bool env_db = false;  // falls back to ORVIK_TI_DB (shown in help)

    std::string long_name() const;
    std::string value_name() const;
    bool takes_value() const { return kind != Kind::Flag; }
    // Required here, given what the environment supplies.
    bool required_in(const ParseEnv& env) const { return required && !(env_db && env.orvik_ti_db); }
    // How the argument is named in usage lines and messages.
    std::string display() const;
};

struct CommandDef {
    std::string name;
    std::string help;
    std::vector<ArgDef> args;
};

// A subcommand: its definition and how checked values make its record.
struct CommandEntry {
    CommandDef def;
    std::function<Commands(const std::vector<Value>&)> build;  // one Value per def.args
};

// The program itself and its global options.
struct TopEntry {
    CommandDef def;
    std::function<Cli(const std::vector<Value>&)> build;  // the command is set afterwards
};

TopEntry top_entry();
// In the order of the Commands alternatives (the order of the help).
std::vector<CommandEntry> command_entries();

// --- binding arguments to members ----------------------------------------

template <typename M>
constexpr Kind kind_of() {
    if constexpr (std::is_same_v<M, std::string>) return Kind::Text;
    else if constexpr (std::is_same_v<M, std::optional<std::string>>) return Kind::OptText;
    else if constexpr (std::is_same_v<M, std::vector<std::string>>) return Kind::List;
    else if constexpr (std::is_same_v<M, bool>) return Kind::Flag;
    else if constexpr (std::is_same_v<M, std::uint8_t>) return Kind::U8;
    else if constexpr (std::is_unsigned_v<M> && sizeof(M) == 8) return Kind::Unsigned;
    else if constexpr (std::is_same_v<M, std::int64_t>) return Kind::I64;
    else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) return Kind::OptI64;
    else static_assert(!sizeof(M), "no command-line kind for this member type");
}

template <typename M>
void assign(M& member, const Value& v) {
    if constexpr (std::is_same_v<M, std::string>) member = v.text;
    else if constexpr (std::is_same_v<M, std::optional<std::string>>) member = v.given ? std::optional(v.text) : std::nullopt;
    else if constexpr (std::is_same_v<M, std::vector<std::string>>) member = v.list;
    else if constexpr (std::is_same_v<M, bool>) member = v.flag;
    else if constexpr (std::is_same_v<M, std::uint8_t>) member = std::uint8_t(v.unsigned_value);
    else if constexpr (std::is_unsigned_v<M>) member = M(v.unsigned_value);
    else if constexpr (std::is_same_v<M, std::int64_t>) member = v.signed_value;
    else member = v.given ? std::optional(v.signed_value) : std::nullopt;
}

// The member initialiser as the help shows it; none for optional members.
template <typename M>
std::optional<std::string> default_text_of(const M& m) {
    if constexpr (std::is_same_v<M, std::string>) return m;
    else if constexpr (std::is_same_v<M, bool>) return m ? "true" : "false";
    else if constexpr (std::is_same_v<M, std::uint8_t>) return std::to_string(unsigned(m));
    else if constexpr (std::is_integral_v<M>) return std::to_string(m);
    else return std::nullopt;
}

// A member of T, possibly inside one of T's members.
template <typename T, typename M>
struct Field {
    std::function<M&(T&)> get;
};
template <typename T, typename M>
Field<T, M> field(M T::*m) {
    return {[m](T& t) -> M& { return t.*m; }};
}
template <typename T, typename A, typename M>
Field<T, M> field(A T::*outer, M A::*inner) {
    return {[outer, inner](T& t) -> M& { return (t.*outer).*inner; }};
}

template <typename T>
struct Arg {
    ArgDef def;
    std::function<void(T&, const Value&)> store;
};

template <typename T, typename M>
Arg<T> make_arg(std::string id, Field<T, M> f, bool positional, std::string help) {
    Arg<T> a;
    a.def.id = std::move(id);
    a.def.kind = kind_of<M>();
    a.def.positional = positional;
    a.def.help = std::move(help);
    T defaults{};
    a.def.default_text = default_text_of(f.get(defaults));
    a.store = [get = std::move(f.get)](T& t, const Value& v) { assign(get(t), v); };
    return a;
}

// --name <NAME>, defaulting to the member's initialiser (none when optional).
template <typename T, typename M>
Arg<T> opt(std::string id, Field<T, M> f, std::string help = {}) {
    return make_arg(std::move(id), std::move(f), false, std::move(help));
}
template <typename T, typename M>
Arg<T> opt(std::string id, M T::*m, std::string help = {}) {
    return opt(std::move(id), field(m), std::move(help));
}
// --name <NAME> that must be given.
template <typename T, typename M>
Arg<T> req(std::string id, M T::*m, std::string help = {}) {
    Arg<T> a = make_arg(std::move(id), field(m), false, std::move(help));
    a.def.required = true;
    a.def.default_text.reset();
    return a;
}
// <NAME> when the member is a plain value, [NAME] when it is optional.
template <typename T, typename M>
Arg<T> pos(std::string id, M T::*m, std::string help = {}) {
    Arg<T> a = make_arg(std::move(id), field(m), true, std::move(help));
    a.def.required = a.def.kind != Kind::OptText && a.def.kind != Kind::OptI64;
    a.def.default_text.reset();
    return a;
}

template <typename T>
struct Sub {
    using type = T;
    std::string name;
    std::string help;
    std::vector<Arg<T>> args;
};

template <typename T, typename R = T>
std::pair<CommandDef, std::function<R(const std::vector<Value>&)>> erase(Sub<T> sub) {
    CommandDef def{std::move(sub.name), std::move(sub.help), {}};
    std::vector<std::function<void(T&, const Value&)>> stores;
    for (auto& a : sub.args) {
        def.args.push_back(std::move(a.def));
        stores.push_back(std::move(a.store));
    }
    auto build = [stores = std::move(stores)](const std::vector<Value>& values) -> R {
        T record{};
        for (std::size_t i = 0; i < stores.size(); ++i) stores[i](record, values[i]);
        return record;
    };
    return {std::move(def), std::move(build)};
}

// The subcommands, checked at compile time against Commands: one entry per
// alternative, in the same order.
template <typename... T>
std::vector<CommandEntry> entries_of(Sub<T>... subs) {
    static_assert(std::is_same_v<std::variant<T...>, Commands>,
                  "the command table lists every Commands alternative, in order");
    std::vector<CommandEntry> out;
    (
        [&] {
            auto [def, build] = erase<T, Commands>(std::move(subs));
            out.push_back({std::move(def), std::move(build)});
        }(),
        ...);
    return out;
}

}  // namespace orvik::cli::table
