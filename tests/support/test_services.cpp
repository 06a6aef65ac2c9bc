#include "support/test_services.h"

#include <QProcess>
#include <QStringList>

static int env_port(const char* name)
{
    return qEnvironmentVariableIntValue(name);
}

int test_services::redis_port()
{
    return env_port("GORVEX_TEST_REDIS_PORT");
}
int test_services::amqp_port()
{
    return env_port("GORVEX_TEST_AMQP_PORT");
}

QString test_services::amqp_url()
{
    return QString("amqp://guest:guest@127.0.0.1:%1").arg(amqp_port());
}

int test_services::rabbitmqctl(const QStringList& args, QString* output)
{
    const QString prefix = qEnvironmentVariable("GORVEX_TEST_RABBITMQCTL");
    if (prefix.isEmpty())
        return -1;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("/bin/sh", QStringList { "-c", prefix + " \"$@\"", "rabbitmqctl" } + args);
    p.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
