/*
 * Exercises request routing without a network: tests build a Request by hand, pass it to dispatch
 * or to a helper, and read the Response or value that comes back. The shared route table answers
 * with a tag and the captured parameters, so a reply shows which route ran and what it captured.
 * Further tests cover how a thrown HttpError turns into a JSON reply, the envelope around
 * successful data, and the reading of ids, query integers, bodies, forms and bearer tokens.
 */
#include <gtest/gtest.h>

#include "core/router.hpp"

namespace inkden {
namespace {

Router make_router() {
    Router r;
    auto tag = [](std::string t) {
        // The tag is captured by value because the handler outlives this call; a reference to t
        // would dangle once tag returns.
        return [t](Request& req) {
            json params = req.params;
            return Response::ok({{"route", t}, {"params", params}});
        };
    };
    r.get("/api/mobile/notifications", tag("list"));
    r.get("/api/mobile/notifications/unread-count", tag("count"));
    r.post("/api/mobile/notifications/read-all", tag("read-all"));
    r.post("/api/mobile/notifications/{id}/read", tag("read-one"));
    r.del("/api/mobile/notifications/{id}", tag("delete"));
    r.get("/api/mobile/rooms/by-code/{code}", tag("by-code"));
    r.get("/api/mobile/books/{book}/chapters/{chapter}", tag("chapter"));
    // Registered after the {chapter} route, so the trash case passes only if a literal outranks a
    // parameter whatever the order of registration.
    r.get("/api/mobile/books/{book}/chapters/trash", tag("trash"));
    // The return type has to be spelled out: a body that only throws would be deduced as void.
    r.post("/api/mobile/boom", [](Request&) -> Response { throw HttpError(409, "版本冲突", {{"code", 409}}); });
    return r;
}

struct RouteCase {
    std::string method;
    std::string path;
    int status;
    std::string route;  // expected route tag when 200
    json params;        // expected params when 200
};

TEST(Router, MatchesLiteralsParametersAndRefusesTheRest) {
    const auto router = make_router();
    const std::vector<RouteCase> cases = {
        {"GET", "/api/mobile/notifications", 200, "list", json::object()},
        {"GET", "/api/mobile/notifications/", 200, "list", json::object()},
        {"GET", "/api/mobile/notifications/unread-count", 200, "count", json::object()},
        {"POST", "/api/mobile/notifications/read-all", 200, "read-all", json::object()},
        {"POST", "/api/mobile/notifications/42/read", 200, "read-one", {{"id", "42"}}},
        {"DELETE", "/api/mobile/notifications/7", 200, "delete", {{"id", "7"}}},
        // Parameters are percent-decoded; '+' stays a plus in a path.
        {"GET", "/api/mobile/rooms/by-code/A%2B%E5%A2%A8", 200, "by-code", {{"code", "A+墨"}}},
        {"GET", "/api/mobile/books/3/chapters/9", 200, "chapter", {{"book", "3"}, {"chapter", "9"}}},
        // A literal segment wins over a parameter in the same position.
        {"GET", "/api/mobile/books/3/chapters/trash", 200, "trash", {{"book", "3"}}},
        {"HEAD", "/api/mobile/notifications", 200, "list", json::object()},
        {"GET", "/api/mobile/notifications/1/read", 405, "", nullptr},
        {"PUT", "/api/mobile/notifications", 405, "", nullptr},
        {"GET", "/api/mobile/notifications/1/read/extra", 404, "", nullptr},
        {"GET", "/api/unknown", 404, "", nullptr},
        {"GET", "/", 404, "", nullptr},
    };
    for (const auto& c : cases) {
        Request req;
        req.method = c.method;
        req.path = c.path;
        auto res = router.dispatch(req);
        SCOPED_TRACE(c.method + " " + c.path);
        EXPECT_EQ(res.status, c.status) << res.body;
        // Runs for every case, HEAD included, so dispatch must still hand back a JSON body for
        // HEAD. A 405 means the path exists under another method, as with GET on
        // /notifications/1/read, which is registered for POST.
        auto body = json::parse(res.body);
        if (c.status == 200) {
            EXPECT_EQ(body["data"]["route"], c.route);
            EXPECT_EQ(body["data"]["params"], c.params);
        } else {
            EXPECT_TRUE(body["message"].is_string() && !body["message"].get<std::string>().empty());
        }
    }
}

TEST(Router, HandlerErrorsBecomeErrorBodiesWithExtraFields) {
    const auto router = make_router();
    Request req;
    req.method = "POST";
    req.path = "/api/mobile/boom";
    auto res = router.dispatch(req);
    EXPECT_EQ(res.status, 409);
    // Comparing the whole object shows that the extra fields land beside message at the top level,
    // with nothing else added.
    EXPECT_EQ(json::parse(res.body), (json{{"message", "版本冲突"}, {"code", 409}}));
}

TEST(Envelope, OkWrapsDataAndMessage) {
    auto res = Response::ok({{"items", json::array()}});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(json::parse(res.body), (json{{"data", {{"items", json::array()}}}, {"message", "ok"}}));
    EXPECT_EQ(res.content_type, "application/json; charset=utf-8");
}

TEST(RequestHelpers, IdsQueryIntegersAndBodies) {
    Request req;
    req.params = {{"id", "12"}, {"bad", "12a"}, {"neg", "-3"}};
    EXPECT_EQ(req.param_id("id"), 12);
    // Trailing letters, a minus sign and an absent parameter all end as 404, as if the record did
    // not exist.
    for (auto name : {"bad", "neg", "missing"}) {
        try {
            req.param_id(name);
            ADD_FAILURE() << name;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status, 404);
        }
    }
    req.query = {{"limit", "500"}, {"junk", "x1"}};
    // 500 is clamped to the maximum of 100, while text that is no number falls back to the default
    // of 20.
    EXPECT_EQ(req.query_int("limit", 20, 1, 100), 100);
    EXPECT_EQ(req.query_int("junk", 20, 1, 100), 20);
    EXPECT_EQ(req.query_int("absent", 20, 1, 100), 20);

    req.body = "";
    // An empty body counts as an empty object; a truncated one is a 400.
    EXPECT_EQ(req.json_body(), json::object());
    req.body = "{\"a\":";
    try {
        req.json_body();
        ADD_FAILURE();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 400);
    }
    req.body = "socket_id=1234.1234&channel_name=private-room.3&x=a+b%20c";
    auto f = req.form();
    EXPECT_EQ(f["socket_id"], "1234.1234");
    EXPECT_EQ(f["channel_name"], "private-room.3");
    // In a form both '+' and %20 become spaces, unlike in a path, where '+' stays.
    EXPECT_EQ(f["x"], "a b c");
    req.headers = {{"authorization", "bearer  abc.def "}};
    // The scheme matches in lower case, and spaces around the token are dropped.
    EXPECT_EQ(req.bearer_token(), "abc.def");
    req.headers = {{"authorization", "Basic abc"}};
    EXPECT_EQ(req.bearer_token(), "");
}

}  // namespace
}  // namespace inkden
