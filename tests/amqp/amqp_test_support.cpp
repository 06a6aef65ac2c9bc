#include "amqp_test_support.h"

#include "amqp/rabbit_client.h"
#include "support/test_services.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTimer>
#include <atomic>

bool wait_until(const std::function<bool()>& pred, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeout_ms)
            return pred();
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QString unique_name(const QString& stem)
{
    static std::atomic<int> counter { 0 };
    return QString("t.%1.%2.%3").arg(stem).arg(QCoreApplication::applicationPid()).arg(++counter);
}

QString unreachable_url()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return QString("amqp://guest:guest@127.0.0.1:%1").arg(port);
}

short_reconnect::short_reconnect(int ms)
{
    rabbit_client::set_reconnect_interval_ms(ms);
}

short_reconnect::~short_reconnect()
{
    rabbit_client::set_reconnect_interval_ms(30000);
}

log_capture::log_capture()
    : log_(std::make_unique<logger>(dir_.filePath("test.log"), "", LOG_DEBUG))
{ }

QString log_capture::text() const
{
    QFile f(dir_.filePath("test.log"));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

int log_capture::count(const QString& needle) const
{
    return text().count(needle);
}

bool log_capture::wait_for(const QString& needle, int times, int timeout_ms) const
{
    return wait_until([&] { return count(needle) >= times; }, timeout_ms);
}

int close_connections(const QString& name_part)
{
    QString listing;
    test_services::rabbitmqctl(
        { "list_connections", "--no-table-headers", "pid", "client_properties" }, &listing);
    int closed = 0;
    for (const QString& line : listing.split('\n')) {
        if (!line.startsWith('<') || !line.contains(name_part))
            continue;
        const QString pid = line.section('\t', 0, 0);
        if (test_services::rabbitmqctl({ "close_connection", pid, "test closes it" }) == 0)
            ++closed;
    }
    return closed;
}

fake_backend_process::fake_backend_process(const QStringList& args)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(GORVEX_FAKE_BACKEND, args);
    ready_ = process_.waitForStarted(5000) && wait_for_lines("READY", 1, 15000);
}

fake_backend_process::~fake_backend_process()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }
}

QByteArray fake_backend_process::output()
{
    out_ += process_.readAllStandardOutput();
    return out_;
}

QList<QByteArray> fake_backend_process::lines(const QByteArray& prefix)
{
    QList<QByteArray> found;
    for (const QByteArray& line : output().split('\n'))
        if (line.startsWith(prefix))
            found << line.mid(prefix.size()).trimmed();
    return found;
}

bool fake_backend_process::wait_for_lines(const QByteArray& prefix, int count, int timeout_ms)
{
    return wait_until([&] { return lines(prefix).size() >= count; }, timeout_ms);
}

int fake_backend_process::wait_exit(int timeout_ms)
{
    wait_until([&] { return process_.state() == QProcess::NotRunning; }, timeout_ms);
    output();
    if (process_.state() != QProcess::NotRunning)
        return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}
