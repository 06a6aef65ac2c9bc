#include "amqp/delivery_tag.h"
#include "amqp/rabbit_url.h"

#include <gtest/gtest.h>

namespace {

struct parse_case
{
    const char* behaviour;
    const char* url;
    const char* vhost;
    bool ok;
    rabbit_endpoint expected;
};

class RabbitUrlParse : public ::testing::TestWithParam<parse_case>
{ };

TEST_P(RabbitUrlParse, ReadsEndpoint)
{
    const parse_case& c = GetParam();
    rabbit_endpoint got;
    ASSERT_EQ(parse_rabbit_url(c.url, c.vhost, &got), c.ok) << c.behaviour;
    if (!c.ok)
        return;
    EXPECT_EQ(got.host, c.expected.host) << c.behaviour;
    EXPECT_EQ(got.port, c.expected.port) << c.behaviour;
    EXPECT_EQ(got.user, c.expected.user) << c.behaviour;
    EXPECT_EQ(got.password, c.expected.password) << c.behaviour;
    EXPECT_EQ(got.vhost, c.expected.vhost) << c.behaviour;
    EXPECT_EQ(got.ssl, c.expected.ssl) << c.behaviour;
}

INSTANTIATE_TEST_SUITE_P(Rows, RabbitUrlParse,
    ::testing::Values(
        parse_case { "configured vhost replaces the URL's", "amqp://guest:guest@127.0.0.1:5672/x",
            "/api", true, { "127.0.0.1", 5672, "guest", "guest", "/api", false } },
        parse_case { "URL vhost kept when none configured", "amqp://u:p@h:1234/vh", "", true,
            { "h", 1234, "u", "p", "vh", false } },
        parse_case { "defaults: port 5672, vhost /", "amqp://u:p@h", "", true,
            { "h", 5672, "u", "p", "/", false } },
        parse_case { "percent-encoded password and vhost", "amqp://u:p%40x@h:1/%2f", "", true,
            { "h", 1, "u", "p@x", "/", false } },
        parse_case { "amqps selects TLS on 5671", "amqps://u:p@h", "/", true,
            { "h", 5671, "u", "p", "/", true } },
        parse_case { "other scheme refused", "http://h:80", "/", false, {} },
        parse_case { "empty URL refused", "", "/", false, {} }));

struct mask_case
{
    const char* behaviour;
    const char* url;
    const char* masked;
};

class RabbitUrlMask : public ::testing::TestWithParam<mask_case>
{ };

TEST_P(RabbitUrlMask, HidesPassword)
{
    EXPECT_EQ(mask_url_password(GetParam().url), QString(GetParam().masked))
        << GetParam().behaviour;
}

INSTANTIATE_TEST_SUITE_P(Rows, RabbitUrlMask,
    ::testing::Values(mask_case { "password masked", "amqp://guest:guest@127.0.0.1:5672",
                          "amqp://guest:***@127.0.0.1:5672" },
        mask_case { "vhost kept", "amqp://u:secret@h:1/vh", "amqp://u:***@h:1/vh" },
        mask_case { "user without password unchanged", "amqp://user@host:5672/vh",
            "amqp://user@host:5672/vh" },
        mask_case { "no user part: port colon untouched", "amqp://host:5672", "amqp://host:5672" },
        mask_case {
            "password holding @ fully hidden", "amqp://u:p@ss@h:1/v", "amqp://u:***@h:1/v" },
        mask_case { "password holding / fully hidden", "amqp://u:p/w@h", "amqp://u:***@h" }));

TEST(DeliveryTag, GenerationTravelsWithTheTag)
{
    struct row
    {
        const char* behaviour;
        uint16_t generation;
        uint64_t channel_tag;
    };
    const row rows[] = {
        { "first delivery of first channel", 1, 1 },
        { "large channel tag kept", 7, (uint64_t(1) << 40) + 5 },
        { "last generation", 0xFFFF, 3 },
    };
    for (const row& r : rows) {
        const uint64_t tag = delivery_tag::encode(r.generation, r.channel_tag);
        EXPECT_EQ(delivery_tag::generation(tag), r.generation) << r.behaviour;
        EXPECT_EQ(delivery_tag::channel_tag(tag), r.channel_tag) << r.behaviour;
    }
    // A bare channel tag reads as generation 0, which no channel ever has.
    EXPECT_EQ(delivery_tag::generation(1), 0);
    EXPECT_EQ(delivery_tag::next_generation(0), 1);
    EXPECT_EQ(delivery_tag::next_generation(0xFFFF), 1);
}

} // namespace
