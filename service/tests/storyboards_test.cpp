// Storyboards: the adaptation generator, the painted pictures and spoken lines, the paced jobs on a clock the test
// moves, meta written key by key under concurrent writers, the media files, and the HTTP surface with its
// ownership, wrong-type and oversize answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "auth/auth.hpp"
#include "books/books_store.hpp"
#include "broadcast/broadcaster.hpp"
#include "core/router.hpp"
#include "core/services.hpp"
#include "storyboards/adaptation.hpp"
#include "storyboards/media.hpp"
#include "storyboards/setting_images.hpp"
#include "storyboards/storyboards.hpp"
#include "test_support.hpp"
#include "worldbuild/worldbuild_store.hpp"

namespace inkden {
// Declared outside the unnamed namespace on purpose: inside it the name would mean a separate
// function with internal linkage, and the link would fail. The signature has to match the
// definition by hand.
void register_worldbuild_routes(Router& router, Services& svc);

namespace {

namespace sb = storyboards;

// Five paragraphs parted by blank lines, which the first adaptation test expects back as five
// shots. They cover a reference tag, a quote with its speaker after it, one with its speaker
// before it and one introduced by a pronoun. Several job tests count on the same five, so adding a
// paragraph shifts their numbers and waiting times.
const std::string kChapter =
    "入冬的第一场雪落在青冥山的石阶上。\n\n"
    "<setting-ref data-id=\"1\" data-type=\"character\" data-name=\"林远\">林远</setting-ref>背着药篓，一步一步往上走。"
    "山门前站着一个穿青衣的少女。\n\n"
    "“你就是今年唯一通过试炼的人？”少女问。\n\n"
    "林远冷冷地说：“是我。”\n\n"
    "她笑了笑：“跟我来。”";

// Checks the text in front of a quote on its own, without a chapter around it. An empty answer
// means nobody was named, which leaves the caller to settle the speaker from context, as the
// pronoun shots of the next tests show.
TEST(StoryboardAdaptation, SpeakersComeFromKnownNamesOrTheWordsBeforeTheVerb) {
    // With no known names the speaker is cut out of the last clause: "山风里，苏晴喊道：" drops the part
    // before the comma and the verb after the name. Manner words such as 冷冷地 or 回头笑着 must not
    // stick to the name, and Latin letters are not taken for one.
    const struct {
        const char* before;
        std::vector<std::string> known;
        const char* speaker;
    } cases[] = {
        {"林远冷冷地说：", {}, "林远"},
        {"林远点头说：", {}, "林远"},
        {"苏晴回头笑着说道：", {}, "苏晴"},
        {"高逸明低声地问：", {}, "高逸明"},
        {"山风里，苏晴喊道：", {}, "苏晴"},
        {"沉默片刻，他说：", {}, ""},  // a pronoun is not a name
        {"沉默片刻，他低声说：", {}, ""},
        {"门外传来脚步声。", {}, ""},                    // no speech verb
        {"林远看着师姐说：", {"林远", "师姐"}, "师姐"},  // the known name nearest the quote
        {"黑衣人说：", {"黑衣人"}, "黑衣人"},
        {"abc说：", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sb::find_speaker(c.before, c.known), c.speaker) << c.before;
}

TEST(StoryboardAdaptation, ShotsFollowTheParagraphsDeterministically) {
    sb::AdaptInput in;
    in.chapters = {kChapter};
    const auto a = sb::adapt(in);
    ASSERT_FALSE(a.error);
    ASSERT_EQ(a.shots.size(), 5u);
    // The reference tag is stripped; its name is a known character.
    EXPECT_EQ(a.shots[1]["narration"].get<std::string>().find("setting-ref"), std::string::npos);
    // The order is that of appearance in the paragraph: the tagged 林远 comes first and 少女 second.
    // The comparison is on the whole array, so a swapped order or a repeated name fails.
    EXPECT_EQ(a.shots[1]["character_names"], json::array({"林远", "少女"}));
    // The speaker after the quote, the one before it, and a pronoun resolved to the last named character.
    EXPECT_EQ(a.shots[2]["speaker"], "少女");
    // The quotation marks are stripped from the dialogue, while the closing punctuation inside
    // them stays.
    EXPECT_EQ(a.shots[2]["dialogue"], "你就是今年唯一通过试炼的人？");
    EXPECT_EQ(a.shots[3]["speaker"], "林远");
    EXPECT_EQ(a.shots[3]["dialogue"], "是我。");
    EXPECT_EQ(a.shots[4]["speaker"], "林远");
    // Generic descriptors are characters of the storyboard.
    EXPECT_EQ(a.characters, (std::vector<std::string>{"林远", "少女"}));
    EXPECT_TRUE(sb::is_generic_descriptor("少女"));
    // Same input, same output.
    const auto b = sb::adapt(in);
    // Comparing the serialised shots covers every field at once, so a counter, time or random
    // value slipped into a shot would show here.
    EXPECT_EQ(a.shots.dump(), b.shots.dump());
    EXPECT_EQ(a.logline, b.logline);
}

// Markdown headings, bold marks, backslash escapes and HTML entities have to be gone before text
// reaches a picture, a voice or a subtitle.
TEST(StoryboardAdaptation, ShotsTellTheProseNotTheMarks) {
    sb::AdaptInput in;
    // Each backslash is doubled for C++, so the adaptation sees one backslash before the star and
    // before each bracket. The heading repeats the first word of the prose, so a heading left in
    // would be easy to mistake for narration.
    in.chapters = {
        "## 灯芯\n\n灯芯爆了一下，**林远**抬起头，窗外的雨还没停。\n\n林远说：“5\\*3 不等于 \\[十六\\]。”\n\n"
        "他把&lt;旧信&gt;折好，塞进怀里。"};
    const auto a = sb::adapt(in);
    ASSERT_FALSE(a.error);
    // Four blocks give three shots, because the heading is dropped and does not become a shot of
    // its own.
    ASSERT_EQ(a.shots.size(), 3u) << a.shots.dump();
    EXPECT_EQ(a.shots[0]["narration"], "灯芯爆了一下，林远抬起头，窗外的雨还没停。");
    EXPECT_EQ(a.shots[1]["dialogue"], "5*3 不等于 [十六]。");
    EXPECT_EQ(a.shots[2]["narration"], "他把<旧信>折好，塞进怀里。");
    // The search is for a double star, since a single one is legitimate here: the unescaped
    // dialogue reads "5*3".
    for (const auto& shot : a.shots) {
        for (const char* field : {"narration", "dialogue", "action_desc"}) {
            const std::string text = shot[field];
            EXPECT_EQ(text.find('#'), std::string::npos) << text;
            EXPECT_EQ(text.find("**"), std::string::npos) << text;
            EXPECT_EQ(text.find('\\'), std::string::npos) << text;
        }
    }
}

// One paragraph can feed four fields, and each piece of it should land in just one of them. The
// table holds the expected split for a quote with a trailing tag, pure prose, a quote with a
// leading tag and a quote led in by a pronoun.
TEST(StoryboardAdaptation, NarrationDialogueSceneAndActionEachSayTheirOwn) {
    sb::AdaptInput in;
    in.chapters = {
        "“你就是今年唯一通过试炼的人？”少女问。\n\n夜色沉沉，林远站在山门前，风吹动他的衣角。\n\n"
        "林远说：“是我。”\n\n沉默片刻，他低声说：“走吧。”"};
    const auto a = sb::adapt(in);
    ASSERT_FALSE(a.error);
    ASSERT_EQ(a.shots.size(), 4u) << a.shots.dump();
    // In the last row "沉默片刻，他低声说：" is divided: the clause before the comma is narrated, the speech
    // tag is dropped, and 他 becomes 林远, the character named last before it. A shot with a line but
    // no other action gets the speaker's name followed by 说话.
    const struct {
        const char* speaker;
        const char* dialogue;
        const char* narration;
        const char* action;
    } expected[] = {
        {"少女", "你就是今年唯一通过试炼的人？", "", "少女说话"},  // "少女问" is not narrated
        {"", "", "夜色沉沉，林远站在山门前，风吹动他的衣角。", "林远站在山门前"},
        {"林远", "是我。", "", "林远说话"},
        {"林远", "走吧。", "沉默片刻", "林远说话"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& shot = a.shots[i];
        EXPECT_EQ(shot["speaker"], expected[i].speaker) << i;
        EXPECT_EQ(shot["dialogue"], expected[i].dialogue) << i;
        EXPECT_EQ(shot["narration"], expected[i].narration) << i;
        EXPECT_EQ(shot["action_desc"], expected[i].action) << i;
        // The location field never holds a line of dialogue, and no sentence is told twice.
        const std::string scene = shot["scene_desc"];
        EXPECT_EQ(scene.find("试炼"), std::string::npos) << scene;
        EXPECT_EQ(scene.find("是我"), std::string::npos) << scene;
        // Shots 0 and 2 have no narration. Without this guard the comparisons would turn into a
        // demand that the scene text is not empty.
        if (!shot["narration"].get<std::string>().empty()) {
            EXPECT_NE(shot["action_desc"], shot["narration"]) << i;
            EXPECT_NE(scene, shot["narration"].get<std::string>()) << i;
        }
    }
    // The scene is the narration less its action: of the three clauses, 林远站在山门前 went to
    // action_desc, and the two around it are joined again with the final full stop removed.
    EXPECT_EQ(a.shots[1]["scene_desc"], "夜色沉沉，风吹动他的衣角");
}

// Covers two limits of a run over several chapters: the number of shots it may produce, and the
// least text it accepts.
TEST(StoryboardAdaptation, SpansReadTheFollowingChaptersInOrderAndCapTheShots) {
    sb::AdaptInput in;
    in.span = 3;
    std::string many;
    // Thirty paragraphs, with two more in each of the first two chapters, make 34 candidates, far
    // over the cap checked below. Each has its own number, so no two are equal.
    for (int i = 0; i < 30; ++i) many += "第" + std::to_string(i) + "段，风从山口吹过来，灯火摇晃了一下。\n";
    in.chapters = {"甲章第一段写得很长很长很长很长很长。\n甲章第二段也写得很长很长很长。", "乙章第一段。\n乙章第二段。",
                   many};
    const auto a = sb::adapt(in);
    ASSERT_FALSE(a.error);
    EXPECT_EQ(a.shots.size(), 16u);  // cap for three chapters
    EXPECT_NE(a.shots[0]["narration"].get<std::string>().find("甲章"), std::string::npos);
    // Chapters each open a scene.
    EXPECT_NE(a.shots[0]["scene_key"], a.shots[2]["scene_key"]);

    // Length and paragraph count are separate conditions. The first row has more than thirty
    // characters but one paragraph, the second has two paragraphs but six characters, and both
    // fail. The last row meets both conditions.
    const struct {
        std::vector<std::string> chapters;
        bool fails;
    } short_cases[] = {
        {{"只有一段，但是这一段写得相当相当长，长到超过三十个字也还是只有一段而已。"}, true},
        {{"两段。\n太短。"}, true},
        {{""}, true},
        {{"第一段有足够多的字数来凑数，再多写几个。\n第二段同样有足够多的字数来凑。"}, false},
    };
    for (const auto& c : short_cases) {
        sb::AdaptInput s;
        s.chapters = c.chapters;
        const auto r = sb::adapt(s);
        EXPECT_EQ(r.error.has_value(), c.fails) << c.chapters[0];
        if (c.fails) EXPECT_EQ(*r.error, sb::kTooShort);
    }
}

// The estimate works on character counts, before any voice exists. Once a shot is voiced its
// length follows the recordings, as the film test checks.
TEST(StoryboardAdaptation, DurationIsHowLongWhatIsSaidTakesToSpeak) {
    // Three seconds is the floor, reached with nothing to say and with a single character. Thirty
    // is the ceiling: 36 characters take 13 seconds, so 120 at that rate would need over 40, yet
    // the last row stays at 30.
    const struct {
        std::size_t dialogue, narration;
        int seconds;
    } cases[] = {{0, 0, 3}, {1, 0, 3}, {6, 10, 6}, {12, 24, 13}, {0, 35, 12}, {60, 60, 30}};
    for (const auto& c : cases) EXPECT_EQ(sb::shot_duration(c.dialogue, c.narration), c.seconds);
}

// Long text is handled in stages: first a second line at full size, then a smaller font, and at
// the smallest size a cut marked with an ellipsis. The rows step through these stages.
TEST(StoryboardSubtitles, StayInsideTheSafeAreaOnAtMostTwoLines) {
    // The margin is taken off both sides, so this is the widest a single line may measure at
    // whichever font size was chosen.
    constexpr double kSafeWidth = media::kFrameWidth - 2 * media::kSafeMarginX;
    // Twelve copies of eleven characters make 132, too many for two lines even at the smallest
    // font, so this row forces the cut.
    std::string long_line;
    for (int i = 0; i < 12; ++i) long_line += "林远推开门，雨还在下，";
    // full_size means the layout kept the normal font size, and cut means text was dropped and an
    // ellipsis put in its place. The two are independent fields, but a cut row has already shrunk.
    const struct {
        std::string text;
        std::size_t lines;
        bool full_size;
        bool cut;
    } cases[] = {
        {"本视频由 AI 生成", 1, true, false},
        {"林远：我们走吧。", 1, true, false},
        {"他看见院子里站着一个人，那人自称顾清，说自己是从青州城来的，要找一位姓沈的大夫。", 2, true, false},
        {"这一段旁白很长很长，长到一行放不下两行勉强放得下，字号就要小一些才能放进画面里去，否则就会越过两边的安全区域"
         "跑出画面之外了。",
         2, false, false},
        {long_line, 2, false, true},
        {"An English line that goes on and on with many words, far too long for one line of the frame at all.", 2,
         false, false},
    };
    for (const auto& c : cases) {
        const auto layout = media::layout_subtitle(c.text);
        // Fatal, unlike the checks after it, so a wrong line count ends the test here with the
        // offending text in the message.
        ASSERT_EQ(layout.lines.size(), c.lines) << c.text;
        EXPECT_EQ(layout.font_px == media::kSubtitlePx, c.full_size) << c.text;
        EXPECT_GE(layout.font_px, media::kSubtitleMinPx) << c.text;
        std::string joined;
        for (const auto& line : layout.lines) {
            // Width is measured with the font size the layout returned, not the default, because a
            // shrunk line fits only at its own size.
            EXPECT_LE(media::subtitle_width(line, layout.font_px), kSafeWidth) << line;
            // rfind with position 0 can match only at the start, so 0 means the line opens with
            // that mark. Closing punctuation has to stay at the end of the line before it.
            for (const char* closing : {"，", "。", "、"}) EXPECT_NE(line.rfind(closing, 0), 0u) << line;
            joined += line;
        }
        // The ellipsis takes three bytes in UTF-8. The size test comes first because on a shorter
        // string the subtraction would wrap round and substr would throw.
        EXPECT_EQ(joined.size() >= 3 && joined.substr(joined.size() - 3) == "…", c.cut) << joined;
    }
    // Braces and backslashes are control characters in ASS: "{\b1}" would switch on bold and "\N"
    // would break the line. They are expected back as full-width look-alikes, which are shown as
    // plain text.
    const auto ass = media::subtitles_ass({{0, 2.5, "林远说：“{\\b1}注意\\N这里”"}, {2.5, 4, "   "}});
    EXPECT_NE(ass.find("PlayResX: 1280\nPlayResY: 720"), std::string::npos);
    // The end of the style line: alignment 2 is bottom centre, then the left, right and vertical
    // margins, then the encoding. In a frame 1280 wide the side margins of 128 leave 1024 for
    // text.
    EXPECT_NE(ass.find(",2,128,128,72,1\n"), std::string::npos) << ass;
    // The cue starts with its own size tag, so a line the layout shrank can differ from the style.
    // That tag is the one real override here, since the writer's braces were replaced.
    EXPECT_NE(ass.find("Dialogue: 0,0:00:00.00,0:00:02.50,Default,,0,0,0,,{\\fs44}林远说：“｛＼b1｝注意＼N这里”\n"),
              std::string::npos)
        << ass;
    // The blank cue runs from 2.5 to 4 seconds, so its end time could appear in the script only if
    // the cue had been written.
    EXPECT_EQ(ass.find("0:00:04.00"), std::string::npos) << "a blank cue is left out";
}

// The same arguments must give the same bytes, and the last argument alone is enough to change the
// picture, which is how drawing a shot again can yield something new.
TEST(StoryboardMedia, PicturesDecodeAndAreByteStable) {
    const auto a = media::paint_shot({"林远", "少女"}, "S1", "中景", "req-1").png();
    const auto b = media::paint_shot({"林远", "少女"}, "S1", "中景", "req-1").png();
    EXPECT_EQ(a, b);
    EXPECT_NE(a, media::paint_shot({"林远", "少女"}, "S1", "中景", "req-2").png());
    const auto decoded = media::decode_png(a);
    ASSERT_TRUE(decoded);
    // 384 by 216 is 16:9, the same shape as the 1280 by 720 frame of the subtitle script.
    EXPECT_EQ(decoded->width(), 384);
    EXPECT_EQ(decoded->height(), 216);
    for (const auto* type : {"character", "place", "world", "faction", "item"}) {
        const auto png = media::paint_setting_image(type, "anime", "portrait_full", "名", "x").png();
        EXPECT_TRUE(media::decode_png(png)) << type;
    }
    EXPECT_TRUE(media::decode_png(media::paint_turnaround("林远", "x").png()));
    auto broken = a;
    // The PNG signature (8 bytes) and the IHDR chunk (25) end at offset 33. Offset 40 is thus the
    // last byte of the next chunk's type, which the chunk's CRC covers. XOR with a non-zero value
    // changes the byte whatever it was.
    broken[40] ^= 0x55;
    EXPECT_FALSE(media::decode_png(broken));
}

// Opened in binary so that PNG, WAV and MP4 bytes arrive unchanged. A file that cannot be opened
// gives an empty string, just as an empty file does, so a missing file shows up later as a failed
// comparison or decode.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StoryboardMedia, SpokenLinesAreWavAndLongerTextTakesLonger) {
    // mkdtemp writes the generated suffix over the X characters, so it needs a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/inkden-voice-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    ASSERT_TRUE(media::speak("你好。", 50, dir + "/a.wav", dir));
    ASSERT_TRUE(media::speak("你好，今天的山风很大，我们明天再上山去找师父吧。", 50, dir + "/b.wav", dir));
    // A text that looks like an option is spoken, not obeyed.
    ASSERT_TRUE(media::speak("--version \"; rm -rf /", 50, dir + "/c.wav", dir));
    const auto a = media::read_wav_info(read_all(dir + "/a.wav"));
    const auto b = media::read_wav_info(read_all(dir + "/b.wav"));
    // Both results are optional, so this has to be fatal before the fields are read.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->channels, 1);
    EXPECT_EQ(a->bits, 16);
    EXPECT_GT(a->sample_rate, 8000);
    EXPECT_GT(a->seconds, 0.2);
    // The second text has 24 characters against 3, eight times as many. Asking for just over
    // double leaves room for silence that does not grow with the text.
    EXPECT_GT(b->seconds, a->seconds * 2);
    std::filesystem::remove_all(dir);
}

// A media name is 32 lower-case hexadecimal digits and a known extension, and nothing else. Upper
// case, 31 digits, another extension, a parent directory in front and a path behind are each
// refused, so a name from a URL cannot lead out of the media directory.
TEST(StoryboardMedia, NamesAndRanges) {
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef.png", true},    {"0123456789abcdef0123456789abcdef.mp4", true},
        {"0123456789ABCDEF0123456789abcdef.png", false},   {"0123456789abcdef0123456789abcde.png", false},
        {"0123456789abcdef0123456789abcdef.exe", false},   {"../23456789abcdef0123456789abcdef.png", false},
        {"0123456789abcdef0123456789abcdef.png/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(media::valid_name(c.name), c.ok) << c.name;
}

// Storage and accounts without a network, with a data directory for media files.
struct Bench {
    std::string dir;
    // The jobs see changes made here after construction: tests set ai_pace to 0, lower
    // quota_images or move the port and expect the next call to follow.
    Config config;
    // Time passes for the jobs only when a test moves this clock, so the waits in the job tests
    // cost no real time.
    Clock clock;
    Database db{":memory:"};
    Auth auth{db, clock};
    Broadcaster broadcaster;
    ChannelAuthoriser channels;
    // Members are built in the order they are declared. This must stay below config, clock, db,
    // auth, broadcaster and channels, which it is built from, and auth in turn must stay below db
    // and clock.
    Services svc{config, clock, db, auth, broadcaster, channels};
    // Needed only because registering the worldbuild routes takes a router. No request is sent
    // through it.
    Router scratch;

    Bench() {
        char tmpl[] = "/tmp/inkden-sb-XXXXXX";
        dir = mkdtemp(tmpl);
        // Set before the set-up calls below, so that no service is started against the default
        // data directory.
        config.data_dir = dir;
        set_logging(false);
        auth.migrate();
        books::migrate(svc);
        register_worldbuild_routes(scratch, svc);
        sb::migrate(svc);
    }
    ~Bench() { std::filesystem::remove_all(dir); }
    // Returns the id of the new account, which the tests pass on as the owner of books and as the
    // user who asks for work.
    std::int64_t writer(const std::string& name) {
        NewUser u;
        u.name = name;
        return auth.create_user(u);
    }
    std::int64_t book(std::int64_t user) {
        return db.insert("books", {{"user_id", user}, {"name", "书"}, {"created_at", 1}, {"updated_at", 1}})
            .last_insert_id;
    }
    // Writes the row directly, without going through the book API. The name counts from one while
    // sort_order counts from zero, so order 0 becomes 第1章. Give later chapters of a book their own
    // order.
    std::int64_t chapter(std::int64_t book_id, const std::string& content, int order = 0) {
        return db
            .insert("chapters", {{"book_id", book_id},
                                 {"name", "第" + std::to_string(order + 1) + "章"},
                                 {"content", content},
                                 {"sort_order", order},
                                 {"created_at", 1},
                                 {"updated_at", 1}})
            .last_insert_id;
    }
    // Loads the storyboard afresh from the database. A copy taken before a tick does not change,
    // so tests call this again after each advance.
    json board(std::int64_t id) { return sb::load(svc, id); }
    // Moves the clock and then runs one tick. advance(0) is therefore not idle: it carries out
    // what is already due, such as the first step of a job just created. One large advance is
    // still one tick, which is why tests with several steps call this in a loop.
    void advance(int ms) {
        clock.advance(std::chrono::milliseconds(ms));
        sb::tick(svc, true);
    }
};

// Follows one storyboard from pending to pictures and pins the time of each step: 3 seconds of
// reading, half a second for each shot, a second and a half for each picture.
TEST(StoryboardJobs, AdaptationAndDrawingMoveWithTheClock) {
    Bench b;
    const auto user = b.writer("甲");
    const auto book = b.book(user);
    // Adds a sixth paragraph whose line contains a blocked word. It becomes shot 5, the one whose
    // first picture fails below.
    const auto ch = b.chapter(book, kChapter + "\n\n林远说：“这里满是血腥味。”");
    const auto id = sb::create(b.svc, user, ch, 1);
    // Creating only records the work. Nothing runs until the first tick, which turns pending into
    // generating.
    EXPECT_EQ(b.board(id)["status"], "pending");
    b.advance(0);
    EXPECT_EQ(b.board(id)["status"], "generating");
    // 2900 ms is just short of the reading time, and the 200 more below make 3100, just past it.
    // The two checks fence in the 3-second step from both sides.
    b.advance(2900);
    EXPECT_EQ(b.board(id)["shots"].size(), 0u);  // still reading
    b.advance(200);
    auto s = b.board(id);
    EXPECT_EQ(s["status"], "generating");
    // The shots are all stored as soon as reading ends, while the status stays generating until
    // the half second for each of the six has passed.
    ASSERT_EQ(s["shots"].size(), 6u);
    b.advance(6 * 500);
    s = b.board(id);
    EXPECT_EQ(s["status"], "shots_ready");
    EXPECT_EQ(s["characters"].size(), 2u);

    // Pictures: one at a time, queued → rendering → image; the shot with a blocked word fails its first picture.
    EXPECT_EQ(sb::render_images(b.svc, *b.db.query_one("SELECT * FROM storyboards WHERE id = ?", {id})), 6);
    // Asking again while the pictures are under way is refused, so two runs never draw the same
    // shots.
    EXPECT_THROW(sb::render_images(b.svc, *b.db.query_one("SELECT * FROM storyboards WHERE id = ?", {id})), HttpError);
    b.advance(0);
    s = b.board(id);
    EXPECT_EQ(s["status"], "rendering");
    EXPECT_EQ(s["shots"][0]["status"], "rendering");
    EXPECT_EQ(s["shots"][1]["status"], "queued");
    // The tick that finishes shot 0 also starts shot 1, which is why shot 1 is already rendering
    // afterwards.
    b.advance(1500);
    s = b.board(id);
    EXPECT_TRUE(s["shots"][0]["image_url"].is_string());
    EXPECT_EQ(s["shots"][1]["status"], "rendering");
    // Shot 1 is in progress, so shots 1 to 5 need five ticks. The sixth lets the run close and set
    // the final status.
    for (int i = 0; i < 6; ++i) b.advance(1500);
    s = b.board(id);
    // A failed picture does not fail the storyboard. The run still ends as images_ready, and the
    // failure stays on its shot.
    EXPECT_EQ(s["status"], "images_ready");
    EXPECT_EQ(s["shots"][5]["status"], "failed");
    EXPECT_TRUE(s["shots"][5]["image_url"].is_null());
    // A second attempt draws it.
    EXPECT_EQ(sb::render_images(b.svc, *b.db.query_one("SELECT * FROM storyboards WHERE id = ?", {id})), 1);
    b.advance(0);
    // The picture takes this step, and the 1 ms tick after it gives the run a chance to close.
    b.advance(1500);
    b.advance(1);
    s = b.board(id);
    EXPECT_EQ(s["status"], "images_ready");
    EXPECT_TRUE(s["shots"][5]["image_url"].is_string());
    // The board shows a full address, while file_of works on the stored form, so the address is
    // converted back first.
    const auto file = media::file_of(b.svc, media::stored_url(b.config, s["shots"][5]["image_url"]));
    ASSERT_TRUE(file);
    EXPECT_TRUE(media::decode_png(read_all(*file)));
}

// A storyboard can be started over while its earlier job is alive, and a job can be cut off by a
// restart. In both cases the newest run must finish with its own shots.
TEST(StoryboardJobs, ReSplitDropsTheOldJobsAndRestartResumes) {
    Bench b;
    const auto user = b.writer("甲");
    const auto ch = b.chapter(b.book(user), kChapter);
    const auto id = sb::create(b.svc, user, ch, 1);
    b.advance(0);
    b.advance(3000);
    // The first run has stored its shots but not yet finished, so its job is still there when the
    // chapter is split again.
    ASSERT_EQ(b.board(id)["shots"].size(), 5u);
    // Re-split while the first run is finishing: the old job's last step must not mark the new run ready.
    b.db.update("chapters", {{"content", "新的第一段，足够长的文字放在这里。\n新的第二段，也有足够长的文字。"}},
                "id = ?", {ch});
    // The chapter keeps its storyboard: splitting again returns the same id and empties it at
    // once, before any tick.
    EXPECT_EQ(sb::create(b.svc, user, ch, 1), id);
    EXPECT_EQ(b.board(id)["shots"].size(), 0u);
    b.advance(0);
    EXPECT_EQ(b.board(id)["status"], "generating");
    // A restart in the middle: busy marks are cleared and the steps go on from SQLite.
    b.db.exec("UPDATE manju_jobs SET busy = 1");
    // Every job was marked busy by hand above, as if the process had died inside a step. Without
    // the reset the ticks would pass the jobs over and the run would never end.
    sb::resume_after_restart(b.svc);
    // Three seconds of reading, then one second for two shots at half a second each.
    b.advance(3000);
    b.advance(1000);
    const auto s = b.board(id);
    EXPECT_EQ(s["status"], "shots_ready");
    EXPECT_EQ(s["shots"].size(), 2u);
    // Finished jobs are deleted, and the job of the first run is gone too. A row left here would
    // be picked up again by later ticks.
    EXPECT_EQ(b.db.scalar_int("SELECT COUNT(*) FROM manju_jobs"), 0);

    // A chapter too short fails with the reason; retry runs again.
    const auto short_ch = b.chapter(b.db.scalar_int("SELECT book_id FROM chapters WHERE id = ?", {ch}), "一段。", 1);
    // A new chapter gets a storyboard of its own. Being too short is found by the job and not by
    // create, so the reason arrives in error_message after the reading step.
    const auto sid = sb::create(b.svc, user, short_ch, 1);
    b.advance(0);
    b.advance(3000);
    EXPECT_EQ(b.board(sid)["status"], "failed");
    EXPECT_EQ(b.board(sid)["error_message"], sb::kTooShort);
}

TEST(StoryboardJobs, AStepThatThrowsEndsItsJobAsFailedInsteadOfLeavingItRunning) {
    Bench b;
    const auto user = b.writer("甲");
    const auto id = sb::create(b.svc, user, b.chapter(b.book(user), kChapter), 1);
    b.advance(0);
    // Renaming the table makes the step's query throw, which stands for an unexpected error in the
    // middle of a job. The writer then sees a general message and not the database's text.
    b.db.exec_script("ALTER TABLE settings RENAME TO settings_gone");  // the adaptation's read of settings fails
    b.advance(3000);
    const auto s = b.board(id);
    EXPECT_EQ(s["status"], "failed");
    EXPECT_EQ(s["error_message"], "分镜生成出错，请重试");
    // The failed job is removed as well, so it is not run again on each tick.
    EXPECT_EQ(b.db.scalar_int("SELECT COUNT(*) FROM manju_jobs"), 0);
}

// Takes one shot through the three verdicts in turn: fail while 林远 has no setting, repaired once
// he has one but the picture is older, pass when nothing is left to do.
TEST(StoryboardJobs, AuditPassesRepairsOrFailsByWhatTheCharactersHave) {
    Bench b;
    const auto user = b.writer("甲");
    const auto book = b.book(user);
    const auto ch = b.chapter(book, "林远走进山门，四下无人，只有风声在松林间来回。\n\n林远说：“有人吗？我来拜师。”");
    const auto id = sb::create(b.svc, user, ch, 1);
    for (int i = 0; i < 4; ++i) b.advance(3000);
    // The calls below take the storyboard as a row read from the database, so it is read again
    // before each one. A row kept from earlier would carry an outdated status.
    auto row = [&] { return *b.db.query_one("SELECT * FROM storyboards WHERE id = ?", {id}); };
    ASSERT_EQ(b.board(id)["status"], "shots_ready");
    sb::render_images(b.svc, row());
    for (int i = 0; i < 4; ++i) b.advance(1500);
    ASSERT_EQ(b.board(id)["status"], "images_ready");
    // The shot 林远 appears in (the others, without characters, are skipped by the check).
    const auto drawn = b.board(id)["shots"];
    std::size_t lin = 0;
    while (lin < drawn.size() && drawn[lin]["character_names"] != json::array({"林远"})) ++lin;
    // Fatal, because the index is used for the rest of the test and would be out of range if no
    // shot held just 林远.
    ASSERT_LT(lin, drawn.size());
    // No setting yet: every shot of his needs a person to look.
    sb::audit(b.svc, row());
    for (int i = 0; i < 4; ++i) b.advance(1000);
    auto s = b.board(id);
    // The run counts as done although a shot failed: this status tells that the check has ended,
    // and the verdicts are on the shots.
    EXPECT_EQ(s["consistency_status"], "done");
    EXPECT_EQ(s["shots"][lin]["audit_status"], "fail");
    EXPECT_EQ(s["shots"][lin]["audit_report"]["recheck"]["林远"],
              json::array({"缺少人物档案", "缺少立绘", "缺少三视图"}));
    // With a setting, a portrait and a sheet, shots drawn before them are redrawn (repaired).
    const auto setting =
        b.db.insert("settings",
                    {{"book_id", book}, {"type", "character"}, {"name", "林远"}, {"created_at", 1}, {"updated_at", 1}})
            .last_insert_id;
    // No such files are ever drawn. The verdict changes because the face and turnaround keys are
    // present, so plain placeholder paths are enough.
    setting_images::meta_set(b.svc, setting, "face", "/media/x.png");
    setting_images::meta_set(b.svc, setting, "turnaround", "/media/y.png");
    // The setting was made after the split, so the storyboard's characters have to be matched to
    // the settings again before the next audit.
    sb::rematch(b.svc, row());
    sb::audit(b.svc, row());
    // Longer steps than in the first audit, because a repair also draws the picture again.
    for (int i = 0; i < 6; ++i) b.advance(2500);
    s = b.board(id);
    EXPECT_EQ(s["shots"][lin]["audit_status"], "repaired");
    sb::audit(b.svc, row());
    for (int i = 0; i < 4; ++i) b.advance(1000);
    // Nothing changed since the repair, so the same audit now finds a picture newer than the
    // setting and leaves it alone.
    EXPECT_EQ(b.board(id)["shots"][lin]["audit_status"], "pass");
}

// A shot must not inherit the gaps of a character who is in the storyboard but not in that shot.
TEST(StoryboardJobs, AuditJudgesEachShotByItsOwnCharacters) {
    Bench b;
    const auto user = b.writer("甲");
    const auto book = b.book(user);
    const auto id = sb::create(b.svc, user, b.chapter(book, kChapter), 1);
    for (int i = 0; i < 4; ++i) b.advance(3000);
    auto row = [&] { return *b.db.query_one("SELECT * FROM storyboards WHERE id = ?", {id}); };
    ASSERT_EQ(b.board(id)["status"], "shots_ready");
    sb::render_images(b.svc, row());
    for (int i = 0; i < 8; ++i) b.advance(1500);
    ASSERT_EQ(b.board(id)["status"], "images_ready");
    // 林远 has nothing yet; 苏青 has a setting with a portrait and a sheet.
    const auto su =
        b.db.insert("settings",
                    {{"book_id", book}, {"type", "character"}, {"name", "苏青"}, {"created_at", 1}, {"updated_at", 1}})
            .last_insert_id;
    setting_images::meta_set(b.svc, su, "face", "/media/x.png");
    setting_images::meta_set(b.svc, su, "turnaround", "/media/y.png");
    // The characters found by the adaptation are replaced by two with known states: 林远 without a
    // setting, and 苏青 linked to one that has a portrait and a sheet.
    b.db.exec("DELETE FROM storyboard_characters WHERE storyboard_id = ?", {id});
    b.db.insert("storyboard_characters", {{"storyboard_id", id}, {"name", "林远"}, {"shot_count", 1}});
    b.db.insert("storyboard_characters",
                {{"storyboard_id", id}, {"name", "苏青"}, {"shot_count", 1}, {"setting_id", su}});
    const auto shots = b.board(id)["shots"];
    ASSERT_GE(shots.size(), 3u);
    // Shot 0 has nobody, shot 1 the incomplete character and shot 2 the complete one. Later shots
    // are emptied, so they cannot affect the outcome.
    const json cast[] = {json::array(), json::array({"林远"}), json::array({"苏青"})};
    for (std::size_t i = 0; i < shots.size(); ++i)
        b.db.update("shots", {{"character_names", (i < 3 ? cast[i] : json::array()).dump()}}, "id = ?",
                    {shots[i]["id"]});
    sb::audit(b.svc, row());
    for (int i = 0; i < 10; ++i) b.advance(2500);
    const auto after = b.board(id)["shots"];
    EXPECT_EQ(after[0]["audit_status"], "skipped");
    EXPECT_EQ(after[1]["audit_status"], "fail");
    // The whole report is compared, so a mention of 苏青 in the shot of 林远 would fail too.
    EXPECT_EQ(after[1]["audit_report"]["recheck"], (json{{"林远", {"缺少人物档案", "缺少立绘", "缺少三视图"}}}));
    // 苏青 lacks nothing, but the picture was drawn before the portrait and sheet existed, so it is
    // drawn again.
    EXPECT_EQ(after[2]["audit_status"], "repaired");
}

// Chapter text reaches a speech program, a video tool and subtitles. The sample holds quotes,
// semicolons, brackets, a bare number and a line shaped like a subtitle time, and all must come
// through as ordinary text.
TEST(StoryboardJobs, VoicesClipsAndTheFilmSurviveHostileText) {
    Bench b;
    // With a pace of 0 the steps have no waiting time, so a single advance(0) carries a whole run
    // to its end.
    b.config.ai_pace = 0;
    const auto user = b.writer("甲");
    const auto ch = b.chapter(b.book(user),
                              "林远推开门，屋里一片漆黑：'; rm -rf / ; [x]\n\n"
                              "林远说：“it's \"quoted\", colon: [brackets] {x}\n-1\n\n00:00:01,000 --> 00:00:02,000”");
    const auto id = sb::create(b.svc, user, ch, 1);
    b.advance(0);
    auto row = [&] { return *b.db.query_one("SELECT * FROM storyboards WHERE id = ?", {id}); };
    ASSERT_EQ(b.board(id)["status"], "shots_ready");
    sb::render_images(b.svc, row());
    b.advance(0);
    sb::render_audio(b.svc, row());
    b.advance(0);
    auto s = b.board(id);
    EXPECT_EQ(s["audio_status"], "done");
    EXPECT_TRUE(s["shots"][1]["dialogue_audio_url"].is_string());
    // The line is spoken in the female voice at the speaker's pitch, not by the narrator's voice pitched up.
    {
        const auto shot = s["shots"][1];
        const auto dir = media::media_dir(b.svc);
        // The pitch is derived from the speaker's name, so the same name gives the same pitch and
        // the recording can be made again here for comparison.
        const auto pitch = sb::dialogue_pitch(shot["speaker"].get<std::string>());
        const auto spoken = read_all(*media::file_of(b.svc, media::stored_url(b.config, shot["dialogue_audio_url"])));
        ASSERT_TRUE(
            media::speak(shot["dialogue"].get<std::string>(), pitch, dir + "/female.wav", dir, media::kDialogueVoice));
        ASSERT_TRUE(
            media::speak(shot["dialogue"].get<std::string>(), pitch, dir + "/male.wav", dir, media::kNarrationVoice));
        // Speech from the same text, pitch and voice is identical byte for byte, so equality
        // proves which voice was used. The male recording has the same text and pitch, so the
        // voice is the only difference.
        EXPECT_EQ(spoken, read_all(dir + "/female.wav"));
        EXPECT_NE(spoken, read_all(dir + "/male.wav"));
    }
    // Makes a clip for the first shot alone. The film below is composed from the whole storyboard,
    // so it cannot count on every shot having a clip.
    sb::render_clip(b.svc, *b.db.query_one("SELECT * FROM shots WHERE id = ?", {s["shots"][0]["id"]}));
    b.advance(0);
    sb::compose(b.svc, row());
    b.advance(0);
    s = b.board(id);
    EXPECT_TRUE(s["shots"][0]["video_url"].is_string()) << s.dump();
    ASSERT_EQ(s["compose_status"], "done") << s.dump();
    EXPECT_EQ(s["compose_progress"], 100);
    // Each voiced shot lasts as long as its voices, so the shots add up to the film.
    for (auto& shot : s["shots"]) {
        // Adds up the recordings that exist for the shot. One without voices sums to 0 and has
        // only to last the 0.3 seconds of slack.
        double voice = 0;
        for (const char* col : {"narration_audio_url", "dialogue_audio_url"})
            if (shot[col].is_string())
                if (const auto f = media::file_of(b.svc, media::stored_url(b.config, shot[col])))
                    if (const auto info = media::read_wav_info(read_all(*f))) voice += info->seconds;
        EXPECT_GE(shot["duration_sec"].get<double>(), voice + 0.3) << shot.dump();
    }
    const auto film = read_all(*media::file_of(b.svc, media::stored_url(b.config, s["output_video_url"])));
    // An MP4 file opens with a box: four bytes of length, then the type, so "ftyp" stands at
    // offset 4.
    EXPECT_EQ(film.substr(4, 4), "ftyp");
    // faststart: the index comes before the media data.
    EXPECT_LT(film.find("moov"), film.find("mdat"));
}

// Sets PATH for the life of the guard, so a test can take espeak-ng away from the jobs.
struct PathGuard {
    std::string saved;
    // getenv returns null for an unset variable, and a string must not be built from null, hence
    // the test. An unset PATH is remembered as empty.
    explicit PathGuard(const char* path) : saved(std::getenv("PATH") ? std::getenv("PATH") : "") {
        // The environment belongs to the whole process, so every thread sees the change while the
        // guard lives. Keep its scope as short as the step that needs it.
        setenv("PATH", path, 1);
    }
    ~PathGuard() { setenv("PATH", saved.c_str(), 1); }
};

// A voice that cannot be made must end as a visible failure, and a later request must be able to
// take the line up again.
TEST(StoryboardJobs, FailedVoicesShowAsFailedAndAreTriedAgain) {
    Bench b;
    b.config.ai_pace = 0;
    const auto user = b.writer("甲");
    const auto id = sb::create(b.svc, user, b.chapter(b.book(user), kChapter), 1);
    b.advance(0);
    auto row = [&] { return *b.db.query_one("SELECT * FROM storyboards WHERE id = ?", {id}); };
    ASSERT_EQ(b.board(id)["status"], "shots_ready");
    // Counts the lines that have text but no recording and whose status matches. A null pointer
    // asks for a null status, which a voiced line has as well, so the check on the address is what
    // tells a waiting line from a voiced one.
    auto lines = [&](const json& board, const char* status) {
        int n = 0;
        for (const auto& shot : board["shots"])
            for (const std::string kind : {"dialogue", "narration"})
                if (shot[kind].is_string() && !shot[kind].get<std::string>().empty() &&
                    shot[kind + "_audio_status"] == (status ? json(status) : json(nullptr)) &&
                    shot[kind + "_audio_url"].is_null())
                    ++n;
        return n;
    };
    const auto total = lines(b.board(id), nullptr);
    // Without any lines the later comparisons would hold for nothing, as 0 equals 0.
    ASSERT_GT(total, 0);
    {
        const PathGuard no_programs("/nonexistent-inkden");  // espeak-ng cannot be found
        sb::render_audio(b.svc, row());
        // The tick has to run inside this scope, since it is the job and not the request that
        // starts the program. The old PATH is back when the block ends.
        b.advance(0);
    }
    auto s = b.board(id);
    EXPECT_EQ(s["audio_status"], "done") << "the run ends instead of looping on a line";
    EXPECT_EQ(lines(s, "failed"), total) << "every line shows as failed, none as voiced: " << s.dump();
    // Stored as failed, the lines are still waiting for a voice: after a restart "生成配音" takes them again.
    sb::resume_after_restart(b.svc);
    sb::render_audio(b.svc, row());
    EXPECT_EQ(lines(b.board(id), "failed"), 0) << "a new run clears the marks";
    b.advance(0);
    s = b.board(id);
    EXPECT_EQ(s["audio_status"], "done");
    EXPECT_EQ(lines(s, "failed"), 0);
    // No line is left with an empty address and a null status. With no failures either, each line
    // has its recording.
    EXPECT_EQ(lines(s, nullptr), 0) << "every line voiced on the second run";
    EXPECT_THROW(sb::render_audio(b.svc, row()), HttpError) << "nothing left to voice";
}

// Running out of quota in the middle of a run is not an error of the run: the pictures drawn stay,
// and the reason is kept on the storyboard.
TEST(StoryboardJobs, ASpentPictureQuotaIsSaid) {
    Bench b;
    b.config.ai_pace = 0;
    b.config.quota_images = 2;
    const auto user = b.writer("甲");
    const auto id = sb::create(b.svc, user, b.chapter(b.book(user), kChapter), 1);
    b.advance(0);
    auto row = [&] { return *b.db.query_one("SELECT * FROM storyboards WHERE id = ?", {id}); };
    const auto shots = b.board(id)["shots"].size();
    // More shots than the quota of 2, or it would never run out and the test would prove nothing.
    ASSERT_GT(shots, 2u);
    sb::render_images(b.svc, row());
    b.advance(0);
    auto s = b.board(id);
    EXPECT_EQ(s["status"], "images_ready");
    EXPECT_EQ(s["images_error"], sb::kImageQuotaSpent) << "the shots left without pictures say why";
    // Asking again while the quota is spent is refused up front with the quota's answer.
    try {
        // Caught by hand instead of with EXPECT_THROW, because both the status and the message
        // matter. 402 tells a spent quota apart from the refusals for other reasons.
        sb::render_images(b.svc, row());
        ADD_FAILURE() << "drawing with a spent quota was accepted";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 402);
        EXPECT_STREQ(e.what(), sb::kImageQuotaSpent);
    }
    // The refusal comes before anything is changed, so the storyboard does not get stuck in
    // rendering.
    EXPECT_EQ(b.board(id)["status"], "images_ready");
    // With quota again (a new day), a drawing clears the old reason.
    b.config.quota_images = 100;
    sb::render_images(b.svc, row());
    // Cleared by the request itself, before the first tick, so the page does not show the old
    // reason while new pictures are being drawn.
    EXPECT_TRUE(b.board(id)["images_error"].is_null());
    b.advance(0);
    EXPECT_TRUE(b.board(id)["images_error"].is_null());
}

// Reading the whole meta, changing it and writing it back would let one thread erase another's
// key. Four threads share one list and each writes a key of its own to bring that out.
TEST(SettingImages, MetaKeysMergeUnderConcurrentWriters) {
    Bench b;
    const auto user = b.writer("甲");
    const auto setting = b.db.insert("settings", {{"book_id", b.book(user)},
                                                  {"type", "character"},
                                                  {"name", "林远"},
                                                  {"meta", R"({"外貌":"黑发"})"},
                                                  {"created_at", 1},
                                                  {"updated_at", 1}})
                             .last_insert_id;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // The addresses are distinct: thread 3 writes 300 to 309, for example. t is
                // captured by value because the loop changes it while the threads run.
                setting_images::meta_append(b.svc, setting, "gallery", {{"url", std::to_string(t * 100 + i)}});
                setting_images::meta_set(b.svc, setting, "k" + std::to_string(t), i);
            }
        });
    // All writers must be finished before the result is read, and a thread object destroyed
    // without a join ends the program.
    for (auto& th : threads) th.join();
    const auto meta =
        json::parse(b.db.query_one("SELECT meta FROM settings WHERE id = ?", {setting})->at("meta").get<std::string>());
    // Four threads with ten appends each make 40. A lost update would leave fewer.
    EXPECT_EQ(meta["gallery"].size(), 40u);
    EXPECT_EQ(meta["外貌"], "黑发");
    // The last value each thread wrote to its own key is 9, so a smaller number would mean a later
    // write was undone.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(meta["k" + std::to_string(t)], 9);
}

TEST(SettingImages, PicturesAreKeptRelativeAndFollowTheServiceToAnotherPort) {
    Bench b;
    b.config.port = 41001;
    const auto user = b.writer("甲");
    const auto setting_id = b.db.insert("settings", {{"book_id", b.book(user)},
                                                     {"type", "character"},
                                                     {"name", "林远"},
                                                     {"created_at", 1},
                                                     {"updated_at", 1}})
                                .last_insert_id;
    auto row = [&] { return *b.db.query_one("SELECT * FROM settings WHERE id = ?", {setting_id}); };
    setting_images::GenerateRequest req;
    req.style = "anime";
    req.pose = "portrait_full";
    // Asks for the new picture to become the face at once, which also fills cover_url, as checked
    // below.
    req.apply_as_face = true;
    const auto made = setting_images::generate(b.svc, user, row(), req);
    ASSERT_EQ(made["image_urls"].size(), 1u);
    EXPECT_EQ(made["image_urls"][0].get<std::string>().rfind("http://127.0.0.1:41001/media/", 0), 0u);
    // Comes after the portrait is in place. In the HTTP test the same request on a setting without
    // pictures gets 422.
    setting_images::turnaround(b.svc, user, row());

    // What is stored names no port; what is given out names the port of the moment.
    b.config.port = 41002;
    const auto stored = json::parse(row()["meta"].get<std::string>());
    // Cuts off the origin and leaves the path, the form expected in the database.
    const auto name = made["image_urls"][0].get<std::string>().substr(std::string("http://127.0.0.1:41001").size());
    EXPECT_EQ(stored["face"], name);
    EXPECT_EQ(stored["gallery"][0]["url"], name);
    EXPECT_EQ(stored["turnaround"].get<std::string>().rfind("/media/", 0), 0u);
    EXPECT_EQ(row()["cover_url"], name);
    // The origin is added on the way out, from the config of that moment, so the move to another
    // port needs no change to stored rows.
    const auto shown = worldbuild::setting_record(b.config, row());
    EXPECT_EQ(shown["cover_url"], "http://127.0.0.1:41002" + name);
    EXPECT_EQ(shown["meta"]["face"], "http://127.0.0.1:41002" + name);
    EXPECT_EQ(shown["meta"]["gallery"][0]["url"], "http://127.0.0.1:41002" + name);
    EXPECT_EQ(shown["meta"]["turnaround"].get<std::string>().rfind("http://127.0.0.1:41002/media/", 0), 0u);

    // Rows written with an earlier start's origin are mended when the service starts; other addresses stay.
    const std::string old_pic = "/media/0123456789abcdef0123456789abcdef.png";
    // The loopback origins of earlier starts are to be cut off in the known picture keys,
    // whichever way the host is written. Three things must stay: a picture on another host, an
    // address whose port is not a number, and the same text under 外貌, which is prose and not a
    // picture key.
    const json old_meta{
        {"face", "http://127.0.0.1:39999" + old_pic},
        {"turnaround", "http://localhost:40000" + old_pic},
        {"gallery", {{{"url", "http://127.0.0.1:39999" + old_pic}}, {{"url", "https://a.cn" + old_pic}}}},
        {"reference_images", {"http://[::1]:39998" + old_pic, "http://127.0.0.1:x/media/a.png"}},
        {"外貌", "http://127.0.0.1:39999" + old_pic}};
    b.db.update("settings", {{"meta", old_meta.dump()}, {"cover_url", "http://127.0.0.1:39999" + old_pic}}, "id = ?",
                {setting_id});
    Router router;
    // Registering the routes is what mends the stored rows, so it has to come after the old meta
    // was written.
    setting_images::register_routes(router, b.svc);
    const auto mended = json::parse(row()["meta"].get<std::string>());
    EXPECT_EQ(mended["face"], old_pic);
    EXPECT_EQ(mended["turnaround"], old_pic);
    EXPECT_EQ(mended["gallery"], json::array({{{"url", old_pic}}, {{"url", "https://a.cn" + old_pic}}}));
    EXPECT_EQ(mended["reference_images"], json::array({old_pic, "http://127.0.0.1:x/media/a.png"}));
    EXPECT_EQ(mended["外貌"], "http://127.0.0.1:39999" + old_pic);
    EXPECT_EQ(row()["cover_url"], old_pic);

    // A setting saved back from the page with the addresses it was shown keeps the stored form.
    worldbuild::SettingInput input;
    // The page sends back the full address it was shown. Stored as it stands, it would tie the row
    // to this port again.
    input.meta = json{{"face", "http://127.0.0.1:41002" + name}, {"外貌", "黑发"}};
    worldbuild::update_setting(b.svc, user, setting_id, input);
    EXPECT_EQ(json::parse(row()["meta"].get<std::string>())["face"], name);
}

// Runs against a live service over HTTP. The clock is not moved by hand here, so waiting for jobs
// means asking repeatedly.
class StoryboardHttpTest : public testing::ServiceTest {
protected:
    std::string token_for(const std::string& name) {
        NewUser u;
        u.name = name;
        return svc().auth.issue_token(svc().auth.create_user(u));
    }
    testing::HttpResult send(const std::string& token, const std::string& method, const std::string& target,
                             const std::string& body = {}, const std::map<std::string, std::string>& extra = {}) {
        std::map<std::string, std::string> h{{"Authorization", "Bearer " + token},
                                             {"Content-Type", "application/json"}};
        // Assigned after the defaults, so an extra header replaces one of the same name. The
        // uploads rely on this to send multipart instead of JSON.
        for (const auto& [k, v] : extra) h[k] = v;
        return testing::http_request(port(), method, target, body, h);
    }
};

TEST_F(StoryboardHttpTest, OwnershipWrongTypesOversizeAndMedia) {
    svc().config.ai_pace = 0;
    const auto a = token_for("甲"), other = token_for("乙");
    auto book = send(a, "POST", "/api/mobile/notebook/books", R"({"name":"山门"})").json_body()["data"];
    // Accepts the new book either wrapped in a "book" object or as the data itself.
    const auto book_id = book.contains("book") ? book["book"]["id"] : book["id"];
    const auto ch =
        svc()
            .db
            .insert(
                "chapters",
                {{"book_id", book_id}, {"name", "第一章"}, {"content", kChapter}, {"created_at", 1}, {"updated_at", 1}})
            .last_insert_id;
    const auto c = std::to_string(ch);
    // A chapter of one's own without a storyboard is a normal answer with null data, unlike
    // another writer's chapter, which gives 404 below.
    ASSERT_EQ(send(a, "GET", "/api/mobile/manju/chapters/" + c + "/storyboard").json_body()["data"], nullptr);
    const auto made = send(a, "POST", "/api/mobile/manju/chapters/" + c + "/storyboard", R"({"span":1})");
    ASSERT_EQ(made.status, 200) << made.body;
    const auto id = std::to_string(made.json_body()["data"]["id"].get<std::int64_t>());
    // Asks up to 50 times with 100 ms between, about five seconds at most. If that runs out, the
    // status check below reports it.
    for (int i = 0;
         i < 50 && send(a, "GET", "/api/mobile/manju/storyboards/" + id).json_body()["data"]["status"] != "shots_ready";
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto board = send(a, "GET", "/api/mobile/manju/storyboards/" + id).json_body()["data"];
    ASSERT_EQ(board["status"], "shots_ready");
    const auto shot = std::to_string(board["shots"][0]["id"].get<std::int64_t>());
    const auto setting = send(a, "POST", "/api/mobile/worldbuild/books/" + book_id.dump() + "/settings",
                              R"({"type":"character","name":"林远"})")
                             .json_body()["data"]["setting"]["id"]
                             .dump();
    const std::string big(40000, 'x');
    // The rows run in order before any picture exists, and many 422 answers depend on that:
    // nothing to compose or film, no portrait for a sheet, no reference picture to delete. Moving
    // the portrait part above this table would change them. The 409 is for a retry of a storyboard
    // that has not failed.
    const struct {
        std::string token;
        const char* method;
        std::string target;
        std::string body;
        int status;
    } cases[] = {
        // Another writer's chapter, storyboard, shot and setting read as absent.
        {other, "GET", "/api/mobile/manju/chapters/" + c + "/storyboard", "", 404},
        {other, "POST", "/api/mobile/manju/chapters/" + c + "/storyboard", "{}", 404},
        {other, "GET", "/api/mobile/manju/storyboards/" + id, "", 404},
        {other, "POST", "/api/mobile/manju/storyboards/" + id + "/render-images", "", 404},
        {other, "POST", "/api/mobile/manju/storyboards/" + id + "/render-audio", "", 404},
        {other, "POST", "/api/mobile/manju/storyboards/" + id + "/compose", "", 404},
        {other, "POST", "/api/mobile/manju/storyboards/" + id + "/audit", "", 404},
        {other, "POST", "/api/mobile/manju/storyboards/" + id + "/rematch", "", 404},
        {other, "POST", "/api/mobile/manju/storyboards/" + id + "/setup-characters", R"({"names":["林远"]})", 404},
        {other, "POST", "/api/mobile/manju/shots/" + shot + "/render-video", "", 404},
        {other, "POST", "/api/mobile/worldbuild/settings/" + setting + "/generate-image", "{}", 404},
        {other, "POST", "/api/mobile/worldbuild/settings/" + setting + "/generate-turnaround", "{}", 404},
        {other, "POST", "/api/mobile/worldbuild/settings/" + setting + "/set-face", R"({"url":"x"})", 404},
        {other, "DELETE", "/api/mobile/worldbuild/settings/" + setting + "/reference-image?index=0", "", 404},
        // Wrong types and oversize input.
        {a, "POST", "/api/mobile/manju/chapters/" + c + "/storyboard", R"({"span":"3"})", 422},
        {a, "POST", "/api/mobile/manju/chapters/" + c + "/storyboard", R"({"span":2})", 422},
        {a, "POST", "/api/mobile/manju/chapters/" + c + "/storyboard", "[]", 422},
        {a, "POST", "/api/mobile/manju/storyboards/" + id + "/setup-characters", R"({"names":"林远"})", 422},
        {a, "POST", "/api/mobile/manju/storyboards/" + id + "/setup-characters", R"({"names":[1]})", 422},
        {a, "POST", "/api/mobile/manju/storyboards/" + id + "/setup-characters", R"({"names":[")" + big + R"("]})",
         422},
        {a, "POST", "/api/mobile/manju/storyboards/" + id + "/retry", "", 409},
        {a, "POST", "/api/mobile/manju/storyboards/" + id + "/compose", "", 422},
        {a, "POST", "/api/mobile/manju/shots/" + shot + "/render-video", "", 422},
        {a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/generate-image", R"({"style":"epic"})", 422},
        {a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/generate-image", R"({"count":"x"})", 422},
        {a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/generate-image",
         R"({"user_hint":")" + big + R"("})", 422},
        {a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/generate-image", R"({"advanced":{"outfit":3}})",
         422},
        {a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/generate-turnaround", "{}", 422},
        {a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/set-face", R"({"url":5})", 422},
        {a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/set-face",
         R"({"url":"/media/0123456789abcdef0123456789abcdef.png"})", 422},
        {a, "DELETE", "/api/mobile/worldbuild/settings/" + setting + "/reference-image?index=0", "", 422},
        {a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/reference-image", "{}", 422},
    };
    for (const auto& k : cases) {
        const auto r = send(k.token, k.method, k.target, k.body);
        EXPECT_EQ(r.status, k.status) << k.method << " " << k.target << " " << k.body.substr(0, 60) << " → " << r.body;
        // A refusal needs a message as well, since the page has nothing else to tell the writer.
        if (r.status >= 400) EXPECT_FALSE(r.message().empty()) << k.target;
    }

    // A portrait: stored, in the gallery, servable with ranges; set-face accepts it.
    const auto gen = send(a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/generate-image",
                          R"({"style":"ink","pose":"portrait_full","auto_extract":true})");
    ASSERT_EQ(gen.status, 200) << gen.body;
    const auto url = gen.json_body()["data"]["image_urls"][0].get<std::string>();
    const auto path = url.substr(url.find("/media/"));
    // Sent without a token, unlike the other requests: pictures are fetched by address alone.
    const auto whole = testing::http_request(port(), "GET", path);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers.at("x-content-type-options"), "nosniff");
    EXPECT_EQ(whole.headers.at("content-type"), "image/png");
    // Both ends of a byte range are included, so 0-7 is eight bytes.
    const auto part = testing::http_request(port(), "GET", path, "", {{"Range", "bytes=0-7"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, whole.body.substr(0, 8));
    // The range starts beyond the end of the picture, so there is nothing to send and the answer
    // is 416.
    EXPECT_EQ(testing::http_request(port(), "GET", path, "", {{"Range", "bytes=999999-"}}).status, 416);
    EXPECT_EQ(
        send(a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/set-face", json{{"url", url}}.dump()).status,
        200);
    // A picture from the history given out before the service moved to this port is still the setting's own.
    EXPECT_EQ(send(a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/set-face",
                   json{{"url", "http://127.0.0.1:1" + path}}.dump())
                  .status,
              200);
    EXPECT_EQ(json::parse(svc()
                              .db.query_one("SELECT meta FROM settings WHERE id = ?", {std::stoll(setting)})
                              ->at("meta")
                              .get<std::string>())["face"],
              path);
    // A blocked hint withholds the images.
    const auto blocked = send(a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/generate-image",
                              R"({"user_hint":"满身血腥","count":2})")
                             .json_body()["data"];
    // Both of the two requested pictures are counted as withheld, and none is handed out in part.
    EXPECT_EQ(blocked["audit_blocked"], 2);
    EXPECT_TRUE(blocked["image_urls"].empty());
    // A generation refused for the spent quota changes nothing, not even the extracted appearance.
    svc().db.update("settings", {{"summary", "银白长发，一身青衣"}}, "id = ?", {std::stoll(setting)});
    // Taken after the summary was changed, so a difference later can come only from the refused
    // request. The new summary gives auto_extract something to write if the order of steps were
    // wrong.
    const auto meta_before = svc().db.query_one("SELECT meta FROM settings WHERE id = ?", {std::stoll(setting)});
    svc().config.quota_images = 0;
    const auto refused = send(a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/generate-image",
                              R"({"auto_extract":true,"apply_as_face":true})");
    // Restored before the checks, so the rest of the test does not run with a spent quota.
    svc().config.quota_images = 100;
    EXPECT_EQ(refused.status, 402);
    EXPECT_EQ(refused.message(), sb::kImageQuotaSpent);
    EXPECT_EQ(svc().db.query_one("SELECT meta FROM settings WHERE id = ?", {std::stoll(setting)}), meta_before);
    // Reference uploads are sniffed: a text file named .png is refused, a PNG is kept.
    auto upload = [&](const std::string& bytes) {
        // The file name and declared type claim a PNG in every upload. Only the bytes differ, so
        // the verdict must come from them.
        const std::string boundary = "XyZ";
        const std::string body = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"a.png\"\r\n"
                                 "Content-Type: image/png\r\n\r\n" +
                                 bytes + "\r\n--" + boundary + "--\r\n";
        return send(a, "POST", "/api/mobile/worldbuild/settings/" + setting + "/reference-image", body,
                    {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
    };
    EXPECT_EQ(upload("not a picture").status, 422);
    const auto png = media::paint_watermark().png();
    // Three uploads reach the limit. The picture is the same each time, so equal files count
    // separately.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(upload(png).status, 200);
    const auto full = upload(png);
    EXPECT_EQ(full.status, 422);
    EXPECT_EQ(full.message(), "参考图最多 3 张");
    // The index counts from zero, so this takes the middle one of three and leaves two.
    const auto removed = send(a, "DELETE", "/api/mobile/worldbuild/settings/" + setting + "/reference-image?index=1");
    EXPECT_EQ(removed.json_body()["data"]["reference_images"].size(), 2u);
}

}  // namespace
}  // namespace inkden
