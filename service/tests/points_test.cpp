// Points are money to a writer: a refused charge changes nothing, concurrent charges never overspend, and a
// reward keyed by what earned it is paid once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/http_types.hpp"
#include "offline_services.hpp"
#include "profile/points.hpp"

namespace inkden::testing {
namespace {

// Exercises the points functions with a writer created anew for each test, since GoogleTest builds
// a separate fixture object per test. Charges, rewards and balance reads all go through the same
// s.svc, so a test acts first and then reads the balance or the ledger back to see what was
// stored. A charge or a paid reward returns the new balance, while a charge that cannot be covered
// throws HttpError.
class Points : public ::testing::Test {
protected:
    void SetUp() override {
        points::migrate(s.svc);
        points::migrate(s.svc);  // every area may call it
        writer = s.writer("林远");
    }
    OfflineServices s;
    User writer;
};

TEST_F(Points, NewAccountsStartWithTheStartingBalance) {
    EXPECT_EQ(points::balance(s.svc, writer.id), points::kStartingBalance);
    EXPECT_EQ(points::balance(s.svc, s.writer("苏晚").id), points::kStartingBalance);
}

TEST_F(Points, AChargeBeyondTheBalanceIsRefusedWithoutChangingIt) {
    EXPECT_EQ(points::charge(s.svc, writer.id, 95, "score", "topic:1"), 5);
    try {
        points::charge(s.svc, writer.id, 6, "score", "topic:2");
        FAIL() << "charge beyond the balance succeeded";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 402);
        EXPECT_EQ(std::string(e.what()), "积分不足：需要 6 积分，当前仅有 5 积分");
    }
    EXPECT_EQ(points::balance(s.svc, writer.id), 5);
    const auto entries = points::ledger(s.svc, writer.id);
    // Neither the starting 100 points nor the refused charge has an entry, so the paid charge
    // stands alone, with the balance after it: 100 - 95 = 5.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["delta"], -95);
    EXPECT_EQ(entries[0]["balance"], 5);
    EXPECT_EQ(entries[0]["ref"], "topic:1");
}

// Of the 40 attempts, 33 take 99 points and leave 1, too little for another charge, so the other 7
// are refused however the threads interleave.
TEST_F(Points, ConcurrentChargesNeverSpendTheSamePointsTwice) {
    // 100 points, 8 threads × 5 charges of 3: exactly 33 succeed.
    std::atomic<int> paid{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                try {
                    points::charge(s.svc, writer.id, 3, "guidance");
                    ++paid;
                } catch (const HttpError&) {
                    ++refused;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(paid.load(), 33);
    EXPECT_EQ(refused.load(), 7);
    EXPECT_EQ(points::balance(s.svc, writer.id), 1);
}

TEST_F(Points, AKeyedRewardIsPaidOncePerWriter) {
    const auto other = s.writer("苏晚");
    EXPECT_EQ(points::award(s.svc, writer.id, 50, "feedback", "feedback:7"), 150);
    // A repeated key comes back as nullopt, not as an exception, and leaves 150 in place, which is
    // why the unkeyed award below returns 160.
    EXPECT_EQ(points::award(s.svc, writer.id, 50, "feedback", "feedback:7"), std::nullopt);
    EXPECT_EQ(points::award(s.svc, other.id, 50, "feedback", "feedback:7"), 150);  // the key is per writer
    EXPECT_EQ(points::award(s.svc, writer.id, 10, "invite"), 160);                 // unkeyed: always paid
    EXPECT_EQ(points::award(s.svc, writer.id, 10, "invite"), 170);
    EXPECT_EQ(points::balance(s.svc, writer.id), 170);
}

TEST_F(Points, NonPositiveAmountsAreAProgrammingError) {
    EXPECT_THROW(points::charge(s.svc, writer.id, 0, "x"), std::invalid_argument);
    EXPECT_THROW(points::award(s.svc, writer.id, -5, "x"), std::invalid_argument);
    EXPECT_EQ(points::balance(s.svc, writer.id), points::kStartingBalance);
}

}  // namespace
}  // namespace inkden::testing
