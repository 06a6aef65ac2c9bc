#pragma once

#include "app/logger.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// Runs the event loop until pred holds or timeout_ms passed; returns pred's last value.
bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000);

// A name no other test (or test run) uses: "t.<stem>.<pid>.<n>".
QString unique_name(const QString& stem);

// amqp://guest:guest@127.0.0.1:<port> of a loopback port where nothing listens.
QString unreachable_url();

// Shortens the links' reconnect interval for one test.
struct short_reconnect
{
    explicit short_reconnect(int ms = 200);
    ~short_reconnect();
};

// A DEBUG logger writing to a temp file, and reading it back.
class log_capture
{
public:
    log_capture();
    logger& log() { return *log_; }
    QString text() const;
    int count(const QString& needle) const;
    bool wait_for(const QString& needle, int times = 1, int timeout_ms = 15000) const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<logger> log_;
};

// Closes, through rabbitmqctl, every broker connection whose name holds name_part (the links
// name theirs "gorvex rabbit_receiver <queue>" and "gorvex rabbit_publisher <exchange>").
// Returns how many were closed.
int close_connections(const QString& name_part);

// The tests/fake_backend program, started with the given arguments; waits for "READY".
class fake_backend_process
{
public:
    explicit fake_backend_process(const QStringList& args);
    ~fake_backend_process();
    bool ready() const { return ready_; }
    QByteArray output();
    // Lines of output that start with prefix ("SENT ", "GOT ", "ANSWER ").
    QList<QByteArray> lines(const QByteArray& prefix);
    bool wait_for_lines(const QByteArray& prefix, int count, int timeout_ms = 15000);
    // Waits for the program to end by itself and returns its exit code (-1 when it did not).
    int wait_exit(int timeout_ms = 15000);

private:
    QProcess process_;
    QByteArray out_;
    bool ready_ = false;
};
