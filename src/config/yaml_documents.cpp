/*
 * Counts the YAML documents in a text by running the library's event parser over a stream that
 * reads the text in place. It throws a parse error when a document does not start past the one
 * before it. load_yaml_documents counts first and then builds a tree of the first document, so the
 * text is parsed twice. read_yaml_events passes the first document's events to the caller's
 * handler during the counting pass.
 */
#include "config/yaml_documents.h"

#include <istream>
#include <streambuf>
#include <string>

#include <yaml-cpp/eventhandler.h>

namespace orvik {

namespace {

// Counts documents and remembers where each one starts; the events of the
// first document go on to `first`.
struct DocumentCounter final : YAML::EventHandler {
    YAML::EventHandler* first = nullptr;
    std::size_t count = 0;
    YAML::Mark start;
    bool forwarding() const { return first != nullptr && count == 1; }

    // count is raised before forwarding() is checked. So the first document's start reaches
    // `first` and the second's does not, while the first document's end, which comes while count
    // is still 1, does.
    void OnDocumentStart(const YAML::Mark& mark) override {
        start = mark;
        ++count;
        if (forwarding()) first->OnDocumentStart(mark);
    }
    void OnDocumentEnd() override {
        if (forwarding()) first->OnDocumentEnd();
    }
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        if (forwarding()) first->OnNull(mark, anchor);
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        if (forwarding()) first->OnAlias(mark, anchor);
    }
    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        if (forwarding()) first->OnScalar(mark, tag, anchor, value);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value style) override {
        if (forwarding()) first->OnSequenceStart(mark, tag, anchor, style);
    }
    void OnSequenceEnd() override {
        if (forwarding()) first->OnSequenceEnd();
    }
    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value style) override {
        if (forwarding()) first->OnMapStart(mark, tag, anchor, style);
    }
    void OnMapEnd() override {
        if (forwarding()) first->OnMapEnd();
    }
};

// The text read in place, without a copy.
class ViewBuffer final : public std::streambuf {
public:
    // The buffer points straight at the view's bytes, so the text must outlive every stream built
    // on it.
    explicit ViewBuffer(std::string_view text) {
        char* begin = const_cast<char*>(text.data());  // only ever read
        setg(begin, begin, begin + text.size());
    }
};

std::size_t count_documents(std::string_view text, YAML::EventHandler* first) {
    ViewBuffer buffer(text);
    std::istream in(&buffer);
    YAML::Parser parser(in);
    DocumentCounter counter;
    counter.first = first;
    bool at_first = true;
    int previous = 0;
    while (parser.HandleNextDocument(counter)) {
        // Every document but the first starts past the one before it: one that
        // does not means the parser is stuck on a token it cannot place.
        if (!at_first && counter.start.pos <= previous) {
            // Throwing here ends a parser that keeps returning true without advancing; starts at
            // 0, 12, 12 throw at the third.
            throw YAML::ParserException(counter.start, "did not find expected node content");
        }
        at_first = false;
        previous = counter.start.pos;
    }
    return counter.count;
}

}  // namespace

YamlDocuments load_yaml_documents(std::string_view text) {
    YamlDocuments docs;
    // Counting first makes a malformed or stuck text throw before YAML::Load runs; with no
    // documents, `first` stays a null node.
    docs.count = count_documents(text, nullptr);
    if (docs.count > 0) {
        ViewBuffer buffer(text);
        std::istream in(&buffer);
        // A fresh stream, since counting used up the first one.
        docs.first = YAML::Load(in);
    }
    return docs;
}

std::size_t read_yaml_events(std::string_view text, YAML::EventHandler& first) {
    return count_documents(text, &first);
}

}  // namespace orvik
