#include "gateway_fixture.h"

#include <QJsonArray>

QMap<QString, QString> gateway_fixture::default_ini() const
{
    const QString closed_broker
        = QStringLiteral("amqp://guest:guest@127.0.0.1:%1").arg(gateway_process::free_port());
    const QString port = QString::number(target.port());
    return {
        { "GENERAL_SETTINGS/GATEWEBFACE", "ENABLE" },
        { "GENERAL_SETTINGS/FORWARD_TORNEL_APPSANDBOX", "ENABLE" },
        { "GENERAL_SETTINGS/RAM_USER_DB_SERVICE", "ENABLE" },
        { "GENERAL_SETTINGS/SIGN_KEY", sign_key },
        { "GENERAL_SETTINGS/AUTH_REDIRECT", "/login" },
        { "GENERAL_SETTINGS/REFRESH_REDIRECT", "/refresh?u=" },
        { "GENERAL_SETTINGS/APP_IP", "127.0.0.1" },
        { "GENERAL_SETTINGS/APP_PORT", port },
        { "GENERAL_SETTINGS/AUTH_IP", "127.0.0.1" },
        { "GENERAL_SETTINGS/AUTH_PORT", port },
        { "GENERAL_SETTINGS/SESSIONS_IP", "127.0.0.1" },
        { "GENERAL_SETTINGS/SESSIONS_PORT", port },
        { "AMQP_API_SETTINGS/R_LOGIN", closed_broker },
        { "RAM_USER_DB_SERVICE_SETTINGS/R_LOGIN", closed_broker },
    };
}

void gateway_fixture::start_gateway(const QMap<QString, QString>& ini)
{
    QMap<QString, QString> all = default_ini();
    for (auto it = ini.begin(); it != ini.end(); ++it)
        all[it.key()] = it.value();
    gateway = std::make_unique<gateway_process>(all);
    ASSERT_TRUE(gateway->start()) << gateway->output().constData();
}

QJsonObject gateway_fixture::payload(
    const QString& ver, const QString& email, const QJsonObject& claims)
{
    QJsonObject p { { "ver", ver }, { "email", email }, { "exp", tomorrow() },
        { "apiKeys", QJsonArray { "key-1" } } };
    p["claims"]
        = claims.isEmpty() ? QJsonObject { { "b", QJsonObject { { "user", "" } } } } : claims;
    return p;
}

void gateway_fixture::TearDown()
{
    if (!gateway)
        return;
    const QByteArray out = gateway->output();
    EXPECT_FALSE(out.contains("AddressSanitizer")) << out.constData();
    EXPECT_FALSE(out.contains("runtime error:")) << out.constData();
}
