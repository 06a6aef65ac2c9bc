#include "collector_road_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <memory>
#include <vector>

// The gateway's links when the broker is away, silent, or drops them: HTTP keeps being served,
// commands end at their time-out, and the links come back by themselves.

namespace {

using amqp_outage_test = collector_road_test;

// The broker's memory alarm, for as long as the object lives. It holds for the whole node:
// other tests on the same broker meanwhile find their publishers blocked too.
class memory_alarm
{
public:
    memory_alarm()
    {
        set_ = test_services::rabbitmqctl({ "set_vm_memory_high_watermark", "0.0000001" }) == 0;
    }
    ~memory_alarm() { clear(); }
    bool set() const { return set_; }
    void clear()
    {
        if (set_)
            test_services::rabbitmqctl({ "set_vm_memory_high_watermark", "0.4" });
        set_ = false;
    }

private:
    bool set_ = false;
};

// The slowest of a few requests that need no broker, in milliseconds.
qint64 slowest_unrelated_request(quint16 port)
{
    qint64 slowest = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        const raw_response answer = raw_http::request(port, "GET", "/nothing");
        slowest = std::max(slowest, answer.status == 404 ? clock.elapsed() : qint64(1) << 40);
    }
    return slowest;
}

TEST_F(amqp_outage_test, commands_while_the_broker_is_away_end_at_the_time_out)
{
    // Accepts TCP connections (the kernel does, the test never reads) and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    struct row
    {
        const char* behaviour;
        QString url;
    };
    const row rows[] = {
        { "nothing listens on the broker port", unreachable_url() },
        { "the broker port accepts TCP but never answers",
            QString("amqp://guest:guest@127.0.0.1:%1").arg(silent.serverPort()) },
    };
    for (const row& r : rows) {
        start_collector({ { "AMQP_API_SETTINGS/R_LOGIN", r.url } },
            { { "GORVEX_TEST_COMMAND_TIMEOUT_MS", "2000" },
                { "GORVEX_TEST_RECONNECT_MS", "300" } });

        // Several commands at once: each waits for the broker, alongside the others.
        const QByteArray targets[] = { "/iec104/api/version", "/spodes_to_tornel/version",
            "/qobi_sender/api/uspd_meters" };
        std::vector<std::unique_ptr<raw_http>> waiting;
        for (const QByteArray& target : targets) {
            waiting.push_back(std::make_unique<raw_http>(gateway->port()));
            waiting.back()->send(request_bytes("GET", target));
        }
        const raw_response other = raw_http::request(gateway->port(), "GET", "/nothing");
        EXPECT_EQ(other.status, 404) << r.behaviour;
        EXPECT_EQ(other.body, R"({"What":"handler not found"})") << r.behaviour;

        for (auto& client : waiting) {
            raw_response answer;
            ASSERT_TRUE(client->read(answer, 20000)) << r.behaviour;
            EXPECT_EQ(answer.status, 500) << r.behaviour;
            EXPECT_EQ(answer.body, "rabbit command execution timeout") << r.behaviour;
        }
        const QByteArray log = gateway->output();
        EXPECT_EQ(log.count("Try to publish but not connected"), 3) << r.behaviour;
        // The other request was served while the commands were still open.
        EXPECT_LT(log.indexOf("Start process request /nothing"), log.indexOf("Timeout :"))
            << r.behaviour;
        EXPECT_TRUE(gateway->running()) << r.behaviour;
        EXPECT_EQ(raw_http::request(gateway->port(), "GET", "/nothing").status, 404) << r.behaviour;
        gateway_fixture::TearDown();
        gateway->stop();
    }
}

TEST_F(amqp_outage_test, links_come_back_after_the_broker_drops_them)
{
    const QJsonObject script {
        { "version", QJsonArray { QJsonObject { { "data", QJsonObject { { "v", 1 } } } } } },
        { "get_tasks",
            QJsonArray { QJsonObject {
                { "data", QJsonObject { { "slow", true } } }, { "delay_ms", 1000 } } } },
    };
    const auto services = start_backend("a", { iec104_key, spodes_key }, script);
    ASSERT_TRUE(services->ready());
    start_collector({},
        { { "GORVEX_TEST_COMMAND_TIMEOUT_MS", "5000" }, { "GORVEX_TEST_RECONNECT_MS", "300" } });
    ASSERT_TRUE(wait_links_up()) << gateway->output().constData();
    ASSERT_EQ(call("GET", "/iec104/api/version").body, R"({"v":1})");

    // A command in flight when the connections go: its reply may find the new queue, or be
    // lost with the old one, so it is answered either way, exactly once.
    raw_http in_flight(gateway->port());
    in_flight.send(request_bytes("GET", "/spodes_to_tornel/tasks"));
    ASSERT_TRUE(services->wait_for_lines("GOT ", 2));

    const int bound_before = log_count(" Rabbit_man_ul: Queue bound");
    // Only this gateway's two connections: their names hold this test's queue and exchange.
    EXPECT_EQ(close_connections(unique), 2);
    ASSERT_TRUE(wait_links_up(1, bound_before)) << gateway->output().constData();

    raw_response slow;
    ASSERT_TRUE(in_flight.read(slow, 20000));
    if (slow.status == 200)
        EXPECT_EQ(slow.body, R"({"slow":true})");
    else
        EXPECT_EQ(slow.body, "rabbit command execution timeout");

    for (int i = 0; i < 3; ++i) {
        const raw_response again = call("GET", "/iec104/api/version");
        EXPECT_EQ(again.status, 200) << i;
        EXPECT_EQ(again.body, R"({"v":1})") << i;
    }
    EXPECT_TRUE(gateway->running());
}

TEST_F(amqp_outage_test, a_broker_that_stops_reading_never_stops_the_gateway)
{
    const QJsonObject script {
        { "version", QJsonArray { QJsonObject { { "data", QJsonObject { { "v", 1 } } } } } },
        { "set_tasks",
            QJsonArray { QJsonObject { { "data", QJsonObject { { "accepted", true } } } } } },
    };
    const auto services = start_backend("a", { iec104_key, spodes_key }, script);
    ASSERT_TRUE(services->ready());
    // Not DEBUG: that would log every command body.
    start_collector({ { "GENERAL_SETTINGS/LOG_LEVEL", "INFORM" } },
        { { "GORVEX_TEST_COMMAND_TIMEOUT_MS", "60000" }, { "GORVEX_TEST_RECONNECT_MS", "300" } });
    ASSERT_TRUE(wait_until(
        [&] { return call("GET", "/iec104/api/version", {}, 2000).status == 200; }, 20000))
        << gateway->output().constData();
    const qint64 usual = slowest_unrelated_request(gateway->port());

    memory_alarm alarm;
    ASSERT_TRUE(alarm.set());
    // More than the kernel's buffers on both ends of the publisher's connection hold. The
    // broker blocks a connection when it publishes during the alarm, and says so.
    const QByteArray body = R"({"tasks":[")" + QByteArray(2 << 20, 't') + R"("]})";
    std::vector<std::unique_ptr<raw_http>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::make_unique<raw_http>(gateway->port()));
        waiting.back()->send(request_bytes("POST", "/spodes_to_tornel/tasks", body));
    }
    EXPECT_TRUE(wait_until([&] { return log_count("broker blocks publishing: ") > 0; }, 5000))
        << gateway->output().constData();
    const qint64 blocked = slowest_unrelated_request(gateway->port());
    EXPECT_LT(blocked, std::max<qint64>(1000, 10 * usual)) << "without the alarm: " << usual;

    // Within the write time-out nothing was lost: the commands leave when the alarm clears.
    alarm.clear();
    for (auto& client : waiting) {
        raw_response answer;
        // The back-end prints every command it gets: its output is read meanwhile.
        ASSERT_TRUE(wait_until(
            [&] {
                services->output();
                return client->read(answer, 50);
            },
            30000))
            << gateway->output().constData();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, R"({"accepted":true})");
    }
    EXPECT_EQ(call("GET", "/iec104/api/version").body, R"({"v":1})");
    EXPECT_TRUE(wait_until([&] { return log_count("broker takes publishing again") > 0; }));
    EXPECT_EQ(log_count("write time-out"), 0);
}

TEST_F(amqp_outage_test, a_consumer_the_broker_cancels_is_set_up_again)
{
    const QJsonObject script {
        { "version", QJsonArray { QJsonObject { { "data", QJsonObject { { "v", 1 } } } } } },
    };
    const auto services = start_backend("a", { iec104_key }, script);
    ASSERT_TRUE(services->ready());
    start_collector({},
        { { "GORVEX_TEST_COMMAND_TIMEOUT_MS", "5000" }, { "GORVEX_TEST_RECONNECT_MS", "300" } });
    ASSERT_TRUE(wait_links_up()) << gateway->output().constData();
    ASSERT_EQ(call("GET", "/iec104/api/version").body, R"({"v":1})");

    // As an operator or a policy would; twice, the second time within the reconnect interval.
    for (int round = 1; round <= 2; ++round) {
        const int bound_before = log_count(" Rabbit_man_ul: Queue bound");
        probe->delete_queue(gateway_queue);
        EXPECT_TRUE(wait_until([&] {
            return log_count(" Rabbit_man_ul: Queue bound") > bound_before;
        })) << round;
        const raw_response again = call("GET", "/iec104/api/version", {}, 4000);
        EXPECT_EQ(again.status, 200) << round;
        EXPECT_EQ(again.body, R"({"v":1})") << round;
    }
    EXPECT_EQ(log_count("the broker cancelled the consumer of queue " + gateway_queue.toUtf8()), 2);
    // The connection stayed.
    EXPECT_EQ(log_count(" Rabbit_man_ul: Disconnected"), 0);
}

} // namespace
