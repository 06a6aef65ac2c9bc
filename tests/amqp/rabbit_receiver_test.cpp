#include "amqp/rabbit_client.h"
#include "amqp/rabbit_queue.h"
#include "amqp/rabbit_receiver.h"
#include "amqp_test_support.h"
#include "broker_probe.h"
#include "support/test_services.h"

#include <QJsonDocument>
#include <QMetaObject>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <vector>

namespace {

struct received
{
    QJsonObject object;
    QByteArray raw;
    QString routing_key;
    uint64_t tag = 0;
    const char* signal = "";
};

// A receiver on the test's own exchange and queue, with every signal recorded.
class ReceiverOnBroker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GORVEX_NEED_BROKER();
        ASSERT_TRUE(probe.ok());
        ASSERT_TRUE(probe.declare_exchange(exchange));
    }
    void TearDown() override
    {
        receiver.reset();
        if (probe.ok()) {
            probe.delete_queue(queue);
            probe.delete_exchange(exchange);
        }
    }
    rabbit_receiver_config config(
        QList<QPair<QString, QString>> bindings, int options = rabbit_queue::auto_delete)
    {
        return rabbit_receiver_config { test_services::amqp_url(), queue, "/api", bindings, options,
            10, {} };
    }
    void start(const rabbit_receiver_config& c, bool raw = false, bool routekey = false)
    {
        receiver = std::make_unique<rabbit_receiver>(logs.log(), c, nullptr, raw, routekey);
        auto* r = receiver.get();
        QObject::connect(r, &rabbit_receiver::conn_estimated, [this] { ++connections; });
        QObject::connect(r, &rabbit_receiver::data_received, [this](QJsonObject o, uint64_t t) {
            got.push_back({ o, {}, {}, t, "data_received" });
        });
        QObject::connect(r, &rabbit_receiver::raw_data_received, [this](QByteArray b, uint64_t t) {
            got.push_back({ {}, b, {}, t, "raw_data_received" });
        });
        QObject::connect(r, &rabbit_receiver::raw_routekey_data_received,
            [this](QByteArray b, QString k, uint64_t t) {
                got.push_back({ {}, b, k, t, "raw_routekey_data_received" });
            });
    }
    bool consuming(int times = 1) { return logs.wait_for(" Rabbit_man_ul: Queue bound", times); }
    bool wait_received(size_t n)
    {
        return wait_until([&] { return got.size() >= n; });
    }

    log_capture logs;
    broker_probe probe;
    QString exchange = unique_name("recv");
    QString queue = unique_name("recv.q");
    std::unique_ptr<rabbit_receiver> receiver;
    int connections = 0;
    std::vector<received> got;
};

TEST_F(ReceiverOnBroker, BindsEveryBindingThenConsumes)
{
    start(config({ { exchange, "k1" }, { exchange, "k2" }, { exchange, "k3" } }));
    ASSERT_TRUE(consuming());
    for (const char* key : { "k1", "k2", "k3" })
        probe.publish(exchange, key, QByteArray("{\"key\":\"") + key + "\"}");
    ASSERT_TRUE(wait_received(3));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[size_t(i)].object.value("key").toString(), QString("k%1").arg(i + 1));
        receiver->ack_message(got[size_t(i)].tag, false);
    }
    const QString log = logs.text();
    EXPECT_EQ(log.count(" Rabbit_man_ul: Queue bound"), 1);
    EXPECT_LT(log.indexOf(" Rabbit_man_ul: connected"), log.indexOf(" rabbit_receiver: Connected"));
    EXPECT_LT(log.indexOf(" rabbit_receiver: Connected"), log.indexOf("Rabbit consume"));
    EXPECT_TRUE(log.contains("rabbit_man_receiver_impl inited to path <<amqp://guest:***@127.0.0.1:"
        + QString::number(test_services::amqp_port()) + ", queue " + queue + ", host /api"));
    EXPECT_EQ(connections, 1);
}

TEST_F(ReceiverOnBroker, BodyReachesOwnerAsObject)
{
    struct row
    {
        const char* behaviour;
        QByteArray body;
        QJsonObject expected;
    };
    const std::vector<row> rows = {
        { "object passes", R"({"a":1})", QJsonObject { { "a", 1 } } },
        { "array gives an empty object", "[1,2]", {} },
        { "text that is not JSON gives an empty object", "not json", {} },
        { "empty body gives an empty object", "", {} },
    };
    start(config({ { exchange, "k" } }));
    ASSERT_TRUE(consuming());
    for (const row& r : rows)
        probe.publish(exchange, "k", r.body);
    ASSERT_TRUE(wait_received(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_STREQ(got[i].signal, "data_received") << rows[i].behaviour;
        EXPECT_EQ(got[i].object, rows[i].expected) << rows[i].behaviour;
        EXPECT_EQ(receiver->current_message().delivery_tag, got.back().tag);
        receiver->ack_message(got[i].tag, false);
    }
}

TEST_F(ReceiverOnBroker, FlagsChooseTheSignal)
{
    struct row
    {
        const char* behaviour;
        bool raw;
        bool routekey;
        const char* signal;
    };
    const row rows[] = {
        { "both off: parsed object", false, false, "data_received" },
        { "raw on: bytes", true, false, "raw_data_received" },
        { "route key on: bytes and key", false, true, "raw_routekey_data_received" },
        { "route key wins over raw", true, true, "raw_routekey_data_received" },
    };
    for (const row& r : rows) {
        got.clear();
        queue = unique_name("recv.q"); // the last row's auto-delete queue may still be going
        start(config({ { exchange, "rk" } }), r.raw, r.routekey);
        const int bound_before = logs.count(" Rabbit_man_ul: Queue bound");
        ASSERT_TRUE(logs.wait_for(" Rabbit_man_ul: Queue bound", bound_before + 1)) << r.behaviour;
        probe.publish(exchange, "rk", R"({"x":1})");
        ASSERT_TRUE(wait_received(1)) << r.behaviour;
        ASSERT_EQ(got.size(), 1u) << r.behaviour;
        EXPECT_STREQ(got[0].signal, r.signal) << r.behaviour;
        if (QByteArray(r.signal) != "data_received") {
            EXPECT_EQ(got[0].raw, R"({"x":1})") << r.behaviour;
        }
        if (r.routekey) {
            EXPECT_EQ(got[0].routing_key, "rk") << r.behaviour;
        }
        receiver->ack_message(got[0].tag, false);
        receiver.reset();
    }
}

// A body of many frames arrives whole, in an array reserved from the size its content header
// gives: grown frame by frame it would double past that size, and the receiver keeps it.
TEST_F(ReceiverOnBroker, BodyOfManyFramesArrivesWholeInAnArrayOfItsSize)
{
    QByteArray body(8 * 131072 + 1000, Qt::Uninitialized);
    for (int i = 0; i < body.size(); ++i)
        body[i] = char('a' + i % 23);
    start(config({ { exchange, "k" } }), true);
    ASSERT_TRUE(consuming());
    probe.publish(exchange, "k", body);
    ASSERT_TRUE(wait_received(1));
    EXPECT_TRUE(got[0].raw == body);
    EXPECT_EQ(receiver->current_message().payload.capacity(), body.size());
    receiver->ack_message(got[0].tag, false);
}

// Deliveries share the texts of the one before them where they are the same: each must still
// carry its own routing key, whatever the one before was.
TEST_F(ReceiverOnBroker, EachDeliveryCarriesItsOwnRoutingKey)
{
    const QString keys[] = { "k1", "k2", "k2", "k12", "k21", QString::fromUtf8("\xc3\xa4k"),
        QString::fromUtf8("\xc3\xa4k"), "k1" };
    QList<QPair<QString, QString>> bindings;
    for (const QString& key : keys)
        bindings.append({ exchange, key });
    start(config(bindings), false, true);
    ASSERT_TRUE(consuming());
    for (const QString& key : keys)
        probe.publish(exchange, key, key.toUtf8());
    ASSERT_TRUE(wait_received(std::size(keys)));
    for (size_t i = 0; i < std::size(keys); ++i) {
        EXPECT_EQ(got[i].routing_key, keys[i]) << "delivery " << i;
        EXPECT_EQ(got[i].raw, keys[i].toUtf8()) << "delivery " << i;
        receiver->ack_message(got[i].tag, false);
    }
}

TEST_F(ReceiverOnBroker, ReconnectionRepeatsSetupAndDeliversOnce)
{
    short_reconnect fast;
    start(config({ { exchange, "a" }, { exchange, "b" } }));
    ASSERT_TRUE(consuming());
    ASSERT_GE(close_connections("gorvex rabbit_receiver " + queue), 1);
    EXPECT_TRUE(logs.wait_for(" Rabbit_man_ul: Disconnected"));
    ASSERT_TRUE(consuming(2));
    EXPECT_EQ(connections, 2);
    probe.publish(exchange, "a", R"({"n":1})");
    probe.publish(exchange, "b", R"({"n":2})");
    ASSERT_TRUE(wait_received(2));
    // A third message proves nothing else was queued before it.
    probe.publish(exchange, "a", R"({"n":3})");
    ASSERT_TRUE(wait_received(3));
    ASSERT_EQ(got.size(), 3u) << "each delivery is handed over once";
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].object.value("n").toInt(), int(i) + 1);
        receiver->ack_message(got[i].tag, false);
    }
}

TEST_F(ReceiverOnBroker, TagFromBeforeReconnectionIsNeverSentOnTheNewChannel)
{
    short_reconnect fast;
    // Not auto-delete: the unacknowledged message must survive the consumer's loss.
    start(config({ { exchange, "k" } }, 0));
    ASSERT_TRUE(consuming());
    probe.publish(exchange, "k", R"({"m":"A"})");
    ASSERT_TRUE(wait_received(1));
    const uint64_t old_tag = got[0].tag;

    ASSERT_GE(close_connections("gorvex rabbit_receiver " + queue), 1);
    ASSERT_TRUE(consuming(2));
    ASSERT_TRUE(wait_received(2)) << "the unacknowledged message comes again";
    EXPECT_EQ(got[1].object.value("m").toString(), "A");
    EXPECT_NE(got[1].tag, old_tag);

    // On the new channel the bare number of the old tag names the redelivered message;
    // sending it would ack that one, and the ack below would then close the channel.
    receiver->ack_message(old_tag, false);
    EXPECT_EQ(logs.count("from an earlier channel dropped"), 1);
    receiver->ack_message(got[1].tag, false);
    probe.publish(exchange, "k", R"({"m":"B"})");
    ASSERT_TRUE(wait_received(3));
    EXPECT_EQ(got[2].object.value("m").toString(), "B");
    receiver->ack_message(got[2].tag, false);
    probe.publish(exchange, "k", R"({"m":"C"})");
    ASSERT_TRUE(wait_received(4));
    EXPECT_EQ(got[3].object.value("m").toString(), "C") << "nothing was redelivered";
    EXPECT_EQ(logs.count("channel closed by broker"), 0);
    EXPECT_EQ(connections, 2);
}

TEST_F(ReceiverOnBroker, RefusedBindIsLoggedAndSetUpAgainOnceTheExchangeExists)
{
    short_reconnect fast;
    const QString late_exchange = unique_name("late");
    start(config({ { late_exchange, "k" } }));
    ASSERT_TRUE(logs.wait_for("channel closed by broker: 404"));
    EXPECT_EQ(logs.count(" Rabbit_man_ul: Queue bound"), 0);
    ASSERT_TRUE(probe.declare_exchange(late_exchange));
    ASSERT_TRUE(consuming());
    probe.publish(late_exchange, "k", R"({"late":true})");
    ASSERT_TRUE(wait_received(1));
    EXPECT_TRUE(got[0].object.value("late").toBool());
    receiver->ack_message(got[0].tag, false);
    receiver.reset();
    probe.delete_exchange(late_exchange);
}

TEST(ReceiverWithoutBroker, OperationsBeforeTheFirstConnectionOnlyLog)
{
    log_capture logs;
    rabbit_receiver receiver(logs.log(),
        rabbit_receiver_config { unreachable_url(), "q", "/api", { { "x", "k" } }, 8, 10, {} },
        nullptr, false, false);
    struct row
    {
        const char* behaviour;
        std::function<void()> call;
        QString line;
    };
    const row rows[] = {
        { "start", [&] { receiver.start(); }, "void rabbit_receiver::start() zerro queue" },
        { "stop", [&] { receiver.stop(); }, "void rabbit_receiver::stop() zerro queue" },
        { "ack", [&] { receiver.ack_message(1, false); },
            "void rabbit_receiver::ack_message(uint64_t, bool) zerro queue" },
        { "reject", [&] { receiver.reject_message(1); },
            "void rabbit_receiver::reject_message(uint64_t) zerro queue" },
        { "message signal with nothing taken",
            [&] { QMetaObject::invokeMethod(&receiver, "messageReceived"); },
            "void rabbit_receiver::messageReceived()zerro or empty queue" },
    };
    for (const row& r : rows) {
        r.call();
        EXPECT_EQ(logs.count(r.line), 1) << r.behaviour;
    }
}

} // namespace
