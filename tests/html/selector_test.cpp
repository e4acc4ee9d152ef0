#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "html/document.h"
#include "html/selector.h"

namespace orvik::html {
namespace {

// Every element of the page carries an id, so a query's result reads as a list of ids.
constexpr const char* kPage = R"(<html id="r"><body id="b">
<main id="m" role="main">
  <div id="d1" class="td-post-content  lead">
    <p id="p1" class="x">one</p>
    <section id="s1"><p id="p2" class="X y">two</p><li id="l1">item</li></section>
  </div>
  <article id="a1"><div id="d2" class="td-post-content-wide"><p id="p3" data-kind="note">three</p></div>
    <div id="d3" class="td-post-content"><h2 id="h1">head</h2></div></article>
</main>
<DIV id="d4" ROLE="Main"><template id="t1"><p id="p-hidden">inside template</p></template></DIV>
<custom-widget id="c1"><p id="p4" title="">four</p></custom-widget>
</body></html>)";

std::string ids(const std::vector<Element>& elements) {
    std::string out;
    for (const Element& e : elements) {
        if (!out.empty()) out += ",";
        out += std::string(e.attr("id").value_or("?"));
    }
    return out;
}

struct SelectCase {
    const char* selector;
    const char* expected;  // ids in document order
};

TEST(SelectorTest, MatchesWhatTheExtractorsQueryInDocumentOrder) {
    const Document doc = Document::parse(kPage);
    const SelectCase cases[] = {
        {"p", "p1,p2,p3,p4"},  // template contents are not searched
        {"P", "p1,p2,p3,p4"},  // type names ignore case
        {"div", "d1,d2,d3,d4"},
        {"custom-widget", "c1"},
        {"*", "r,?,b,m,d1,p1,s1,p2,l1,a1,d2,p3,d3,h1,d4,t1,c1,p4"},
        {"body *", "m,d1,p1,s1,p2,l1,a1,d2,p3,d3,h1,d4,t1,c1,p4"},
        {".td-post-content", "d1,d3"},  // whole class tokens only
        {".x", "p1"},                   // classes are case-sensitive
        {".X.y", "p2"},
        {".lead.td-post-content", "d1"},
        {"#p3", "p3"},
        {"#P3", ""},  // ids are case-sensitive
        {"div#d3.td-post-content", "d3"},
        {"[role=main]", "m"},   // values are case-sensitive
        {"[role=Main]", "d4"},  // attribute names are not
        {"[role=\"main\"]", "m"},
        {"[ role = main ]", "m"},
        {"[data-kind]", "p3"},
        {"[title]", "p4"},
        {"[title='']", "p4"},
        {"article .td-post-content", "d3"},
        {"main p", "p1,p2,p3"},
        {"main div p", "p1,p2,p3"},
        {"article main p", ""},  // ancestors must come in order
        {"div.td-post-content, article .td-post-content", "d1,d3"},
        {"li, p", "p1,p2,l1,p3,p4"},  // a list gives one document-ordered result
        {"h2,p ,  p", "p1,p2,p3,h1,p4"},
        {"span", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const Selector sel(c.selector);
        EXPECT_EQ(ids(doc.select(sel)), c.expected);
        const std::string all = c.expected;
        const Element first = doc.select_first(sel);
        EXPECT_EQ(first ? std::string(first.attr("id").value_or("?")) : std::string(),
                  all.substr(0, all.find(',')));
    }
}

TEST(SelectorTest, DescendantQueriesLeaveOutTheContextElement) {
    const Document doc = Document::parse(kPage);
    const Element d1 = doc.select_first(Selector("#d1"));
    ASSERT_TRUE(d1);
    EXPECT_EQ(ids(d1.select(Selector("div, p"))), "p1,p2");
    EXPECT_EQ(ids(d1.select(Selector(".td-post-content"))), "");
    // Ancestors above the context element still count for a descendant combinator.
    EXPECT_EQ(ids(d1.select(Selector("main section p"))), "p2");
    EXPECT_TRUE(d1.has_descendant(Selector("li")));
    EXPECT_FALSE(d1.has_descendant(Selector("h2")));
    EXPECT_FALSE(d1.select_first(Selector("article")));
}

TEST(SelectorTest, RejectsWhatItDoesNotUnderstand) {
    for (const char* bad : {"", " ", "p,", ",p", "section > p", "a + b", "a ~ b", "[role", "[=x]",
                            "[role=\"main]", "p:first-child", ".", "#", "p#a#b", "[role=main"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Selector{bad}, Error);
    }
}

}  // namespace
}  // namespace orvik::html
