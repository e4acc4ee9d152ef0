/*
 * Tests how page_text_if_text tells binary HTTP bodies from text, and how page_text decodes a body
 * by its Content-Type charset. Two helpers build the bodies: noise gives repeatable bytes with no
 * NUL, and prose gives HTML cut to an exact length. Each table row builds a status-200 response
 * with at most a Content-Type header and a body. The row expects no value exactly when it is
 * marked binary. The rows are grouped to show that the type is judged first and the decoded text
 * second.
 */
#include "net/page_text.h"

#include <gtest/gtest.h>

#include <optional>

#include "net/http.h"

namespace orvik::charset {
namespace {

// `n` bytes that look like compressed data: every value but NUL.
std::string noise(std::size_t n, unsigned seed = 1) {
    std::string out(n, '\0');
    for (char& c : out) {
        // The seed takes one linear congruential step per byte, and (seed >> 16) % 255 lies in
        // 0..254. Adding 1 keeps every byte in 1..255, so there is no NUL, and the same seed
        // always gives the same bytes.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(1 + (seed >> 16) % 255);
    }
    return out;
}

// `n` bytes of ordinary HTML prose.
std::string prose(std::size_t n) {
    std::string out = "<html><body><article>";
    // Whole sentences are appended until there are at least n bytes, and then the text is cut to
    // exactly n. The last paragraph may therefore end mid-tag.
    while (out.size() < n)
        out += "<p>Researchers observed the loader reaching its servers over plain HTTP on port 8080.</p>";
    return out.substr(0, n);
}

TEST(PageText, BinaryBodiesAreToldFromText) {
    // This is a little-endian UTF-16 body: the FF FE mark, then each ASCII character followed by a
    // NUL byte. Half of its bytes after the mark are NUL.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<p>plain words in UTF-16</p>")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    // Dropping the two mark bytes leaves the same NUL-heavy bytes with nothing that marks them as
    // UTF-16, and the table expects these to be binary.
    std::string utf16_without_bom = utf16.substr(2);
    std::string stray_bytes = prose(100 * 1024);
    // In 102,400 bytes of prose, 51 bytes become 0x01 (at 500, 2,500, ...) and 51 become 0xFF (at
    // 1,500, 3,500, ...). That puts one stray byte every 1,000 bytes.
    for (std::size_t i = 500; i < stray_bytes.size(); i += 2000) stray_bytes[i] = '\x01';
    for (std::size_t i = 1500; i < stray_bytes.size(); i += 2000) stray_bytes[i] = '\xFF';
    // Japanese in Shift_JIS, declared nowhere: read as windows-1252, one byte
    // in seven is one the code page leaves undefined, a C1 control.
    std::string shift_jis = "<p>";
    while (shift_jis.size() < 20000)
        shift_jis +=
            "\x8D\x55\x8C\x82\x8E\xD2\x82\xCD\x90\x56\x82\xB5\x82\xA2\x83\x8D\x81\x5B\x83\x5F\x81\x5B\x82\xF0\x94\x7A\x95\x7A\x82\xB5\x81\x41\x8A\xB4\x90\xF5\x82\xB5\x82\xBD\x92\x5B\x96\x96\x82\xA9\x82\xE7\x94\x46\x8F\xD8\x8F\xEE\x95\xF1\x82\xF0\x93\x90\x82\xDD\x8F\x6F\x82\xB5\x82\xBD\x81\x42";
    std::string french;  // windows-1252 text sent as UTF-8: each accented letter becomes U+FFFD
    while (french.size() < 20000)
        french +=
            "<p>L'\xE9"
            "quipe a d\xE9"
            "couvert un chargeur tr\xE8"
            "s discret.</p>";
    // A coloured terminal log in an article: one ESC in about 14 characters.
    std::string terminal_log = prose(2000) + "<pre>";
    while (terminal_log.size() < 30000)
        terminal_log += "\x1B[32mINFO\x1B[0m beacon sent to 10.0.0.5\n\x1B[31mWARN\x1B[0m retry\n";
    terminal_log += "</pre>";
    // Three half windows and 100 characters, with 270 stray controls in the
    // last 4,100: too many for a window of that length, not for 8,192.
    std::string stray_tail = prose(3 * 4096 + 100);
    for (std::size_t i = 0; i < 270; ++i) stray_tail[8300 + i * 15] = '\x01';
    // The binary field is true when page_text_if_text must return no value for the body.
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> type;
        bool binary;
    } cases[] = {
        // By the type first.
        {"an image is not text, whatever its bytes", "<p>plain words</p>", "image/png", true},
        {"nor is application/octet-stream", "<p>plain words</p>", "application/octet-stream", true},
        {"text/plain", "plain words", "text/plain", false},
        {"a type in capitals with parameters", "<p>plain</p>", " TEXT/HTML ; charset=UTF-8", false},
        {"XHTML", "<p>plain</p>", "application/xhtml+xml", false},
        {"JSON", "{\"a\": 1}", "application/json", false},
        {"a +json kind", "{\"a\": 1}", "application/ld+json", false},
        {"XML", "<a/>", "application/xml", false},
        {"a +xml kind", "<rss/>", "application/rss+xml", false},
        {"no type: the bytes decide", "<p>plain words</p>", std::nullopt, false},
        {"no type and binary bytes", noise(4000), std::nullopt, true},
        {"a type that says nothing", "<p>plain words</p>", "unknown/unknown", false},
        {"a value that is no type", "<p>plain words</p>", "html", false},
        // Then by the decoded text.
        {"a NUL among a few characters", std::string("<html>") + '\0' + "rest", "text/html", true},
        {"one stray NUL in a long text", std::string(9000, 'a') + '\0', "text/html", false},
        {"UTF-16 text has NUL bytes but no NUL characters", utf16, "text/html", false},
        {"UTF-16 without its byte-order mark", utf16_without_bom, "text/html", true},
        {"bytes invalid in the declared charset", std::string(4000, '\x9F'), "text/html; charset=utf-8",
         true},
        {"binary without NUL bytes and without a charset", noise(200 * 1024), "text/html", true},
        {"the same declared as UTF-8", noise(200 * 1024), "text/html; charset=utf-8", true},
        {"9.5 KB of HTML, then 200 KB of binary", prose(9728) + noise(200 * 1024), "text/html", true},
        {"a long article whose tail is binary", prose(400 * 1024) + noise(20 * 1024), "text/html", true},
        {"a long article with a few stray bytes", stray_bytes, "text/html", false},
        {"a coloured terminal log", terminal_log, "text/html", false},
        {"stray bytes in the tail, judged by a whole window", stray_tail, "text/html", false},
        {"text in a wrongly declared charset", french, "text/html; charset=utf-8", false},
        {"text in a charset declared nowhere", shift_jis, "text/html", false},
        {"a few invalid bytes in a text", "<p>caf\xE9 and more plain words here</p>",
         "text/html; charset=utf-8", false},
        {"ordinary windows-1252", "<p>caf\xE9</p>", "text/html", false},
        {"an empty body", "", "text/html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse r;
        r.status = 200;
        // Without a type the response has no headers at all, so only the bytes can decide.
        if (c.type) r.headers = {{"Content-Type", *c.type}};
        r.body = c.body;
        // SCOPED_TRACE adds the row's name to any failure, so a failing row can be found among the
        // many that share this one check.
        EXPECT_EQ(!page_text_if_text(r).has_value(), c.binary);
    }
}

// The header name is lower case here, and 0x92 in windows-1252 is U+2019. The expected output
// therefore holds only if the declared charset is found and used.
TEST(PageText, DecodesByTheResponseContentType) {
    HttpResponse r;
    r.headers = {{"content-type", "text/html; charset=windows-1252"}};
    r.body = "it\x92s";
    EXPECT_EQ(page_text(r), "it\u2019s");
}

}  // namespace
}  // namespace orvik::charset
