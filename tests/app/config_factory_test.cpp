#include "app/config_factory.h"

#include "temp_ini.h"

#include <QDir>
#include <QSysInfo>
#include <functional>
#include <gtest/gtest.h>

namespace {

const bool on_x86_64 = QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64");

global_conf read_general(const QByteArray& lines)
{
    temp_ini ini;
    ini.write("[GENERAL_SETTINGS]\n" + lines + "\n");
    return config_factory(ini.path()).read_global_conf();
}

TEST(ConfigFactory, NoFileGivesEveryDefault)
{
    QTemporaryDir dir;
    config_factory factory(dir.filePath("missing.ini"));
    EXPECT_TRUE(factory.readable()) << "a missing file is not an error";
    const global_conf c = factory.read_global_conf();

    EXPECT_TRUE(c.CHECK_TOKEN_VALID);
    EXPECT_TRUE(c.CHECK_TOKEN_EXP_TIME);
    EXPECT_TRUE(c.CHECK_TOKEN_API_KEY);
    EXPECT_TRUE(c.CHECK_TOKEN_CLAIMS);
    EXPECT_TRUE(c.FORWARD_TORNEL_APPSANDBOX);
    EXPECT_EQ(c.GATEWEBFACE, !on_x86_64);
    EXPECT_EQ(c.AUTH_REDIRECT, on_x86_64 ? "https://auth.gorvex.local/" : "/");
    EXPECT_EQ(c.ADMIN_API_KEY.size(), 66);
    EXPECT_EQ(
        c.ADMIN_API_KEY, "rmqeo4vbt2kwyl9zhx7cdj3pas6nufg8e1ik5wot0ybqz2lm4rv7hdc9xn3sf6tpa1");
    EXPECT_EQ(c.R_REMOTE_ROUTE_KEY, "cmd.in.appsandbox");
    EXPECT_EQ(c.R_SERSOFT_ROUTE_KEY, "cmd.in.serversoft");
    EXPECT_EQ(c.R_SERSOFT_USPD_ROUTE_KEY, "cmd.in.uspd");
    EXPECT_EQ(c.R_QOBI_SENDER_ROUTE_KEY, "uspd_sender_rooting_key");
    EXPECT_EQ(c.R_IEC104_ROUTE_KEY, "cmd.in.iec104");
    EXPECT_EQ(c.R_SPODES_TO_TORNEL_ROUTE_KEY, "spodes_to_tornel_routing_key");
    EXPECT_EQ(c.SIGN_KEY, "tusnib_**#&");
    EXPECT_EQ(c.SESSIONS_PORT, 444);
    EXPECT_EQ(c.SESSIONS_IP, "127.0.0.1");
    EXPECT_EQ(c.AUTH_PORT, 11000);
    EXPECT_EQ(c.AUTH_IP, "127.0.0.1");
    EXPECT_EQ(c.APP_PORT, 8001);
    EXPECT_EQ(c.APP_IP, "127.0.0.1");
    EXPECT_EQ(c.REFRESH_REDIRECT, "123");
    EXPECT_EQ(c.INDEX_REDIRECT, QStringList { "123" });
    EXPECT_EQ(c.HTML_APPEND, QStringList { "123" });
    EXPECT_FALSE(c.STATIC_COMPRESS);
    EXPECT_FALSE(c.ACCESS_HEADER);
    EXPECT_EQ(c.APP_INST_COUNT, 1);
    EXPECT_EQ(c.SERSOFT_INST_COUNT, 1);
    EXPECT_EQ(c.STATISTIC_HISTORY_LENGTH, 10);
    EXPECT_EQ(c.STATISTIC_BAN_TIME, 600000);
    EXPECT_EQ(c.STATISTIC_BAN_LOAD, 50);
    EXPECT_EQ(c.STATISTIC_PERIOD, 60000);
    EXPECT_EQ(c.PATH_DRIVER_TORNEL_UI, "driver_tornel_ui/");
    EXPECT_EQ(c.PATH_GRELM_CONF, "/usr/bin/GRELMA/grelm.ini");
    EXPECT_EQ(c.PATH_UPDATE, "update/");
    EXPECT_EQ(c.PATH_UI, "ui/");
    EXPECT_EQ(c.start_time, factory.start_time());
    EXPECT_EQ(c.start_time.timeSpec(), Qt::UTC);

    EXPECT_FALSE(factory.ram_user_db_service_enabled());
    EXPECT_EQ(factory.read_qhttp_settings().PORT, 8001u);
    EXPECT_EQ(factory.read_qhttp_settings().HOST, "0.0.0.0");
    const redis_settings redis = factory.read_redis_settings();
    EXPECT_EQ(redis.HOST, "127.0.0.1");
    EXPECT_EQ(redis.AUTH, "");
    EXPECT_EQ(redis.NAME, "");
    EXPECT_EQ(redis.PORT, 6379u);
}

TEST(ConfigFactory, GeneralSettingsConversions)
{
    using check = std::function<void(const global_conf&)>;
    const struct
    {
        const char* behaviour;
        QByteArray lines;
        check expect;
    } cases[] = {
        { "exact DISABLE turns a check off", "CHECK_TOKEN_VALID=DISABLE",
            [](const global_conf& c) { EXPECT_FALSE(c.CHECK_TOKEN_VALID); } },
        { "lower-case disable leaves the check on", "CHECK_TOKEN_VALID=disable",
            [](const global_conf& c) { EXPECT_TRUE(c.CHECK_TOKEN_VALID); } },
        { "capitalised Disable leaves the check on", "CHECK_TOKEN_CLAIMS=Disable",
            [](const global_conf& c) { EXPECT_TRUE(c.CHECK_TOKEN_CLAIMS); } },
        { "each check reads its own key",
            "CHECK_TOKEN_EXP_TIME=DISABLE\nCHECK_TOKEN_API_KEY=DISABLE\n"
            "FORWARD_TORNEL_APPSANDBOX=DISABLE",
            [](const global_conf& c) {
                EXPECT_TRUE(c.CHECK_TOKEN_VALID);
                EXPECT_FALSE(c.CHECK_TOKEN_EXP_TIME);
                EXPECT_FALSE(c.CHECK_TOKEN_API_KEY);
                EXPECT_TRUE(c.CHECK_TOKEN_CLAIMS);
                EXPECT_FALSE(c.FORWARD_TORNEL_APPSANDBOX);
            } },
        { "lower-case enable leaves compression off",
            "STATIC_COMPRESS=enable\nACCESS_HEADER=ENABLE",
            [](const global_conf& c) {
                EXPECT_FALSE(c.STATIC_COMPRESS);
                EXPECT_TRUE(c.ACCESS_HEADER);
            } },
        { "GATEWEBFACE DISABLE gives the external redirect on any machine", "GATEWEBFACE=DISABLE",
            [](const global_conf& c) {
                EXPECT_FALSE(c.GATEWEBFACE);
                EXPECT_EQ(c.AUTH_REDIRECT, "https://auth.gorvex.local/");
            } },
        { "any other GATEWEBFACE text turns it on and redirects to /", "GATEWEBFACE=disable",
            [](const global_conf& c) {
                EXPECT_TRUE(c.GATEWEBFACE);
                EXPECT_EQ(c.AUTH_REDIRECT, "/");
            } },
        { "an explicit AUTH_REDIRECT wins", "GATEWEBFACE=ENABLE\nAUTH_REDIRECT=/login",
            [](const global_conf& c) { EXPECT_EQ(c.AUTH_REDIRECT, "/login"); } },
        { "periods are seconds kept as milliseconds", "STATISTIC_PERIOD=5\nSTATISTIC_BAN_TIME=x",
            [](const global_conf& c) {
                EXPECT_EQ(c.STATISTIC_PERIOD, 5000);
                EXPECT_EQ(c.STATISTIC_BAN_TIME, 0);
            } },
        { "huge seconds are clamped, not overflowed", "STATISTIC_BAN_TIME=3000000",
            [](const global_conf& c) { EXPECT_EQ(c.STATISTIC_BAN_TIME, 2147483647); } },
        { "an instance count past the int range is no number: 0", "APP_INST_COUNT=3000000000",
            [](const global_conf& c) { EXPECT_EQ(c.APP_INST_COUNT, 0); } },
        { "integers that are not numbers give 0", "APP_PORT=http\nAPP_INST_COUNT=two",
            [](const global_conf& c) {
                EXPECT_EQ(c.APP_PORT, 0);
                EXPECT_EQ(c.APP_INST_COUNT, 0);
            } },
        { "directories get a final slash; the grelm file does not",
            "PATH_UI=/srv/ui\nPATH_UPDATE=/srv/up/\nPATH_DRIVER_TORNEL_UI=\nPATH_GRELM_CONF=/etc/g",
            [](const global_conf& c) {
                EXPECT_EQ(c.PATH_UI, "/srv/ui/");
                EXPECT_EQ(c.PATH_UPDATE, "/srv/up/");
                EXPECT_EQ(c.PATH_DRIVER_TORNEL_UI, "/");
                EXPECT_EQ(c.PATH_GRELM_CONF, "/etc/g");
            } },
        { "a quoted list keeps its empty middle entry", "INDEX_REDIRECT=\"/a;;/b\"",
            [](const global_conf& c) {
                EXPECT_EQ(c.INDEX_REDIRECT, (QStringList { "/a", "", "/b" }));
            } },
        { "an unquoted ';' ends the value", "HTML_APPEND=x;y",
            [](const global_conf& c) { EXPECT_EQ(c.HTML_APPEND, QStringList { "x" }); } },
        { "an unquoted ',' makes a list that reads as empty text", "SIGN_KEY=a,b",
            [](const global_conf& c) { EXPECT_EQ(c.SIGN_KEY, ""); } },
        { "a quoted ',' stays in the text", "SIGN_KEY=\"a,b;c\"",
            [](const global_conf& c) { EXPECT_EQ(c.SIGN_KEY, "a,b;c"); } },
        { "keys are case-sensitive", "check_token_valid=DISABLE",
            [](const global_conf& c) { EXPECT_TRUE(c.CHECK_TOKEN_VALID); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        c.expect(read_general(c.lines));
    }
}

TEST(ConfigFactory, RabbitGroups)
{
    temp_ini ini;
    ini.write("[AMQP_API_SETTINGS]\n"
              "R_LOGIN=amqp://u:p@127.0.0.1:5673\n"
              "R_BINDINGS=\"x:k1,bad,y:k2:z\"\n"
              "R_PREFETCH=25\n"
              "[RAM_USER_DB_SERVICE_SETTINGS]\n"
              "R_BINDINGS=x:k1,y:k2\n");
    config_factory factory(ini.path());

    const rabbit_api_config api = factory.read_rabbit_api_config();
    EXPECT_EQ(api.url, "amqp://u:p@127.0.0.1:5673");
    EXPECT_EQ(api.exchange, "nelqa.api");
    EXPECT_EQ(api.vhost, "/api");
    EXPECT_EQ(api.queue, "cmd.in.tolvik");
    EXPECT_EQ(api.prefetch, 25);
    EXPECT_EQ(api.queue_options, int(QUEUE_AUTO_DELETE));
    EXPECT_TRUE(api.declare_arguments.isEmpty());
    ASSERT_EQ(api.bindings.size(), 2);
    EXPECT_EQ(api.bindings[0], qMakePair(QString("x"), QString("k1")));
    EXPECT_EQ(api.bindings[1], qMakePair(QString("y"), QString("k2")));
    EXPECT_EQ(api.skipped_bindings, QStringList { "bad" });

    const rabbit_api_config ram = factory.read_ram_rabbit_api_config();
    EXPECT_EQ(ram.url, "amqp://guest:guest@127.0.0.1:5672");
    EXPECT_EQ(ram.exchange, "nelqa.auth");
    EXPECT_EQ(ram.vhost, "/");
    EXPECT_EQ(ram.queue, "ram_user_db_service_tolvik");
    EXPECT_EQ(ram.prefetch, 10);
    EXPECT_EQ(ram.queue_options, int(QUEUE_DURABLE));
    EXPECT_TRUE(ram.bindings.isEmpty()) << "unquoted bindings are a list, read as empty text";
}

TEST(ConfigFactory, RabbitDefaultBindings)
{
    QTemporaryDir dir;
    config_factory factory(dir.filePath("none.ini"));
    const auto api = factory.read_rabbit_api_config().bindings;
    const auto ram = factory.read_ram_rabbit_api_config().bindings;
    ASSERT_EQ(api.size(), 1);
    EXPECT_EQ(api[0], qMakePair(QString("nelqa.api"), QString("cmd.in.tolvik")));
    ASSERT_EQ(ram.size(), 1);
    EXPECT_EQ(ram[0], qMakePair(QString("nelqa.auth"), QString("cmd.in.tolvik")));
}

TEST(ConfigFactory, ListenerRedisAndStoreChoice)
{
    const struct
    {
        const char* behaviour;
        QByteArray text;
        quint32 port;
        bool ram_store;
    } cases[] = {
        { "explicit values",
            "[QHTTP_SETTINGS]\nPORT=9000\n[GENERAL_SETTINGS]\nRAM_USER_DB_SERVICE=ENABLE", 9000u,
            true },
        { "a port that is not a number is 0; lower-case enable keeps redis",
            "[QHTTP_SETTINGS]\nPORT=eighty\n[GENERAL_SETTINGS]\nRAM_USER_DB_SERVICE=enable", 0u,
            false },
        { "an empty switch keeps redis", "[GENERAL_SETTINGS]\nRAM_USER_DB_SERVICE=", 8001u, false },
    };
    for (const auto& c : cases) {
        temp_ini ini;
        ini.write(c.text + "\n");
        config_factory factory(ini.path());
        EXPECT_EQ(factory.read_qhttp_settings().PORT, c.port) << c.behaviour;
        EXPECT_EQ(factory.ram_user_db_service_enabled(), c.ram_store) << c.behaviour;
    }

    temp_ini ini;
    ini.write("[REDIS_SETTINGS]\nHOST=10.1.1.1\nAUTH=secret\nNAME=gw\nPORT=6400\n"
              "[QHTTP_SETTINGS]\nHOST=127.0.0.2\n");
    config_factory factory(ini.path());
    const redis_settings redis = factory.read_redis_settings();
    EXPECT_EQ(redis.HOST, "10.1.1.1");
    EXPECT_EQ(redis.AUTH, "secret");
    EXPECT_EQ(redis.NAME, "gw");
    EXPECT_EQ(redis.PORT, 6400u);
    EXPECT_EQ(factory.read_qhttp_settings().HOST, "127.0.0.2");
}

TEST(ConfigFactory, UnreadableFileReportsAndFallsBackToDefaults)
{
    // A directory at the ini path exists but cannot be read as a file, even by root.
    QTemporaryDir dir;
    const QString path = dir.filePath("gorvex.ini");
    ASSERT_TRUE(QDir().mkdir(path));
    config_factory factory(path);
    EXPECT_FALSE(factory.readable());
    EXPECT_EQ(factory.read_global_conf().STATISTIC_PERIOD, 60000);
    EXPECT_EQ(factory.read_global_conf().SIGN_KEY, "tusnib_**#&");

    temp_ini ini;
    ini.write("[GENERAL_SETTINGS]\n");
    EXPECT_TRUE(config_factory(ini.path()).readable());
}

} // namespace
