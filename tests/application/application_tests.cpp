#include "app/application.h"
#include "router/statistic.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

quint16 free_port()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The whole Application, made and released in-process: start-up, one request through the
// loop, ping/pong, and a shutdown that frees everything exactly once (watched by ASan).
TEST(application, lives_serves_and_shuts_down)
{
    QTemporaryDir dir;
    const quint16 port = free_port();
    const QString broker = QStringLiteral("amqp://guest:guest@127.0.0.1:%1").arg(free_port());
    QFile ini(dir.filePath("gorvex.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[GENERAL_SETTINGS]\n"
                             "LOG_FILE_PATH=\"%1\"\nLOG_LEVEL=DEBUG\nRAM_USER_DB_SERVICE=ENABLE\n"
                             "STATISTIC_PERIOD=0\nGATEWEBFACE=DISABLE\n"
                             "[QHTTP_SETTINGS]\nHOST=127.0.0.1\nPORT=%2\n"
                             "[AMQP_API_SETTINGS]\nR_LOGIN=\"%3\"\n"
                             "[RAM_USER_DB_SERVICE_SETTINGS]\nR_LOGIN=\"%3\"\n")
                  .arg(dir.filePath("gorvex.log"))
                  .arg(port)
                  .arg(broker)
                  .toUtf8());
    ini.close();

    QByteArray config = dir.filePath("gorvex.ini").toUtf8();
    char arg0[] = "gorvex";
    char arg1[] = "-c";
    char* argv[] = { arg0, arg1, config.data(), nullptr };
    int argc = 3;
    auto app = std::make_unique<Application>(argc, argv);
    ASSERT_EQ(app->http_port(), port);
    // A period of 0 s would make the statistics timer spin.
    EXPECT_EQ(app->statistic_interval_ms(), 1000);

    QString pong;
    QObject::connect(app.get(), &Application::pong, [&pong](QString text) { pong = text; });
    app->ping("x");
    EXPECT_EQ(pong, "Pong x");

    QByteArray answer;
    QTcpSocket client;
    QObject::connect(&client, &QTcpSocket::connected,
        [&client] { client.write("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        answer += client.readAll();
        if (answer.endsWith(R"({"What":"handler not found"})"))
            QCoreApplication::quit();
    });
    client.connectToHost(QHostAddress::LocalHost, port);
    QTimer::singleShot(5000, [] { QCoreApplication::quit(); });
    app->exec();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 404")) << answer.constData();
    EXPECT_EQ(app->statistics().value(QString()).count_request, 1);

    // A request still open at shutdown goes down with the server; the statistics tick runs
    // meanwhile.
    client.write("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
    client.flush();
    QTimer::singleShot(1200, [] { QCoreApplication::quit(); });
    app->exec();
    app.reset();

    QFile log(dir.filePath("gorvex.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Start process request /nothing"));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
