#include "config/yaml_documents.h"

#include <sstream>
#include <string>

#include <yaml-cpp/eventhandler.h>

namespace orvik {

namespace {

// Counts documents and remembers where each one starts.
struct DocumentCounter final : YAML::EventHandler {
    std::size_t count = 0;
    YAML::Mark start;
    void OnDocumentStart(const YAML::Mark& mark) override {
        start = mark;
        ++count;
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

}  // namespace

YamlDocuments load_yaml_documents(std::string_view text) {
    const std::string owned(text);
    std::istringstream in(owned);
    YAML::Parser parser(in);
    DocumentCounter counter;
    bool first = true;
    int previous = 0;
    while (parser.HandleNextDocument(counter)) {
        // Every document but the first starts past the one before it: one that
        // does not means the parser is stuck on a token it cannot place.
        if (!first && counter.start.pos <= previous) {
            throw YAML::ParserException(counter.start, "did not find expected node content");
        }
        first = false;
        previous = counter.start.pos;
    }
    YamlDocuments docs;
    docs.count = counter.count;
    if (docs.count > 0) docs.first = YAML::Load(owned);
    return docs;
}

}  // namespace orvik
