#include "config/files.h"

#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include "base/error.h"
#include "base/line_writer.h"
#include "config/yaml_documents.h"
#include "platform/exe_path.h"
#include "platform/text_file.h"

namespace orvik::config {

namespace fs = std::filesystem;

namespace {

std::string at_mark(std::string msg, const YAML::Mark& mark) {
    if (mark.is_null()) return msg;
    return msg + " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

[[noreturn]] void fail(const std::string& msg, const YAML::Node& where) {
    throw Error(at_mark(msg, where.Mark()));
}

std::string describe(const YAML::Node& n) {
    switch (n.Type()) {
        case YAML::NodeType::Map: return "map";
        case YAML::NodeType::Sequence: return "sequence";
        case YAML::NodeType::Scalar: return "string \"" + n.Scalar() + "\"";
        default: return "unit value";
    }
}

YAML::Node load_single(std::string_view yaml) {
    YamlDocuments docs;
    try {
        docs = load_yaml_documents(yaml);
    } catch (const YAML::Exception& e) {
        throw Error(at_mark(e.msg, e.mark));
    }
    if (docs.count == 0) throw Error("EOF while parsing a value");
    if (docs.count > 1)
        throw Error("deserializing from YAML containing more than one document is not supported");
    return docs.first;
}

std::string text_of(const YAML::Node& n) {
    if (!n.IsScalar()) fail("invalid type: " + describe(n) + ", expected a string", n);
    return n.Scalar();
}

// Absent for a null or an empty value.
std::optional<std::string> optional_text_of(const YAML::Node& n) {
    if (n.IsNull()) return std::nullopt;
    std::string s = text_of(n);
    if (s.empty()) return std::nullopt;
    return s;
}

std::vector<std::string> text_list_of(const YAML::Node& n) {
    std::vector<std::string> out;
    if (n.IsNull()) return out;
    if (!n.IsSequence()) fail("invalid type: " + describe(n) + ", expected a sequence", n);
    for (const auto& e : n) out.push_back(text_of(e));
    return out;
}

// Walks a record mapping: calls on_field for every known key (given twice
// is an error), ignores unknown ones and reports the first missing one.
template <typename OnField>
void read_record(const YAML::Node& n, const char* record, std::initializer_list<const char*> fields,
                 std::initializer_list<const char*> required, OnField&& on_field) {
    if (!n.IsMap()) fail("invalid type: " + describe(n) + ", expected " + record, n);
    std::vector<std::string> seen;
    for (auto it = n.begin(); it != n.end(); ++it) {
        // Copies: the iterator hands out a temporary pair.
        const YAML::Node key = it->first;
        const YAML::Node value = it->second;
        if (!key.IsScalar()) fail("invalid type: " + describe(key) + ", expected field identifier", key);
        const std::string& name = key.Scalar();
        bool known = false;
        for (const char* f : fields) known = known || name == f;
        if (!known) continue;
        for (const auto& s : seen) {
            if (s == name) fail("duplicate field `" + name + "`", key);
        }
        seen.push_back(name);
        on_field(name, value);
    }
    for (const char* r : required) {
        bool found = false;
        for (const auto& s : seen) found = found || s == r;
        if (!found) fail(std::string("missing field `") + r + "`", n);
    }
}

// A document with no content reads as an empty mapping, so the first
// required field is reported missing.
void require_content(const YAML::Node& doc, const char* first_field) {
    if (doc.IsNull()) throw Error(at_mark(std::string("missing field `") + first_field + "`", doc.Mark()));
}

SourceMeta parse_source_meta(const YAML::Node& n) {
    SourceMeta m;
    if (n.IsNull()) return m;
    read_record(n, "struct SourceMeta", {"publisher", "country", "confidence"}, {},
                [&](const std::string& name, const YAML::Node& v) {
                    auto value = optional_text_of(v);
                    if (name == "publisher")
                        m.publisher = value;
                    else if (name == "country")
                        m.country = value;
                    else
                        m.confidence = value;
                });
    return m;
}

}  // namespace

namespace {

// The feed list in its usual shape read from the parser's events, without
// a tree of the whole text (a tree costs some 0.7 KiB a feed, which a list of
// tens of thousands of feeds feels): a mapping whose `feeds` is a list of
// texts or nothing, every other key passed over whatever its value. Any
// other shape leaves `fits` false; such a text is read again as a tree,
// whose reader then says what is wrong. The tree is built from these same
// events, so both read a fitting text alike.
class FeedListEvents final : public YAML::EventHandler {
public:
    bool complete() const { return fits_ && found_ && state_ == State::Closed; }
    std::vector<std::string> take_feeds() { return std::move(feeds_); }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override { leaf(Leaf::Null); }
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override { leaf(Leaf::Alias); }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string& value) override {
        if (!fits_) return;
        if (state_ == State::Key) {
            if (value == "feeds") {
                if (found_) return unfit();  // given twice
                found_ = true;
                state_ = State::FeedsValue;
            } else {
                state_ = State::OtherValue;
            }
            return;
        }
        if (state_ == State::InFeeds) return feeds_.push_back(value);
        leaf(Leaf::Scalar);
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {
        if (!fits_) return;
        if (state_ == State::FeedsValue) {
            state_ = State::InFeeds;
            return;
        }
        open();
    }
    void OnSequenceEnd() override {
        if (!fits_) return;
        if (state_ == State::InFeeds) {
            state_ = State::Key;
            return;
        }
        close();
    }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {
        if (!fits_) return;
        if (state_ == State::Root) {
            state_ = State::Key;
            return;
        }
        open();
    }
    void OnMapEnd() override {
        if (!fits_) return;
        if (state_ == State::Key) {
            state_ = State::Closed;  // any event after it makes the text unfit
            return;
        }
        close();
    }

private:
    enum class State { Root, Key, FeedsValue, InFeeds, OtherValue, Skipping, Closed };
    enum class Leaf { Null, Alias, Scalar };

    void unfit() { fits_ = false; }
    // A null, an alias or a scalar where no key is expected.
    void leaf(Leaf kind) {
        if (!fits_) return;
        switch (state_) {
            case State::FeedsValue:
                if (kind != Leaf::Null) return unfit();
                state_ = State::Key;  // `feeds:` with nothing: no feeds
                return;
            case State::OtherValue: state_ = State::Key; return;
            case State::Skipping: return;
            default: return unfit();  // the whole document, a key, or an entry of `feeds`
        }
    }
    // A collection inside another key's value is passed over.
    void open() {
        if (state_ == State::OtherValue) {
            state_ = State::Skipping;
            skipped_depth_ = 1;
        } else if (state_ == State::Skipping) {
            ++skipped_depth_;
        } else {
            unfit();
        }
    }
    void close() {
        if (state_ == State::Skipping && --skipped_depth_ == 0)
            state_ = State::Key;
        else if (state_ != State::Skipping)
            unfit();
    }

    State state_ = State::Root;
    bool fits_ = true;
    bool found_ = false;
    std::size_t skipped_depth_ = 0;
    std::vector<std::string> feeds_;
};

}  // namespace

namespace detail {

Feeds parse_feeds_as_tree(std::string_view yaml) {
    YAML::Node doc = load_single(yaml);
    require_content(doc, "feeds");
    Feeds out;
    read_record(doc, "struct Feeds", {"feeds"}, {"feeds"},
                [&](const std::string&, const YAML::Node& v) { out.feeds = text_list_of(v); });
    return out;
}

}  // namespace detail

Feeds parse_feeds(std::string_view yaml) {
    FeedListEvents events;
    try {
        if (read_yaml_events(yaml, events) == 1 && events.complete()) return Feeds{events.take_feeds()};
    } catch (const YAML::Exception&) {
        // Not lost: the tree reader below meets the same fault and reports it.
    }
    return detail::parse_feeds_as_tree(yaml);
}

Sources parse_sources(std::string_view yaml) {
    YAML::Node doc = load_single(yaml);
    require_content(doc, "meta");
    Sources out;
    read_record(doc, "struct Sources", {"meta"}, {"meta"}, [&](const std::string&, const YAML::Node& v) {
        if (v.IsNull()) return;
        if (!v.IsMap()) fail("invalid type: " + describe(v) + ", expected a map", v);
        for (auto it = v.begin(); it != v.end(); ++it) {
            const YAML::Node key = it->first;
            const YAML::Node value = it->second;
            std::string host = text_of(key);
            out.meta[host] = parse_source_meta(value);  // a later entry replaces an earlier one
        }
    });
    return out;
}

std::vector<TechRule> parse_attack_map(std::string_view yaml) {
    YAML::Node doc = load_single(yaml);
    std::vector<TechRule> out;
    if (doc.IsNull()) return out;
    if (!doc.IsSequence()) fail("invalid type: " + describe(doc) + ", expected a sequence", doc);
    for (const auto& entry : doc) {
        TechRule r;
        read_record(entry, "struct TechRule", {"technique_id", "technique_name", "phrases"},
                    {"technique_id", "technique_name", "phrases"},
                    [&](const std::string& name, const YAML::Node& v) {
                        if (name == "technique_id")
                            r.technique_id = text_of(v);
                        else if (name == "technique_name")
                            r.technique_name = text_of(v);
                        else if (!v.IsSequence())  // also a null: no list is not an empty list
                            fail("invalid type: " + describe(v) + ", expected a sequence", v);
                        else
                            r.phrases = text_list_of(v);
                    });
        out.push_back(std::move(r));
    }
    return out;
}

namespace {

// The searched paths as a read failure names them: " (searched: '/a', '/b')";
// nothing when the only one is the path itself, already absolute.
std::string searched_note(const fs::path& path, std::vector<fs::path> searched) {
    if (searched.empty()) searched.push_back(path);
    if (searched.size() == 1 && searched.front() == path && path.is_absolute()) return {};
    std::string note = " (searched: ";
    for (std::size_t i = 0; i < searched.size(); ++i) {
        if (i) note += ", ";
        note += "'" + absolute_path(searched[i]).string() + "'";
    }
    return note + ")";
}

// The start-up file `name`: the `config` folder's when it is there (it wins,
// readable or not), else `fallback`; with the paths looked at, in order.
std::pair<fs::path, std::vector<fs::path>> startup_file(std::string_view name, const fs::path& fallback) {
    if (auto found = find_config_file(name)) return {*found, {*found}};
    std::vector<fs::path> searched;
    if (auto candidate = config_file_candidate(name)) searched.push_back(*candidate);
    searched.push_back(fallback);
    return {fallback, searched};
}

// A sources file passed over for its kind or size; an unreadable one is
// passed over without a line.
void report_skipped_sources(const platform::UnfitFileError& e) {
    err_line("[sources] skipped: " + e.message());
}

}  // namespace

fs::path absolute_path(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return ec ? path : abs.lexically_normal();
}

Feeds read_feeds_file(const fs::path& path, const std::vector<fs::path>& searched) {
    std::string text;
    try {
        text = platform::read_text_file(path, platform::kSettingsFileBound);
    } catch (const Error& e) {
        throw Error("failed to read feed list at '" + path.string() + "'" + searched_note(path, searched), e);
    }
    try {
        return parse_feeds(text);
    } catch (const Error& e) {
        throw Error("failed to parse feed list at '" + path.string() + "'", e);
    }
}

Sources read_sources_file(const fs::path& path) {
    return parse_sources(platform::read_text_file(path, platform::kSettingsFileBound));
}

SourceMetaMap read_sources_or_empty(const std::string& path) {
    try {
        return read_sources_file(path).meta;
    } catch (const platform::UnfitFileError& e) {
        report_skipped_sources(e);
        return {};
    } catch (const Error&) {
        // The metadata is optional: items are stored without it, as for a
        // host the file does not name.
        return {};
    }
}

std::optional<fs::path> config_file_candidate(std::string_view name) {
    auto dir = platform::executable_dir();
    if (!dir || dir->empty()) return std::nullopt;
    return *dir / "config" / fs::path(std::string(name));
}

std::optional<fs::path> find_config_file(std::string_view name) {
    auto dir = platform::executable_dir();
    if (!dir || dir->empty()) return std::nullopt;
    return find_config_file_in(*dir, name);
}

std::optional<fs::path> find_config_file_in(const fs::path& exe_dir, std::string_view name) {
    fs::path candidate = exe_dir / "config" / fs::path(std::string(name));
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
    return std::nullopt;
}

Feeds read_startup_feeds(const std::string& feeds_option) {
    const auto [path, searched] = startup_file("feeds.yaml", feeds_option);
    return read_feeds_file(path, searched);
}

SourceMetaMap load_sources(const std::string& path) {
    auto dir = platform::executable_dir();
    fs::path base = dir && !dir->empty() ? *dir : fs::path(".");
    std::vector<fs::path> candidates;
    std::vector<fs::path> searched;
    std::error_code ec;
    if (!path.empty()) {
        searched.emplace_back(path);
        if (fs::exists(path, ec)) candidates.emplace_back(path);
    }
    candidates.push_back(base / "config" / "sources.yaml");
    candidates.push_back(base / "config" / "sources.yml");
    candidates.push_back(base / "sources.yaml");
    candidates.push_back(base / "sources.yml");
    searched.insert(searched.end(), candidates.end() - 4, candidates.end());

    for (const auto& c : candidates) {
        if (::access(c.c_str(), R_OK) != 0) continue;  // missing or not ours to read: next, silently
        try {
            return read_sources_file(c).meta;
        } catch (const platform::UnfitFileError& e) {
            report_skipped_sources(e);
        } catch (const Error& e) {
            err_line("[sources] parse error in " + c.string() + ": " + e.message());
        }
    }
    std::string where;
    for (const auto& c : searched) where += (where.empty() ? "'" : ", '") + absolute_path(c).string() + "'";
    err_line("[sources] no sources.yaml found or all failed to parse; using empty meta (searched: " + where +
             ")");
    return {};
}

std::vector<TechRule> load_attack_map(const std::string& path, const std::vector<fs::path>& searched) {
    std::string text;
    try {
        text = platform::read_text_file(path, platform::kSettingsFileBound);
    } catch (const Error& e) {
        throw Error("failed to read attack map yaml at '" + path + "'" + searched_note(path, searched), e);
    }
    try {
        return parse_attack_map(text);
    } catch (const Error& e) {
        throw Error("failed to parse attack_map.yaml", e);
    }
}

std::string startup_attack_map_path() {
    return startup_file("attack_map.yaml", "attack_map.yaml").first.string();
}

std::vector<TechRule> load_startup_attack_map() {
    const auto [path, searched] = startup_file("attack_map.yaml", "attack_map.yaml");
    return load_attack_map(path.string(), searched);
}

}  // namespace orvik::config
