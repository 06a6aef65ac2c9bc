#include "access/ram_helper.h"

#include "ownership_contract.h"
#include "qt_print.h"
#include "scripted_redis.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <memory>

using namespace ownership_contract;

namespace {

QJsonObject entry(const QString& key, const QList<int>& devices, const QList<int>& stations = {})
{
    QJsonArray d, s;
    for (int id : devices)
        d.append(id);
    for (int id : stations)
        s.append(id);
    return { { "api_key", key }, { "modem_ids", d }, { "station_ids", s } };
}

template <typename Pred>
bool poll_until(Pred done)
{
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

// The store's own AMQP link points at a port where nothing listens: it keeps retrying in the
// background, and the pushes are handed to the store's command factory directly.
class RamStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ram_helper::set_commit_delay_ms(20);
        rabbit_api_config c;
        c.url = QString("amqp://guest:guest@127.0.0.1:%1").arg(unused_port());
        c.queue = "ram_user_db_service_test";
        c.vhost = "/";
        c.bindings = { { "nelqa.auth", "cmd.in.test" } };
        c.queue_options = QUEUE_DURABLE;
        c.prefetch = 10;
        c.exchange = "nelqa.auth";
        store = std::make_unique<ram_helper>(c, log);
    }
    void TearDown() override
    {
        store.reset();
        ram_helper::set_commit_delay_ms(30000);
    }
    void push(const QJsonArray& data)
    {
        rabbit_message m;
        m.msg_type = "clients_devices";
        m.data = QJsonDocument(data);
        store->make_command("clients_devices")->execute(m);
    }

    logger log { "stdout", "ram_test", LOG_OFF };
    std::unique_ptr<ram_helper> store;
};

TEST_F(RamStore, AnswersTheOwnershipContractAfterACommit)
{
    QJsonArray data;
    for (const owner& o : ownership_contract::seed())
        data.append(entry(o.client, o.devices, o.stations));
    push(data);
    store->commit_staging();
    for (const contract_case& c : cases()) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(run(*store, c), c.expected);
    }
}

TEST_F(RamStore, PushesBecomeVisibleOnlyAfterTheQuietPeriod)
{
    EXPECT_EQ(render(store->devices_by_client({})), "{}") << "before the first commit";
    push({ entry("k", { 5, 7 }) });
    EXPECT_EQ(store->filter_client_devices({ "5" }, "k"), "5") << "staged, not committed";

    ASSERT_TRUE(
        poll_until([&] { return store->devices_by_client({ "k" }).value("k").contains(5); }));
    EXPECT_EQ(render(store->devices_by_client({ "k", "nobody" })), "{k:[5,7];total:[5,7]}")
        << "a client without an entry is skipped";
    EXPECT_EQ(render(store->stations_by_client({ "k" })), "{}") << "k has no station entry";
}

TEST_F(RamStore, OwnershipIsNeverTakenAway)
{
    push({ entry("k", { 5, 7 }) });
    store->commit_staging();
    push({ entry("k", {}), entry("j", { 9 }) });
    ASSERT_TRUE(poll_until([&] { return store->devices_by_client({ "j" }).contains("j"); }));
    EXPECT_EQ(render(store->devices_by_client({ "k" })), "{k:[5,7];total:[5,7]}");
    EXPECT_EQ(render(store->devices_by_client({})), "{total:[5,7,9]}");
}

TEST_F(RamStore, CommandFactoryKnowsOnlyClientsDevices)
{
    EXPECT_EQ(store->make_command("clients_devices")->name(), "clients_devices");
    for (const char* type : { "Clients_Devices", "", "read_params" }) {
        try {
            store->make_command(type);
            ADD_FAILURE() << "no exception for " << type;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string(type) + " does not exist");
        }
    }
}

TEST_F(RamStore, KeepsNoDownlinkMapOrHardwareTypes)
{
    push({ entry("k", { 5 }) });
    store->commit_staging();
    EXPECT_EQ(store->register_dl_index("123"), 123);
    EXPECT_EQ(store->dl_index_of("abc"), 0);
    EXPECT_EQ(store->dl_db_id_of(42), "42");
    EXPECT_TRUE(store->hw_type_devices_by_client({ "k" }).isEmpty());
}
