#include "base/url.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace orvik {
namespace {

TEST(Url, ParseAndSerialize) {
    struct Case {
        std::string in;
        std::string expected;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"http://Example.COM", "http://example.com/"},
        {"HTTPS://example.com:443/a", "https://example.com/a"},
        {"http://example.com:80/", "http://example.com/"},
        {"http://example.com:8080/x?y#z", "http://example.com:8080/x?y#z"},
        {"  http://example.com/a b\t\n  ", "http://example.com/a%20b"},
        {"http://example.com/a/./b/../c", "http://example.com/a/c"},
        {"http://example.com/a/b/..", "http://example.com/a/"},
        {"http://example.com/%2e%2E/x", "http://example.com/x"},
        {"http://example.com\\a\\b", "http://example.com/a/b"},
        {"http://example.com/caf\xC3\xA9?q=\xC3\xA9", "http://example.com/caf%C3%A9?q=%C3%A9"},
        {"http://example.com/a%2Fb", "http://example.com/a%2Fb"},
        {"http://example.com/<x>\"{}`", "http://example.com/%3Cx%3E%22%7B%7D%60"},
        {"http://example.com/?a='b'", "http://example.com/?a=%27b%27"},
        {"http://example.com/#a b", "http://example.com/#a%20b"},
        {"http://user:p%40ss@example.com/", "http://user:p%40ss@example.com/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://192.168.257/", "http://192.168.1.1/"},
        {"http://192.168.0.257/", ""},
        {"http://[2001:DB8:0:0:0:0:0:1]:8080/", "http://[2001:db8::1]:8080/"},
        {"http://[::ffff:192.0.2.1]/", "http://[::ffff:c000:201]/"},
        {"http:///example.com/x", "http://example.com/x"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"mailto:a@b.example", "mailto:a@b.example"},
        {"urn:ietf:rfc:3986", "urn:ietf:rfc:3986"},
        {"http://", ""},
        {"http://exa mple.com/", ""},
        {"http://example.com:99999/", ""},
        {"http://example.com:8a/", ""},
        {"http://1.2.3.4.5/", ""},
        {"http://256.256.256.256.256/", ""},
        {"http://[1:2:3]/", ""},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto u = Url::parse(c.in);
        if (c.expected.empty()) {
            EXPECT_FALSE(u) << c.in << " -> " << u->serialize();
        } else {
            ASSERT_TRUE(u) << c.in;
            EXPECT_EQ(u->serialize(), c.expected) << c.in;
        }
    }
}

TEST(Url, Components) {
    const auto u = Url::parse("https://User:Pw@Sub.Example.org:8443/a/b%20c/?q=1#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "User");
    EXPECT_EQ(u->password, "Pw");
    EXPECT_EQ(u->host, "sub.example.org");
    EXPECT_EQ(u->host_kind, HostKind::Domain);
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->port_or_default(), 8443);
    EXPECT_EQ(u->path, "/a/b%20c/");
    EXPECT_EQ(u->path_segments(), (std::vector<std::string>{"a", "b%20c", ""}));
    EXPECT_EQ(u->query, "q=1");
    EXPECT_EQ(u->fragment, "frag");
    EXPECT_EQ(u->origin(), "https://sub.example.org:8443");
    EXPECT_TRUE(u->is_http());
    const auto v4 = Url::parse("http://10.0.0.1/");
    EXPECT_EQ(v4->host_kind, HostKind::Ipv4);
    EXPECT_EQ(v4->port_or_default(), 80);
    EXPECT_FALSE(v4->port);
    const auto v6 = Url::parse("http://[::1]/");
    EXPECT_EQ(v6->host_kind, HostKind::Ipv6);
    EXPECT_EQ(v6->host, "[::1]");
    EXPECT_FALSE(Url::parse("ftp://x.example/")->is_http());
}

TEST(Url, RelativeResolution) {
    const auto base = Url::parse("http://a.example/b/c/d;p?q#f");
    ASSERT_TRUE(base);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"g", "http://a.example/b/c/g"},
        {"./g", "http://a.example/b/c/g"},
        {"g/", "http://a.example/b/c/g/"},
        {"/g", "http://a.example/g"},
        {"//g.example/x", "http://g.example/x"},
        {"?y", "http://a.example/b/c/d;p?y"},
        {"#s", "http://a.example/b/c/d;p?q#s"},
        {"", "http://a.example/b/c/d;p?q"},
        {"../g", "http://a.example/b/g"},
        {"../../../../g", "http://a.example/g"},
        {"..", "http://a.example/b/"},
        {"g?y#s", "http://a.example/b/c/g?y#s"},
        {"https://other.example", "https://other.example/"},
        {"http:g", "http://a.example/b/c/g"},
        {"\\\\h.example\\x", "http://h.example/x"},
    };
    for (const auto& [rel, expected] : cases) {
        const auto u = Url::parse(rel, &*base);
        ASSERT_TRUE(u) << rel;
        EXPECT_EQ(u->serialize(), expected) << rel;
    }
    EXPECT_FALSE(Url::parse("g"));
    const auto opaque = Url::parse("mailto:x@y.example");
    EXPECT_FALSE(Url::parse("g", &*opaque));
    EXPECT_EQ(Url::parse("#top", &*opaque)->serialize(), "mailto:x@y.example#top");
}

TEST(Url, Encoders) {
    EXPECT_EQ(percent_encode("a b/c~é"), "a%20b%2Fc~%C3%A9");
    EXPECT_EQ(percent_encode("a b/c", true), "a%20b/c");
    EXPECT_EQ(percent_encode("1.2.3.4?x#y%"), "1.2.3.4%3Fx%23y%25");
    EXPECT_EQ(percent_decode("a%20b%2fc+"), "a b/c+");
    EXPECT_FALSE(percent_decode("a%2"));
    EXPECT_FALSE(percent_decode("a%zz"));
    EXPECT_EQ(form_encode("a b&c=d/é*"), "a+b%26c%3Dd%2F%C3%A9*");
}

// Stored, a URL loses its user name and password; printed, they are "***",
// so that nothing of it is cut without a mark.
TEST(Url, StoredWithoutUserAndPasswordShownMarked) {
    struct Case {
        std::string in, stored, shown;
    };
    const std::vector<Case> cases = {
        {"https://user:pa%40ss@Host.example:8443/taxii/?x=1#f", "https://host.example:8443/taxii/?x=1#f",
         "https://***@host.example:8443/taxii/?x=1#f"},
        {"http://user@h.example/a", "http://h.example/a", "http://***@h.example/a"},
        {"http://:pw@h.example/", "http://h.example/", "http://***@h.example/"},
        // Readable: the authority ends at its last '@'.
        {"http://a@b:pw@h.example/p@q", "http://h.example/p@q", "http://***@h.example/p@q"},
        {"http://admin:Se@cret@127.0.0.1:5100/taxii2/", "http://127.0.0.1:5100/taxii2/",
         "http://***@127.0.0.1:5100/taxii2/"},
        {"foo://admin:Secret@h.example/x", "foo://h.example/x", "foo://***@h.example/x"},
        {"http:admin:Secret@h.example/x", "http://h.example/x", "http://***@h.example/x"},
        // Read the way a client reads it: "x" is the user name here.
        {"http:///x@y", "http://y/", "http://***@y/"},
        // Without user-info the text stays as given, not re-serialised.
        {"HTTP://Example.COM/a b?mail=x@y", "HTTP://Example.COM/a b?mail=x@y",
         "HTTP://Example.COM/a b?mail=x@y"},
        {"https://social.example/@bob/post?to=a@b", "https://social.example/@bob/post?to=a@b",
         "https://social.example/@bob/post?to=a@b"},
        {"feeds.yaml", "feeds.yaml", "feeds.yaml"},
        {"/@bob/post", "/@bob/post", "/@bob/post"},
        {"social.example/@bob", "social.example/@bob", "social.example/@bob"},
        // No scheme: the text begins with the user name.
        {"admin:Secret@127.0.0.1:5100/taxii2/", "127.0.0.1:5100/taxii2/", "***@127.0.0.1:5100/taxii2/"},
        {"admin@127.0.0.1:5100/taxii2/", "127.0.0.1:5100/taxii2/", "***@127.0.0.1:5100/taxii2/"},
        {"admin:Se/c@r#et@127.0.0.1:5100/taxii2/", "127.0.0.1:5100/taxii2/", "***@127.0.0.1:5100/taxii2/"},
        {"pw@host example/x", "host example/x", "***@host example/x"},
        // A password holding an unencoded / ? # or \ leaves the URL unreadable.
        {"http://admin:Se/cret@127.0.0.1:5100/taxii2/", "http://127.0.0.1:5100/taxii2/",
         "http://***@127.0.0.1:5100/taxii2/"},
        {"http://admin:Se?cret@127.0.0.1:5100/taxii2/", "http://127.0.0.1:5100/taxii2/",
         "http://***@127.0.0.1:5100/taxii2/"},
        {"http://admin:Se#cret@127.0.0.1:5100/taxii2/", "http://127.0.0.1:5100/taxii2/",
         "http://***@127.0.0.1:5100/taxii2/"},
        {"http://admin:Se\\cret@127.0.0.1:5100/taxii2/", "http://127.0.0.1:5100/taxii2/",
         "http://***@127.0.0.1:5100/taxii2/"},
        {"http://admin:S/e?c#r\\e@t@127.0.0.1:5100/taxii2/", "http://127.0.0.1:5100/taxii2/",
         "http://***@127.0.0.1:5100/taxii2/"},
        {"foo://admin:Se/cret@h.example/x", "foo://h.example/x", "foo://***@h.example/x"},
        {"http:admin:Se/cret@h.example/x", "http:h.example/x", "http:***@h.example/x"},
        // Other unreadable texts: the user-info still goes, the rest stays...
        {"http://user:pw@bad host.example/x", "http://bad host.example/x", "http://***@bad host.example/x"},
        {"http://user:pw@[::1/x", "http://[::1/x", "http://***@[::1/x"},
        // ...up to the last '@': a later '@' cannot be told from one of the password.
        {"http://user:p/w@h.example/x@y", "http://y", "http://***@y"},
        // Forms a client does not read: the authority after a leading "//",
        // "///" or "\\\\", after a scheme without its colon, or a user name
        // and password after a path.
        {"//admin:Password0@127.0.0.1:5100/taxii2/", "//127.0.0.1:5100/taxii2/",
         "//***@127.0.0.1:5100/taxii2/"},
        {"///admin:Password0@127.0.0.1:5100/taxii2/", "///127.0.0.1:5100/taxii2/",
         "///***@127.0.0.1:5100/taxii2/"},
        {"\\\\admin:Password0@127.0.0.1:5100/taxii2/", "\\\\127.0.0.1:5100/taxii2/",
         "\\\\***@127.0.0.1:5100/taxii2/"},
        {"/\\admin:Password0@h.example/", "/\\h.example/", "/\\***@h.example/"},
        {"//admin@h.example/x", "//h.example/x", "//***@h.example/x"},
        {"http//admin:Password0@127.0.0.1:5100/taxii2/", "http//127.0.0.1:5100/taxii2/",
         "http//***@127.0.0.1:5100/taxii2/"},
        {"https:\\\\admin:Password0@h.example/x", "https://h.example/x", "https://***@h.example/x"},
        {"http:/admin:Password0@h.example/x", "http://h.example/x", "http://***@h.example/x"},
        {"http/admin:Pass/word0@h.example/x", "http/h.example/x", "http/***@h.example/x"},
        {"/admin:Password0@h.example/x", "/h.example/x", "/***@h.example/x"},
        {"ht tp://admin:Password0@h.example/", "h.example/", "***@h.example/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stored_url(c.in), c.stored) << c.in;
        EXPECT_EQ(shown_url(c.in), c.shown) << c.in;
    }
    // A message names a URL without its query, its user-info marked too.
    EXPECT_EQ(redacted_url("https://user:pw@h.example:8443/a?k=1#f"), "https://***@h.example:8443/a");
    EXPECT_EQ(redacted_url("http://admin:Se?cret@127.0.0.1:5100/taxii2/?k=1"),
              "http://***@127.0.0.1:5100/taxii2/");
}

// A printed URL hides what a stored one keeps: a user name and password
// anywhere after the authority, and the values of secret-named parameters.
TEST(Url, ShownWithoutSecretsThatStoredKeeps) {
    struct Case {
        std::string in, shown, redacted;
    };
    const std::vector<Case> cases = {
        {"http://host/a.html?api_key=K", "http://host/a.html?api_key=***", "http://host/a.html"},
        {"https://h.example/x?a=1&ACCESS_TOKEN=T&b=2#top", "https://h.example/x?a=1&ACCESS_TOKEN=***&b=2#top",
         "https://h.example/x"},
        {"https://s3.example/o?X-Amz-Credential=AK%2F2024&X-Amz-Signature=abc&id=7",
         "https://s3.example/o?X-Amz-Credential=***&X-Amz-Signature=***&id=7", "https://s3.example/o"},
        {"http://h.example/?api%5Fkey=K&sessionid=S&pass=P&client_secret=C&auth=A",
         "http://h.example/?api%5Fkey=***&sessionid=***&pass=***&client_secret=***&auth=***",
         "http://h.example/"},
        // An ordinary word holding one of the words names no secret; an
        // empty value or a name alone has nothing to hide.
        {"http://h.example/?author=bob&token=&apikey", "http://h.example/?author=bob&token=&apikey",
         "http://h.example/"},
        {"https://h.example/cb#access_token=T&state=1", "https://h.example/cb#access_token=***&state=1",
         "https://h.example/cb"},
        // A name=value in the path before any '?' is no parameter.
        {"http://h.example/api_key=1/x", "http://h.example/api_key=1/x", "http://h.example/api_key=1/x"},
        // A redirector: the quoted URL's user-info is "***", raw or encoded.
        {"http://host.example/go/http://analyst:PW@feeds.example.org/a",
         "http://host.example/go/http://***@feeds.example.org/a",
         "http://host.example/go/http://***@feeds.example.org/a"},
        {"http://host.example/go/analyst:p@ss@feeds.example.org/a",
         "http://host.example/go/***@feeds.example.org/a", "http://host.example/go/***@feeds.example.org/a"},
        {"http://host.example/r?u=http%3A%2F%2Fanalyst%3APW%40feeds.example.org%2Fa&proxy=me:pw@px",
         "http://host.example/r?u=http%3A%2F%2F***%40feeds.example.org%2Fa&proxy=***@px",
         "http://host.example/r"},
        {"http://host.example/r/https%3A%2F%2Fh%2Fx%3Ftoken%3DABC%26q%3D1",
         "http://host.example/r/https%3A%2F%2Fh%2Fx%3Ftoken%3D***%26q%3D1",
         "http://host.example/r/https%3A%2F%2Fh%2Fx%3Ftoken%3D***%26q%3D1"},
        // Both at once, with the authority's own user-info.
        {"https://u:pw@h.example/go/http://a:b@i.example/?sig=S",
         "https://***@h.example/go/http://***@i.example/?sig=***",
         "https://***@h.example/go/http://***@i.example/"},
        // Not readable as a URL: the same rules on its text.
        {"http://user:pw@bad host.example/x?token=T", "http://***@bad host.example/x?token=***",
         "http://***@bad host.example/x"},
        // What names no secret stays as typed.
        {"https://social.example/@bob/post?to=a@b&q=x:y", "https://social.example/@bob/post?to=a@b&q=x:y",
         "https://social.example/@bob/post"},
        {"http://[::1]:8080/a%3Ab?x=1", "http://[::1]:8080/a%3Ab?x=1", "http://[::1]:8080/a%3Ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_url(c.in), c.shown) << c.in;
        EXPECT_EQ(redacted_url(c.in), c.redacted) << c.in;
    }
    // Stored, a URL keeps its query and path: they are the item's identity.
    EXPECT_EQ(stored_url("https://u:pw@h.example/go/http://a:b@i.example/?sig=S"),
              "https://h.example/go/http://a:b@i.example/?sig=S");
}

// A parameter starts at ';' as at '&', in the path too, where it belongs
// to its segment; a few short names are secret as they are; every form
// hides its value whatever case or encoding its name and separator take.
TEST(Url, ShownWithoutSecretsInPathParametersAndShortNames) {
    struct Case {
        std::string in, shown, redacted;
    };
    const std::vector<Case> cases = {
        {"http://h.example/a.html;jsessionid=S", "http://h.example/a.html;jsessionid=***",
         "http://h.example/a.html;jsessionid=***"},
        {"http://h.example/a;x=1;JSESSIONID=S;v=2/b;sid=S?q=1",
         "http://h.example/a;x=1;JSESSIONID=***;v=2/b;sid=***?q=1",
         "http://h.example/a;x=1;JSESSIONID=***;v=2/b;sid=***"},
        {"http://h.example/a.html%3Bjsessionid=S", "http://h.example/a.html%3Bjsessionid=***",
         "http://h.example/a.html%3Bjsessionid=***"},
        {"http://h.example/s?q=1;token=S", "http://h.example/s?q=1;token=***", "http://h.example/s"},
        {"http://h.example/s?q=1%3Btoken=S#a=1;state=x;Auth=S",
         "http://h.example/s?q=1%3Btoken=***#a=1;state=x;Auth=***", "http://h.example/s"},
        {"http://h.example/s?a=1&amp;pwd=S", "http://h.example/s?a=1&amp;pwd=***", "http://h.example/s"},
        // The value runs to the next parameter, an '=' and a '/' with it.
        {"http://h.example/s?token=a=b/c;q=2", "http://h.example/s?token=***;q=2", "http://h.example/s"},
        // The short names are secret only as they are, in any case and encoding.
        {"http://h.example/s?pwd=S&PW=S&Sid=S&PHPSESSID=S&p%77d=S&p%2577d=S",
         "http://h.example/s?pwd=***&PW=***&Sid=***&PHPSESSID=***&p%77d=***&p%2577d=***",
         "http://h.example/s"},
        {"http://h.example/s?pwdx=1&usid=2&sidebar=3&pw=&spw=4",
         "http://h.example/s?pwdx=1&usid=2&sidebar=3&pw=&spw=4", "http://h.example/s"},
        {"http://h.example/a;pw=1/b;sid;c=2", "http://h.example/a;pw=***/b;sid;c=2",
         "http://h.example/a;pw=***/b;sid;c=2"},
        // Nothing to hide: an empty value, and a ';' that starts no secret.
        {"http://h.example/a;jsessionid=/b;v=1;w", "http://h.example/a;jsessionid=/b;v=1;w",
         "http://h.example/a;jsessionid=/b;v=1;w"},
        {"http://h.example/s?q=a;b&c=d;e=f", "http://h.example/s?q=a;b&c=d;e=f", "http://h.example/s"},
        // Not readable as a URL: the same rules on its text.
        {"http://bad host.example/a;sid=S?b=1;pwd=S", "http://bad host.example/a;sid=***?b=1;pwd=***",
         "http://bad host.example/a;sid=***"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_url(c.in), c.shown) << c.in;
        EXPECT_EQ(redacted_url(c.in), c.redacted) << c.in;
        EXPECT_EQ(stored_url(c.in), c.in) << c.in;
    }
}

// `text` percent-encoded `layers` times, as a URL quoted that many times
// inside others is.
std::string quoted(std::string text, int layers) {
    for (int i = 0; i < layers; ++i) text = percent_encode(text);
    return text;
}

// A URL quoted inside another, in its query, its path, a path parameter or
// its fragment, is read through four layers of encoding for its user-info
// and its secret parameters; one quoted deeper, or encoded in a form not
// read layer by layer, is "***". What decodes to nothing secret stays.
TEST(Url, QuotedUrlsAreReadFourLayersDeep) {
    const std::string inner = "http://user:SeCrEt7@feeds.example/a?x=1;pwd=SeCrEt8";
    // The user-info is "***" before its '@' as encoded.
    const auto clean = [](int layers) {
        return quoted("http://", layers) + "***" + quoted("@feeds.example/a?x=1;pwd=", layers);
    };
    for (const std::string& at :
         {std::string("/r?u="), std::string("/r/"), std::string("/r;u="), std::string("/r#u=")}) {
        for (int layers = 1; layers <= 5; ++layers) {
            const std::string url = "http://h.example" + at + quoted(inner, layers);
            SCOPED_TRACE(url);
            const std::string shown = shown_url(url);
            EXPECT_EQ(shown.find("SeCrEt"), std::string::npos) << shown;
            EXPECT_EQ(redacted_url(url).find("SeCrEt"), std::string::npos) << redacted_url(url);
            if (layers <= 4)
                EXPECT_EQ(shown, "http://h.example" + at + clean(layers) + "***");
            else
                EXPECT_EQ(shown, "http://h.example" + at + "***");
        }
    }
    const std::pair<std::string, std::string> cases[] = {
        {"http://h.example/r?u=http%253A%252F%252Fuser%253AS%2540host",
         "http://h.example/r?u=http%253A%252F%252F***%2540host"},
        // The escapes of an escape encoded one by one, read by decoding.
        {"http://h.example/r?u=http%25%33A%25%32F%25%32Fuser%25%33AS%25%34%30host&v=1",
         "http://h.example/r?u=***&v=1"},
        {"http://h.example/r?u=h%25%33Fp%25%37%37d%25%33DS", "http://h.example/r?u=***"},
        {"http://h.example/r/h%25%33Fp%25%37%37d%25%33DS/x", "http://h.example/r/***/x"},
        // A name still encoded after four layers says nothing of what it names.
        {"http://h.example/r?" + quoted("pwd", 5) + "=S&" + quoted("q", 5) + "=",
         "http://h.example/r?" + quoted("pwd", 5) + "=***&" + quoted("q", 5) + "="},
        // Ordinary values, encoded once or twice, and a nested URL without secrets.
        {"http://h.example/a%20b/c%2520d?q=a%20b&r=a%2520b&next=%2Fp%3Fa%3D1&s=100%25",
         "http://h.example/a%20b/c%2520d?q=a%20b&r=a%2520b&next=%2Fp%3Fa%3D1&s=100%25"},
        {"http://h.example/r?u=" + quoted("http://feeds.example/a b?x=1", 4),
         "http://h.example/r?u=" + quoted("http://feeds.example/a b?x=1", 4)},
    };
    for (const auto& [in, shown] : cases) {
        EXPECT_EQ(shown_url(in), shown) << in;
        EXPECT_EQ(stored_url(in), in) << in;
    }
}

// A name is secret when it holds one of the eight words, unless every word
// of it holding one is an ordinary word on the closed list, or when one of
// its words is a short name. Case and encoding do not matter.
TEST(Url, SecretNamesFailClosed) {
    const std::vector<std::string> secret = {
        "password", "Authorization", "sessiontoken", "X-Amz-Signature", "api_key", "access_token", "p%77d",
        "api%5Fkey", "jwt", "JWT", "sessid", "SessId", "j%77t", "keys", "authors_token", "passage_key",
        "keyword-secret", "mykeyword", "monkeys", "author%2Dtoken", "author%252Dtoken",
        // The short names as words of a longer name.
        "user_pw", "db_pwd", "pwd2", "sid2", "my_sid", "id_jwt", "x-jwt", "access_jwt", "sessid_2",
        "my_sessid", "Php.SessId", "db%5Fpwd",
        // "author" encoded five times over: still encoded after four layers.
        "%2525252561uthor"};
    const std::vector<std::string> ordinary = {
        "keyword",  "keywords",       "keyboard",    "author",   "authors",        "design",
        "signup",   "passage",        "compass",     "monkey",   "Author",         "AUTHOR_ID",
        "keyword2", "author+keyword", "sort.author", "%61uthor", "%25252561uthor", "jwtx",
        "ssid",     "sidebar",        "pwdx",        "q"};
    for (const std::string& name : secret)
        EXPECT_EQ(shown_url("http://h.example/s?" + name + "=V&n=1"),
                  "http://h.example/s?" + name + "=***&n=1")
            << name;
    for (const std::string& name : ordinary) {
        const std::string url = "http://h.example/s?" + name + "=V&n=1";
        EXPECT_EQ(shown_url(url), url) << name;
    }
}

// A parameter's value is read again as a parameter up to its next '=';
// a JSON Web Token is "***" whatever its name, wherever it stands as a
// token of its own: a value, a path segment, or a word of either after a
// blank or a '+'. The text around it stays.
TEST(Url, ValuesAreReadAgain) {
    const std::string jwt =
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
    const std::string unsigned_jwt = "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.";
    const std::string encrypted = "eyJhbGciOiJkaXIiLCJlbmMiOiJBMTI4R0NNIn0..aXY.Y2lwaGVy.dGFn";
    const std::pair<std::string, std::string> cases[] = {
        {"?x=token=S", "?x=token=***"},
        {"?a=b=c", "?a=b=c"},
        {"?x=y=pwd=S&z=1", "?x=y=pwd=***&z=1"},
        {"?x=token%3DS", "?x=token%3D***"},
        {"?x=token=&y=author=bob", "?x=token=&y=author=bob"},
        {"?state=" + jwt, "?state=***"},
        {"?t=" + unsigned_jwt + "&n=1", "?t=***&n=1"},
        {"?d=" + encrypted, "?d=***"},
        {"?x=y=" + jwt, "?x=y=***"},
        {"?" + jwt, "?***"},
        {"#id=" + jwt + "&state=1", "#id=***&state=1"},
        {"/a;t=" + jwt + "/b", "/a;t=***/b"},
        // Encoded, up to four layers.
        {"?t=eyJhbGciOiJIUzI1NiJ9%2EeyJzdWIiOiIxIn0%2Ec2ln", "?t=***"},
        {"?t=eyJhbGciOiJIUzI1NiJ9%25252EeyJzdWIiOiIxIn0%25252Ec2ln", "?t=***"},
        // A URL quoted in a value: its own parameters are read the same way.
        {"?next=" + quoted("https://idp.example/cb?code=" + jwt, 2),
         "?next=" + quoted("https://idp.example/cb?code=", 2) + "***"},
        // A token of its own: between blanks, a '+' or "%20", a path segment,
        // with padding or a trailing dot.
        {"?h=Bearer%20" + jwt, "?h=Bearer%20***"},
        {"?h=Bearer+" + jwt + "&n=1", "?h=Bearer+***&n=1"},
        {"?h=Bearer%2520" + jwt, "?h=Bearer%2520***"},
        {"?q=a " + jwt + " b", "?q=a *** b"},
        {"/reset/" + jwt + "/", "/reset/***/"},
        {"/" + jwt + "/x?q=1", "/***/x?q=1"},
        {"/r/" + quoted("/reset/" + jwt, 1), "/r/" + quoted("/reset/", 1) + "***"},
        {"?t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0=.c2ln&n=1", "?t=***&n=1"},
        {"?t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln.", "?t=***"},
        {"/a/" + unsigned_jwt + "./b", "/a/***/b"},
        // No token: part of a longer word, too few or too many parts, another start.
        {"?h=Bearer" + jwt, "?h=Bearer" + jwt},
        {"?t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0", "?t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0"},
        {"?t=eyJa.b.c.d", "?t=eyJa.b.c.d"},
        {"?t=eyJa.b!.c", "?t=eyJa.b!.c"},
        {"?t=abc.def.ghi", "?t=abc.def.ghi"},
    };
    for (const auto& [tail, shown] : cases) {
        EXPECT_EQ(shown_url("http://h.example/p" + tail), "http://h.example/p" + shown) << tail;
        EXPECT_EQ(stored_url("http://h.example/p" + tail), "http://h.example/p" + tail) << tail;
    }
}

// Wherever two slashes stand, raw or encoded, the authority after them is
// read at their layer of encoding, and its user-info up to the last '@' is
// "***" whatever it holds; a "name:value@" elsewhere is cut and marked; a
// "mailto:" value stays as it is.
TEST(Url, UserInfoIsReadByTheUrlGrammarAndMarked) {
    const std::pair<std::string, std::string> cases[] = {
        // Quoted user-info whose password holds what ended the old reading.
        {"/go/http://user:pa%2Fss@other.example/x", "/go/http://***@other.example/x"},
        {"/go/http://user:pa=ss@other.example/x", "/go/http://***@other.example/x"},
        {"/go/http://user:pa%3Dss@other.example/x", "/go/http://***@other.example/x"},
        {"/go/http://user:pa%252Fss@other.example/x", "/go/http://***@other.example/x"},
        {"?u=http://user:pa%2Fss@other.example/x&n=1", "?u=http://***@other.example/x&n=1"},
        // At the layer of its "//": "%2F" ends it there, "%252F" is in the password.
        {"?u=http%3A%2F%2Fuser%3Apa%252Fss%40host%2Fx", "?u=http%3A%2F%2F***%40host%2Fx"},
        {"/r/http%253A%252F%252Fuser%253Apa%25252Fss%2540host%252Fx",
         "/r/http%253A%252F%252F***%2540host%252Fx"},
        {"?u=http%3A%2F%2Fuser%3Apa/ss%40host%2Fx", "?u=http%3A%2F%2F***%40host%2Fx"},
        // Whatever the user-info holds, up to the last '@'.
        {"?u=//a&b;c=d:e%2F@h.example/x", "?u=//***@h.example/x"},
        {"?u=//a@b:c@h.example/x", "?u=//***@h.example/x"},
        // A token as the user name, after "//", "\\\\", "///" or encoded.
        {"/r//TOKEN@cdn.example/x", "/r//***@cdn.example/x"},
        {"?next=//TOKEN@cdn.example/x", "?next=//***@cdn.example/x"},
        {"?next=\\\\TOKEN@cdn.example/x", "?next=\\\\***@cdn.example/x"},
        {"?next=https:///TOKEN@cdn.example/x", "?next=https:///***@cdn.example/x"},
        {"?u=https%3A%2F%2FTOKEN%40cdn.example%2Fx", "?u=https%3A%2F%2F***%40cdn.example%2Fx"},
        // An '@' after the authority's end is none of it.
        {"?u=//cdn.example/p@2x.png", "?u=//cdn.example/p@2x.png"},
        {"?u=http%3A%2F%2Fcdn.example%2Fp%402x.png", "?u=http%3A%2F%2Fcdn.example%2Fp%402x.png"},
        // No "//": a "name:value@" is cut up to its last '@', and marked.
        {"?proxy=me:pw@px", "?proxy=***@px"},
        {"?proxy=me%3Apw%40px&n=1", "?proxy=***%40px&n=1"},
        {"/wiki/User:Bob@home", "/wiki/***@home"},
        {"/go/analyst:p@ss@feeds.example/a", "/go/***@feeds.example/a"},
        // An address, and an '@' without a ':' before it.
        {"?to=mailto:bob@example.com", "?to=mailto:bob@example.com"},
        {"?to=MailTo%3Abob%40example.com", "?to=MailTo%3Abob%40example.com"},
        {"/@bob/post?to=a@b", "/@bob/post?to=a@b"},
    };
    for (const auto& [tail, shown] : cases) {
        EXPECT_EQ(shown_url("http://h.example" + tail), "http://h.example" + shown) << tail;
        EXPECT_EQ(stored_url("http://h.example" + tail), "http://h.example" + tail) << tail;
    }
}

// A "name:value@" without "//" is read within its component (the query,
// the fragment, one path segment): from the start of the parameter its ':'
// stands in (its value after the first '=') up to the component's last
// '@', whatever stands between, as a password may hold anything. A value
// that begins with "mailto:" is an address, unless a second ':' stands
// before its '@'; a path segment is none.
TEST(Url, AUserAndPasswordAreCutWithinTheirComponent) {
    const std::pair<std::string, std::string> cases[] = {
        {"?proxy=me:pa=S@px", "?proxy=***@px"},
        {"?proxy=me:pa&S@px", "?proxy=***@px"},
        {"?proxy=user:pa%2FS@px&n=1", "?proxy=***@px&n=1"},
        {"?proxy=me:pa;S/x@px", "?proxy=***@px"},
        {"?me:pa=S@px", "?***@px"},
        {"#proxy=me:pa&S@px", "#proxy=***@px"},
        {"/go/me:pa=S@px/x", "/go/***@px/x"},
        {"/a;p=me:pa&S@px/b", "/a;p=***@px/b"},
        // A harmless text is cut too, and marked.
        {"?t=10:30&to=bob@example.com", "?t=***@example.com"},
        // Not past its component.
        {"?a=x:y#b@c", "?a=x:y#b@c"},
        // An address, and an '@' of one, which counts for nothing.
        {"?t=10:30&to=mailto:bob@example.com", "?t=10:30&to=mailto:bob@example.com"},
        {"?t=10:30&to=mailto:bob@example.com&x=a@b", "?t=***@b"},
        // No address: a second ':' before its '@', or a path segment.
        {"?to=mailto:admin:S@x", "?to=***@x"},
        {"?to=MailTo%3Aadmin%3AS%40x&n=1", "?to=***%40x&n=1"},
        {"/wiki/mailto:admin:S@x", "/wiki/***@x"},
        {"/contact/mailto:bob@example.com", "/contact/***@example.com"},
    };
    for (const auto& [tail, shown] : cases) {
        EXPECT_EQ(shown_url("http://h.example" + tail), "http://h.example" + shown) << tail;
        EXPECT_EQ(stored_url("http://h.example" + tail), "http://h.example" + tail) << tail;
    }
}

// A text that does not read as a URL with a host: what stands after its
// "scheme://" up to the first '/', '?' or '#' is read as the rest is.
TEST(Url, TextThatDoesNotParseIsReadAsAUrl) {
    struct Case {
        std::string in, shown, redacted;
    };
    const std::vector<Case> cases = {
        {"http://host:1;jsessionid=S/feed.xml", "http://host:1;jsessionid=***/feed.xml",
         "http://host:1;jsessionid=***/feed.xml"},
        {"http://user:pw@host:1;sid=S/x?token=T", "http://***@host:1;sid=***/x?token=***",
         "http://***@host:1;sid=***/x"},
        {"http://bad host;token=S?x=1#f", "http://bad host;token=***?x=1#f", "http://bad host;token=***"},
        {"http://host:1;a=eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0./x", "http://host:1;a=***/x",
         "http://host:1;a=***/x"},
        {"http://host:1;page=2/x", "http://host:1;page=2/x", "http://host:1;page=2/x"},
        // A host that reads with a ';' is read the same way.
        {"http://host;sid=S/x", "http://host;sid=***/x", "http://host;sid=***/x"},
        // What a cut leaves reads as a URL whose user-info is the mark alone.
        {"http://h%2F%2Fa b/c@d", "http://***@d/", "http://***@d/"},
        {"http://h%3Ftoken=a b/c;d@e", "http://***@e/", "http://***@e/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_url(c.in), c.shown) << c.in;
        EXPECT_EQ(redacted_url(c.in), c.redacted) << c.in;
    }
}

// However long the URL and however deep its encoding, showing it costs
// time in proportion to its length.
TEST(Url, ShowingAUrlGrowsLinearly) {
    const auto url = [](int k) {
        std::string u = "http://h.example/a;sid=S/%";
        for (int i = 0; i < 400 * k; ++i) u += "25";
        u += "3A;u=" + quoted("http://u:p@h/?a=1;b=2&c", 4) + "/";
        for (int i = 0; i < 300 * k; ++i)
            u += "x=" + quoted("a b", 3) + ";pwd=" + quoted("http://u:p@h/", 5) + "&";
        // A value read again at every '=', and authorities after every "//".
        u += "v=";
        for (int i = 0; i < 2000 * k; ++i) u += "eyJ.a%3D";
        for (int i = 0; i < 1000 * k; ++i) u += "//a%2F%2Fb@";
        return u + "#" + std::string(2000 * static_cast<std::size_t>(k), ';');
    };
    const std::string shown = shown_url(url(1));
    EXPECT_EQ(shown.find(":p@"), std::string::npos);
    std::size_t shown_bytes = 0;
    EXPECT_TRUE(testing::grows_linearly(testing::cpu_growth([&](int k) {
        const std::string u = url(k);
        for (int i = 0; i < 4; ++i) shown_bytes += shown_url(u).size();
    })));
    EXPECT_GT(shown_bytes, 0u);
}

// A source is a feed's title, or its feed's URL (stored with its query):
// only the URL is shown as printed URLs are.
TEST(Url, ASourceIsShownAsAUrlOnlyWhenItIsOne) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://feeds.example/rss?token=T", "https://feeds.example/rss?token=***"},
        {"http://u:pw@feeds.example/rss", "http://***@feeds.example/rss"},
        {"Q&A weekly? key=value", "Q&A weekly? key=value"},
        {"Example News", "Example News"},
    };
    for (const auto& [in, shown] : cases) EXPECT_EQ(shown_if_url(in), shown) << in;
}

// A library's message about a request shows the request's user-info as
// "***" and loses its query where they stand as such, and any URL it quotes
// is shown as the client's own messages show one; every other word stays,
// also one that equals the password, user name or query.
TEST(Url, MessagesLoseCredentialsAndKeepTheirWords) {
    struct Case {
        std::string request, message, out;
    };
    const std::string refused =
        "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
    const std::string timed_out = "Operation timed out after 150 milliseconds with 0 bytes received";
    std::vector<Case> cases;
    for (const std::string word : {"0", "9", "t", "to", "Failed", "connect", "port", "127", "http", "ms"}) {
        for (const std::string& request :
             {"http://u:" + word + "@127.0.0.1:9/x", "http://" + word + "@127.0.0.1:9/x",
              "http://" + word + ":" + word + "@127.0.0.1:9/x", "http://127.0.0.1:9/x?" + word,
              "http://127.0.0.1:9/x?k=" + word}) {
            cases.push_back({request, refused, refused});
            cases.push_back({request, timed_out, timed_out});
        }
    }
    const std::vector<Case> removed = {
        {"http://u:0@127.0.0.1:9/x", "Failed to connect to u:0@127.0.0.1 port 9 after 0 ms",
         "Failed to connect to ***@127.0.0.1 port 9 after 0 ms"},
        {"http://to@h.example/x", "no answer from to@h.example after 0 ms",
         "no answer from ***@h.example after 0 ms"},
        // Raw and percent-encoded: the request holds it as typed.
        {"http://u:p%40ss%20w@h.example/", "login u:p%40ss%20w@h.example and u:p@ss w@h.example refused",
         "login ***@h.example and ***@h.example refused"},
        {"http://u:p\xC3\xA4@h.example/", "as u:p\xC3\xA4@h.example or u:p%C3%A4@h.example",
         "as ***@h.example or ***@h.example"},
        {"http://h.example/x?0", "GET /x?0 failed after 0 ms", "GET /x failed after 0 ms"},
        {"http://h.example/x?key=a%20b", "GET /x?key=a b and /x?key=a%20b", "GET /x and /x"},
        // A URL it quotes, such as the target of a redirect, whoever it names.
        {"http://h.example/", "Issue another request to this URL: 'http://bob:s3cr3t@127.0.0.1:9/x?tok=QQ#f'",
         "Issue another request to this URL: 'http://***@127.0.0.1:9/x'"},
        {"http://h.example/", "redirect (https://bob:s3cr3t@h.example/a?tok=QQ).",
         "redirect (https://***@h.example/a)."},
        {"http://h.example/", "to ftp://bob:s3/cr3t@h.example/x failed", "to ftp://***@h.example/x failed"},
        {"http://h.example/", "plain text: no url in it", "plain text: no url in it"},
    };
    cases.insert(cases.end(), removed.begin(), removed.end());
    for (const Case& c : cases) {
        const std::optional<Url> request = Url::parse(c.request);
        ASSERT_TRUE(request) << c.request;
        EXPECT_EQ(without_credentials(c.message, *request), c.out) << c.request << " | " << c.message;
    }
}

TEST(NormalizeHost, TrimLowerAndEveryLeadingWww) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  WWW.Example.COM\t", "example.com"},
        {"www.www.example.org", "example.org"},
        {"www.", ""},
        {"", ""},
        {" \u3000 ", ""},
        {"wwwexample.org", "wwwexample.org"},
        {"sub.www.example.org", "sub.www.example.org"},
        {"example.org", "example.org"},
        {"\xC3\x84"
         "B.de",
         "\xC3\x84"
         "b.de"},
        {"\u00A0www.x.example\u2003", "x.example"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(normalize_host(in), expected) << in;
}

}  // namespace
}  // namespace orvik
