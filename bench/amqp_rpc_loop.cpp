// amqp_rpc_loop: the reference of bench/amqp_roundtrip.sh. It sends the gateway's commands
// straight over librabbitmq, one connection, its own reply queue, keeping a fixed number of
// commands in flight, and prints the completed round trips per second:
//
//   amqp_rpc_loop --url amqp://guest:guest@127.0.0.1:PORT --vhost /api --exchange nelqa.api
//                 --key cmd.in.iec104 [--type version] [--in-flight 64] [--seconds 5]
//
// Each command is {"cmd_id", "data": {}, "msg_type", "sender": <reply queue>} as the gateway
// writes it; each reply is parsed and matched by id and acknowledged, as the gateway does.
// Output: "rate <round trips per second>" on stdout; exit 1 on a broker failure.

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct options
{
    QByteArray url;
    QByteArray vhost = "/";
    QByteArray exchange;
    QByteArray key;
    QByteArray type = "version";
    int in_flight = 64;
    int seconds = 5;
};

amqp_bytes_t view(const QByteArray& bytes)
{
    return amqp_bytes_t { size_t(bytes.size()), const_cast<char*>(bytes.constData()) };
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "amqp_rpc_loop: %s\n", what);
    std::exit(1);
}

void check(amqp_connection_state_t conn, const char* what)
{
    if (amqp_get_rpc_reply(conn).reply_type != AMQP_RESPONSE_NORMAL)
        fail(what);
}

bool parse_args(int argc, char** argv, options* o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray name = argv[i];
        const QByteArray value = argv[i + 1];
        if (name == "--url")
            o->url = value;
        else if (name == "--vhost")
            o->vhost = value;
        else if (name == "--exchange")
            o->exchange = value;
        else if (name == "--key")
            o->key = value;
        else if (name == "--type")
            o->type = value;
        else if (name == "--in-flight")
            o->in_flight = value.toInt();
        else if (name == "--seconds")
            o->seconds = value.toInt();
        else
            return false;
    }
    return argc % 2 == 1 && !o->url.isEmpty() && !o->exchange.isEmpty() && !o->key.isEmpty()
        && o->in_flight > 0 && o->seconds > 0;
}

} // namespace

int main(int argc, char** argv)
{
    options o;
    if (!parse_args(argc, argv, &o)) {
        std::fprintf(stderr, "usage: see the comment at the top of amqp_rpc_loop.cpp\n");
        return 64;
    }

    amqp_connection_info info;
    QByteArray url = o.url;
    if (amqp_parse_url(url.data(), &info) != AMQP_STATUS_OK)
        fail("bad url");
    amqp_connection_state_t conn = amqp_new_connection();
    amqp_socket_t* socket = amqp_tcp_socket_new(conn);
    timeval open_timeout { 5, 0 };
    if (amqp_socket_open_noblock(socket, info.host, info.port, &open_timeout) != AMQP_STATUS_OK)
        fail("cannot connect");
    if (amqp_login(conn, o.vhost.constData(), 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, info.user,
            info.password)
            .reply_type
        != AMQP_RESPONSE_NORMAL)
        fail("login failed");
    amqp_channel_open(conn, 1);
    check(conn, "channel.open");

    // A server-named, exclusive reply queue, bound under its own name.
    amqp_queue_declare_ok_t* declared
        = amqp_queue_declare(conn, 1, amqp_empty_bytes, 0, 0, 1, 1, amqp_empty_table);
    check(conn, "queue.declare");
    const QByteArray reply_queue(
        static_cast<const char*>(declared->queue.bytes), int(declared->queue.len));
    amqp_queue_bind(
        conn, 1, view(reply_queue), view(o.exchange), view(reply_queue), amqp_empty_table);
    check(conn, "queue.bind");
    amqp_basic_qos(conn, 1, 0, uint16_t(o.in_flight), 0);
    check(conn, "basic.qos");
    amqp_basic_consume(conn, 1, view(reply_queue), amqp_empty_bytes, 0, 0, 1, amqp_empty_table);
    check(conn, "basic.consume");

    amqp_basic_properties_t props {};
    props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG;
    props.content_type = amqp_cstring_bytes("text/plain");
    QSet<QUuid> pending;
    auto send = [&] {
        const QUuid id = QUuid::createUuid();
        QJsonObject command;
        command.insert("cmd_id", id.toString());
        command.insert("data", QJsonObject());
        command.insert("msg_type", QString::fromUtf8(o.type));
        command.insert("sender", QString::fromUtf8(reply_queue));
        const QByteArray body = QJsonDocument(command).toJson(QJsonDocument::Compact);
        if (amqp_basic_publish(conn, 1, view(o.exchange), view(o.key), 0, 0, &props, view(body))
            != AMQP_STATUS_OK)
            fail("publish failed");
        pending.insert(id);
    };

    for (int i = 0; i < o.in_flight; ++i)
        send();
    QElapsedTimer clock;
    clock.start();
    const qint64 end_ms = qint64(o.seconds) * 1000;
    qint64 done = 0;
    while (clock.elapsed() < end_ms) {
        amqp_maybe_release_buffers(conn);
        amqp_envelope_t envelope;
        timeval wait { 1, 0 };
        const amqp_rpc_reply_t r = amqp_consume_message(conn, &envelope, &wait, 0);
        if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION
            && r.library_error == AMQP_STATUS_TIMEOUT)
            continue;
        if (r.reply_type != AMQP_RESPONSE_NORMAL)
            fail("consume failed");
        const QByteArray body(
            static_cast<const char*>(envelope.message.body.bytes), int(envelope.message.body.len));
        const uint64_t tag = envelope.delivery_tag;
        amqp_destroy_envelope(&envelope);
        const QJsonObject reply = QJsonDocument::fromJson(body).object();
        const bool matched = reply.value("msg_type").toString() == QLatin1String("response")
            && pending.remove(QUuid(reply.value("cmd_id").toString()));
        if (amqp_basic_ack(conn, 1, tag, 0) != AMQP_STATUS_OK)
            fail("ack failed");
        if (!matched)
            continue; // a second reply to a command already done
        ++done;
        send();
    }
    const double seconds = double(clock.elapsed()) / 1000.0;
    std::printf("rate %.0f\n", double(done) / seconds);
    amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn);
    return 0;
}
