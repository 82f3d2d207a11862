// The local text generator and event streams over HTTP.
#include "test_support.hpp"

#include "ai/text_generator.hpp"
#include "core/text_util.hpp"

namespace inkden::testing {
namespace {

TEST(TextGenerator, IsDeterministicUsesTheContextAndRespectsLength) {
    GenerationRequest req{"「林砚」推开门，院子里的桂花开了。林砚想起了《归途》里的那场雨，林砚笑了。", "续写", 200};
    const auto a = generate_prose(req);
    EXPECT_EQ(a, generate_prose(req));
    EXPECT_TRUE(valid_utf8(a));
    EXPECT_NE(a.find("林砚"), std::string::npos);
    // The length is a minimum with some slack: asking for 200 must give 200 to 259 characters,
    // which leaves room to finish the last sentence.
    EXPECT_GE(utf8_length(a), 200u);
    EXPECT_LT(utf8_length(a), 260u);
    // Each accepted closing mark takes three bytes in UTF-8, so the last three bytes are exactly
    // one character.
    const std::string last = a.substr(a.size() - 3);
    EXPECT_TRUE(last == "。" || last == "”" || last == "！" || last == "？") << last;

    auto other = req;
    other.context = "沈舟在码头等了一夜，沈舟没有等到船。";
    const auto b = generate_prose(other);
    EXPECT_NE(a, b);
    EXPECT_NE(b.find("沈舟"), std::string::npos);

    EXPECT_FALSE(generate_prose({"", "", 1}).empty());
}

TEST(TextGenerator, KeywordsPreferQuotedAndRepeatedTerms) {
    // The quoted name occurs once and the other three times, yet the quoted one must rank first.
    auto k = extract_keywords("「青云门」的弟子说：苏晚来了。苏晚看着青石阶，苏晚不语。", 3);
    ASSERT_GE(k.size(), 2u);
    EXPECT_EQ(k[0], "青云门");
    EXPECT_EQ(k[1], "苏晚");
}

TEST(TextGenerator, StreamPiecesReassembleExactly) {
    const std::string text = "夜雨初歇，她站在长街尽头，望着远处出神。“明天见。”";
    // The text has 26 characters, so pieces of at most 5 mean at least six of them.
    auto pieces = stream_pieces(text, 5);
    std::string joined;
    for (auto& p : pieces) {
        EXPECT_LE(utf8_length(p), 5u);
        EXPECT_TRUE(valid_utf8(p));
        joined += p;
    }
    EXPECT_EQ(joined, text);
}

class StreamTest : public ServiceTest {};

TEST_F(StreamTest, EventStreamSendsDataLinesThenDone) {
    app_->router().post("/api/test/stream", [](Request& req) {
        const auto text = generate_prose({req.json_body().value("context", std::string()), "", 40});
        // The lambda holds its own copy of the text, as the handler's local may be gone when it
        // runs.
        return Response::sse([text](std::shared_ptr<SseWriter> w) {
            for (auto& p : stream_pieces(text, 8))
                if (!w->send_json({{"content", p}})) return;
        });
    });
    auto r = post_json("/api/test/stream", {{"context", "苏晚看着青石阶，苏晚不语。"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "text/event-stream; charset=utf-8");
    EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
    std::string joined;
    std::size_t pos = 0;
    std::vector<std::string> lines;
    // Every event, the last included, must end in a blank line; an unterminated tail fails the
    // assertion instead of looping.
    while (pos < r.body.size()) {
        auto end = r.body.find("\n\n", pos);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(r.body.substr(pos, end - pos));
        pos = end + 2;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "data: [DONE]");
    // Stops before the last entry, because [DONE] is not JSON; substr(6) drops the "data: "
    // prefix.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(lines[i].rfind("data: ", 0), 0u);
        joined += json::parse(lines[i].substr(6))["content"].get<std::string>();
    }
    // Works only because generation is deterministic: the same context and length give the text
    // the handler streamed.
    EXPECT_EQ(joined, generate_prose({"苏晚看着青石阶，苏晚不语。", "", 40}));
    EXPECT_EQ(get("/api/health").status, 200);
}

}  // namespace
}  // namespace inkden::testing
