#include <gtest/gtest.h>
#include <httplib.h>

#include "net/http.h"
#include "support/support.h"

// The test server's log holds every request, with its form body, as soon as
// the client has the answer, also for paths without a handler.
TEST(LoopbackServer, RecordsRequestsWithBodiesBeforeAnswering) {
    orvik::testing::LoopbackServer srv;
    srv.server().Post("/form", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    srv.start();
    orvik::HttpClient client;
    for (int i = 0; i < 50; ++i) {
        auto r = client.post_form(srv.url("/form"), {{"query", "a b"}, {"n", std::to_string(i)}});
        ASSERT_EQ(r.status, 200);
        auto log = srv.requests();
        ASSERT_EQ(log.size(), static_cast<size_t>(2 * i + 1));
        EXPECT_NE(log.back().body.find("n=" + std::to_string(i)), std::string::npos);
        EXPECT_EQ(client.get(srv.url("/missing")).status, 404);
        ASSERT_EQ(srv.requests().size(), static_cast<size_t>(2 * i + 2));
        EXPECT_EQ(srv.requests().back().path, "/missing");
    }
}
