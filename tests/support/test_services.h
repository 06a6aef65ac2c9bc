#pragma once

#include <QString>

// The private Redis and RabbitMQ that scripts/test-services.sh starts for a test run, found
// through the environment. Tests that need one skip when it is not there.
struct test_services
{
    static int redis_port(); // GORVEX_TEST_REDIS_PORT, 0 when unset
    static int amqp_port(); // GORVEX_TEST_AMQP_PORT, 0 when unset
    static QString amqp_url(); // amqp://guest:guest@127.0.0.1:<port>
    // Runs rabbitmqctl against the private broker (GORVEX_TEST_RABBITMQCTL holds the command
    // prefix); returns its exit code.
    static int rabbitmqctl(const QStringList& args, QString* output = nullptr);
};

#define GORVEX_NEED_REDIS()                                                                        \
    do {                                                                                           \
        if (test_services::redis_port() == 0)                                                      \
            GTEST_SKIP() << "no private redis (GORVEX_TEST_REDIS_PORT)";                           \
    } while (0)

#define GORVEX_NEED_BROKER()                                                                       \
    do {                                                                                           \
        if (test_services::amqp_port() == 0)                                                       \
            GTEST_SKIP() << "no private broker (GORVEX_TEST_AMQP_PORT)";                           \
    } while (0)
