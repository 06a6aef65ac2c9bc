#include "amqp/rabbit_client.h"
#include "amqp/rabbit_publisher.h"
#include "amqp_test_support.h"
#include "broker_probe.h"
#include "support/test_services.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A publisher on an exchange of the test's own, with a probe queue bound to key "k".
class PublisherOnBroker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GORVEX_NEED_BROKER();
        ASSERT_TRUE(probe.ok());
        ASSERT_TRUE(probe.declare_exchange(exchange));
        ASSERT_TRUE(probe.declare_queue(queue, exchange, "k"));
        publisher = std::make_unique<rabbit_publisher<rabbit_publisher_config>>(logs.log(),
            rabbit_publisher_config { test_services::amqp_url(), exchange, "/api" }, nullptr);
        QObject::connect(
            publisher.get(), &rabbit_publisher_impl::conn_estimated, [this] { ++connections; });
        ASSERT_TRUE(wait_until([this] { return connections == 1; }));
    }
    void TearDown() override
    {
        publisher.reset();
        if (probe.ok()) {
            probe.delete_queue(queue);
            probe.delete_exchange(exchange);
        }
    }

    log_capture logs;
    broker_probe probe;
    QString exchange = unique_name("pub");
    QString queue = unique_name("pub.q");
    std::unique_ptr<rabbit_publisher<rabbit_publisher_config>> publisher;
    int connections = 0;
};

TEST_F(PublisherOnBroker, SendsAtOnceWithItsContentType)
{
    struct row
    {
        const char* behaviour;
        QString mime; // empty: the call leaves it out
        QString expected;
    };
    const row rows[] = {
        { "default content type", {}, "text/plain" },
        { "given content type", "application/json", "application/json" },
    };
    for (const row& r : rows) {
        if (r.mime.isEmpty())
            publisher->publish_string("hello", "k");
        else
            publisher->publish_string("hello", "k", r.mime);
        const auto got = probe.wait_get(queue);
        ASSERT_TRUE(got) << r.behaviour;
        EXPECT_EQ(got->body, "hello") << r.behaviour;
        EXPECT_EQ(got->content_type, r.expected) << r.behaviour;
        EXPECT_EQ(logs.count("Publishing :hello To route : k, MIME type : " + r.expected), 1)
            << r.behaviour;
    }
}

TEST_F(PublisherOnBroker, EverythingPublishedInOnePassArrivesWholeAndInOrder)
{
    struct row
    {
        const char* behaviour;
        int count;
        int size;
    };
    const row rows[] = {
        { "many small messages", 200, 100 },
        // Far more than a socket takes at once, and bodies of several frames each.
        { "more than the socket buffer", 40, 300 * 1024 },
    };
    for (const row& r : rows) {
        for (int i = 0; i < r.count; ++i) {
            QByteArray body = QByteArray::number(i) + ':';
            body.append(QByteArray(r.size, char('a' + i % 26)));
            publisher->publish_string(body, "k");
        }
        for (int i = 0; i < r.count; ++i) {
            const auto got = probe.wait_get(queue);
            ASSERT_TRUE(got) << r.behaviour << ", message " << i;
            QByteArray want = QByteArray::number(i) + ':';
            want.append(QByteArray(r.size, char('a' + i % 26)));
            ASSERT_TRUE(got->body == want) << r.behaviour << ", message " << i;
        }
        EXPECT_EQ(connections, 1) << r.behaviour;
    }
}

TEST_F(PublisherOnBroker, UnsentBytesAreCappedAndWhatIsBeyondIsDropped)
{
    // All in one pass, before any of it can leave: the 65th message would pass the cap.
    const int size = (1 << 20) - 4096;
    const int count = 70;
    for (int i = 0; i < count; ++i)
        publisher->publish_string(QByteArray::number(i) + ':' + QByteArray(size, 'c'), "k");
    EXPECT_EQ(logs.count("publish dropped, "), count - 64);
    for (int i = 0; i < 64; ++i) {
        const auto got = probe.wait_get(queue);
        ASSERT_TRUE(got) << "message " << i;
        ASSERT_TRUE(got->body.startsWith(QByteArray::number(i) + ':')) << "message " << i;
    }
    publisher->publish_string("after", "k");
    const auto after = probe.wait_get(queue);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->body == "after") << "the dropped ones never left";
    EXPECT_EQ(connections, 1);
}

// Published before the connection is up, then over it while the first still waits: both go
// once the wait is over, in the order they were published.
TEST_F(PublisherOnBroker, MessagesLeaveAfterTheirWaitInTheOrderPublished)
{
    rabbit_publisher<rabbit_publisher_config> fresh(logs.log(),
        rabbit_publisher_config { test_services::amqp_url(), exchange, "/api" }, nullptr);
    // Over the connection as soon as it is up, while the first still waits.
    QObject::connect(&fresh, &rabbit_publisher_impl::conn_estimated,
        [&] { fresh.publish_string("second", "k"); });
    fresh.publish_string("first", "k");
    for (const char* want : { "first", "second" }) {
        const auto got = probe.wait_get(queue);
        ASSERT_TRUE(got) << want;
        EXPECT_EQ(got->body, want);
    }
    EXPECT_EQ(logs.count("Try to publish but not connected"), 0);
}

TEST_F(PublisherOnBroker, RefusesRoutingKeysLongerThanAmqpCarries)
{
    const QString longest(255, 'a');
    ASSERT_TRUE(probe.declare_queue(queue, exchange, longest));

    struct row
    {
        const char* behaviour;
        QByteArray key;
    };
    const row rows[] = {
        { "256 ASCII bytes", QByteArray(256, 'a') },
        { "100 Latin-1 bytes that go out as 300", QByteArray(100, '\xE9') },
        { "128 two-byte characters", QString(128, QChar(0xE9)).toUtf8() },
    };
    int refused = 0;
    for (const row& r : rows) {
        publisher->publish_string("too long", r.key);
        EXPECT_EQ(logs.count("Routing key longer than 255 bytes, message dropped"), ++refused)
            << r.behaviour;
    }

    publisher->publish_string("fits", longest.toUtf8());
    const auto got = probe.wait_get(queue);
    ASSERT_TRUE(got) << "the connection survives a refused key";
    EXPECT_EQ(got->body, "fits");
    EXPECT_EQ(connections, 1);
}

TEST_F(PublisherOnBroker, MissingExchangeIsLoggedAndConnectionMadeAgain)
{
    short_reconnect fast;
    auto missing = std::make_unique<rabbit_publisher<rabbit_publisher_config>>(logs.log(),
        rabbit_publisher_config { test_services::amqp_url(), unique_name("absent"), "/api" },
        nullptr);
    int up = 0;
    QObject::connect(missing.get(), &rabbit_publisher_impl::conn_estimated, [&] { ++up; });
    ASSERT_TRUE(wait_until([&] { return up == 1; }));
    missing->publish_string("lost", "k");
    EXPECT_TRUE(logs.wait_for("channel closed by broker: 404"));
    EXPECT_TRUE(wait_until([&] { return up == 2; })) << "set up again after the channel error";
}

struct ticking_timer
{
    ticking_timer()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(20);
    }
    QTimer timer;
    int ticks = 0;
};

TEST(PublisherWithoutBroker, WaitsThenDropsWhileTheLoopRuns)
{
    log_capture logs;
    rabbit_publisher<rabbit_publisher_config> publisher(
        logs.log(), rabbit_publisher_config { unreachable_url(), "x", "/api" }, nullptr);
    ticking_timer ticker;
    publisher.publish_string("body", "key");
    EXPECT_EQ(logs.count("Try to publish but not connected"), 0) << "not dropped before its wait";
    ASSERT_TRUE(wait_until([&] { return logs.count("Try to publish but not connected") == 1; }));
    EXPECT_GT(ticker.ticks, 0) << "timers fire during the wait";
    EXPECT_EQ(logs.count("Publishing :"), 0);
    EXPECT_TRUE(logs.text().contains("rabbit_man_publisher_impl inited to path <<amqp://guest:***@"
                                     "127.0.0.1:"));
    EXPECT_FALSE(logs.text().contains("guest:guest"));
}

// A stream of publishes while the broker is away, each from its own pass of the loop as
// requests bring them: none may run inside another, however long the stream.
TEST(PublisherWithoutBroker, PublishesInAStreamNeverNest)
{
    log_capture logs;
    rabbit_publisher<rabbit_publisher_config> publisher(
        logs.log(), rabbit_publisher_config { unreachable_url(), "x", "/api" }, nullptr);
    const int count = 300;
    int depth = 0;
    int deepest = 0;
    for (int i = 0; i < count; ++i)
        QTimer::singleShot(i, &publisher, [&, i] {
            deepest = std::max(deepest, ++depth);
            publisher.publish_string(QByteArray::number(i), "key");
            --depth;
        });
    ASSERT_TRUE(
        wait_until([&] { return logs.count("Try to publish but not connected") == count; }, 20000));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(logs.count("Publishing :"), 0);
}

// What waits for the broker is capped as the connection's unsent bytes are; what left the
// wait no longer counts.
TEST(PublisherWithoutBroker, WaitingBytesAreCapped)
{
    log_capture logs;
    rabbit_publisher<rabbit_publisher_config> publisher(
        logs.log(), rabbit_publisher_config { unreachable_url(), "x", "/api" }, nullptr);
    const QByteArray body((1 << 20) - 4096, 'w');
    const QString dropped = "Try to publish but not connected";
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 70; ++i)
            publisher.publish_string(body, "key");
        EXPECT_EQ(logs.count(dropped), 70 * (round - 1) + 6) << "round " << round;
        ASSERT_TRUE(wait_until([&] { return logs.count(dropped) == 70 * round; }));
    }
}

TEST(PublisherWithoutBroker, SilentBrokerDoesNotStallTheLoop)
{
    // Accepts TCP and never says a word: the login hangs for its whole time-out.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
    QObject::connect(&silent, &QTcpServer::newConnection,
        [&] { accepted.emplace_back(silent.nextPendingConnection()); });
    log_capture logs;
    ticking_timer ticker;
    rabbit_publisher<rabbit_publisher_config> publisher(logs.log(),
        rabbit_publisher_config {
            QString("amqp://guest:guest@127.0.0.1:%1").arg(silent.serverPort()), "x", "/api" },
        nullptr);
    ASSERT_TRUE(wait_until([&] { return !accepted.empty(); }));
    const int before = ticker.ticks;
    publisher.publish_string("body", "key");
    ASSERT_TRUE(wait_until([&] { return logs.count("Try to publish but not connected") == 1; }));
    EXPECT_GT(ticker.ticks, before) << "timers fire while the login hangs";
}

} // namespace
