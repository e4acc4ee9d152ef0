// HTML parsing and article text per page: this program's parser (gumbo
// with its pre-passes) beside libxml2's HTML parser on the same pages, and
// the article-text routines of the feed task on top of the parser.
//
// Usage: bench_html [benchmark flags] GROUP=FILE... [GROUP=FILE...]
// (bench/html/run.sh passes the benchmark's article pages and the HTML
// fixtures of the tests).
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/url.h"
#include "html/article_text.h"
#include "html/body.h"
#include "html/document.h"

namespace {

std::map<std::string, std::vector<std::string>> g_groups;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void per_page(benchmark::State& state, std::size_t pages) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pages));
}

void gumbo_parse(benchmark::State& state, const std::vector<std::string>* pages) {
    for (auto _ : state)
        for (const std::string& p : *pages) benchmark::DoNotOptimize(orvik::html::Document::parse(p));
    per_page(state, pages->size());
}

void libxml2_parse(benchmark::State& state, const std::vector<std::string>* pages) {
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    for (auto _ : state) {
        for (const std::string& p : *pages) {
            htmlDocPtr doc = htmlReadMemory(p.data(), static_cast<int>(p.size()), nullptr, "UTF-8", options);
            benchmark::DoNotOptimize(doc);
            xmlFreeDoc(doc);
        }
    }
    per_page(state, pages->size());
}

void article_body(benchmark::State& state, const std::vector<std::string>* pages) {
    const orvik::Url url = *orvik::Url::parse("http://127.0.0.1/a/0/0");
    for (auto _ : state)
        for (const std::string& p : *pages)
            benchmark::DoNotOptimize(orvik::html::extract_article_body(url, p));
    per_page(state, pages->size());
}

void article_text(benchmark::State& state, const std::vector<std::string>* pages) {
    for (auto _ : state)
        for (const std::string& p : *pages) benchmark::DoNotOptimize(orvik::html::extract_article_text(p));
    per_page(state, pages->size());
}

// Every text node of a libxml2 tree in document order (the counterpart of
// Element::text() of the root element).
void libxml2_text(xmlNodePtr n, std::string& out) {
    for (; n != nullptr; n = n->next) {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content != nullptr)
            out += reinterpret_cast<const char*>(n->content);
        if (n->type == XML_ELEMENT_NODE) libxml2_text(n->children, out);
    }
}

// Whether the two parsers give the same text for each page: a condition any
// switch of parser must meet before the article routines are compared.
int compare_texts() {
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    int differing = 0;
    for (const auto& [group, pages] : g_groups) {
        int same = 0;
        for (const std::string& p : pages) {
            const std::string ours = orvik::html::Document::parse(p).root().text();
            htmlDocPtr doc = htmlReadMemory(p.data(), static_cast<int>(p.size()), nullptr, "UTF-8", options);
            std::string theirs;
            if (doc != nullptr) libxml2_text(xmlDocGetRootElement(doc), theirs);
            xmlFreeDoc(doc);
            if (ours == theirs) {
                ++same;
            } else if (std::getenv("BENCH_HTML_SHOW_DIFF")) {
                std::size_t i = 0;
                while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
                const std::size_t from = i < 40 ? 0 : i - 40;
                std::printf("  differs at byte %zu:\n    gumbo:   [%s]\n    libxml2: [%s]\n", i,
                            ours.substr(from, 80).c_str(), theirs.substr(from, 80).c_str());
            }
        }
        std::printf("%s: text of the whole page identical in %d of %zu pages\n", group.c_str(), same,
                    pages.size());
        differing += static_cast<int>(pages.size()) - same;
    }
    return differing;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::cerr << "usage: bench_html [benchmark flags] GROUP=FILE...\n";
            return 2;
        }
        g_groups[arg.substr(0, eq)].push_back(read_file(arg.substr(eq + 1)));
    }
    xmlInitParser();
    compare_texts();
    for (const auto& [group, pages] : g_groups) {
        const auto* p = &pages;
        benchmark::RegisterBenchmark(("gumbo_parse/" + group).c_str(), gumbo_parse, p);
        benchmark::RegisterBenchmark(("libxml2_parse/" + group).c_str(), libxml2_parse, p);
        benchmark::RegisterBenchmark(("extract_article_body/" + group).c_str(), article_body, p);
        benchmark::RegisterBenchmark(("extract_article_text/" + group).c_str(), article_text, p);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
