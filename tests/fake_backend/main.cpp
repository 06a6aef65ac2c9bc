// fake_backend: a back-end service on the broker that answers commands with scripted replies,
// for tests of the gateway's AMQP links. It speaks to the broker with plain blocking
// librabbitmq calls, so it shares no code path with the links it tests.
//
//   fake_backend --url amqp://guest:guest@127.0.0.1:PORT --vhost /api --exchange nelqa.api
//                --queue Q --bind ROUTING_KEY [--bind ...] [--script FILE.json]
//                [--record FILE.jsonl]
//                [--push ROUTING_KEY --push-body FILE.json [--push-type clients_devices]
//                 [--push-timeout-ms 10000]]
//
// Start: declares the exchange (direct, not durable) unless it exists already, declares its
// queue (auto-delete, so it goes with the program), binds it with every --bind key, consumes
// without acknowledgement and prints "READY" on stdout.
//
// Serving: every message that arrives is appended as one raw line to the record file and
// printed as "GOT <body>". A message whose "msg_type" is "response" is never answered; any
// other is answered as the script says. The script is a JSON object:
//   { "<msg_type>": [reply, ...], "*": [reply, ...] }
// "*" serves the types the script does not name; an empty list, or a type that is neither
// named nor covered by "*", gets no reply. Each reply in the list is one message:
//   { "data": <any JSON, default {}>, "delay_ms": <n, default 0>,
//     "cmd_id_form": "as_sent" (default) | "braced" | "upper" | "unbraced",
//     "body": "<raw text sent instead of the JSON reply; {{cmd_id}} stands for the id as sent>" }
// The JSON reply is {"cmd_id": <id in the chosen form>, "data": ..., "msg_type": "response"},
// published to the exchange with the command's "sender" as routing key, content type
// "text/plain", and printed as "SENT <body>".
//
// Pushing (--push): after READY, sends the command {"cmd_id", "data": <content of the
// --push-body file>, "msg_type": <--push-type, default "clients_devices">, "sender": <first
// --bind key>} to ROUTING_KEY, waits for the "response" carrying its id, prints
// "ANSWER <body>" and exits 0; exits 1 when none comes within --push-timeout-ms.
//
// SIGTERM or SIGINT ends the program (exit 0); a broker failure ends it with exit 2.

#include "json/json_document.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <algorithm>
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

struct options
{
    QString url;
    QString vhost = "/";
    QString exchange;
    QString queue;
    QStringList binds;
    QString script_path;
    QString record_path;
    QString push_key;
    QString push_body_path;
    QString push_type = "clients_devices";
    int push_timeout_ms = 10000;
};

struct scheduled_reply
{
    qint64 due_ms;
    QByteArray routing_key;
    QByteArray body;
};

amqp_bytes_t view(const QByteArray& bytes)
{
    return amqp_bytes_t { size_t(bytes.size()), const_cast<char*>(bytes.constData()) };
}

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "fake_backend: %s\n", what.toLocal8Bit().constData());
    std::exit(2);
}

bool parse_args(int argc, char** argv, options* o)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (i + 1 >= argc)
            return false;
        const QString value = QString::fromLocal8Bit(argv[++i]);
        if (arg == "--url")
            o->url = value;
        else if (arg == "--vhost")
            o->vhost = value;
        else if (arg == "--exchange")
            o->exchange = value;
        else if (arg == "--queue")
            o->queue = value;
        else if (arg == "--bind")
            o->binds << value;
        else if (arg == "--script")
            o->script_path = value;
        else if (arg == "--record")
            o->record_path = value;
        else if (arg == "--push")
            o->push_key = value;
        else if (arg == "--push-body")
            o->push_body_path = value;
        else if (arg == "--push-type")
            o->push_type = value;
        else if (arg == "--push-timeout-ms")
            o->push_timeout_ms = value.toInt();
        else
            return false;
    }
    return !o->url.isEmpty() && !o->exchange.isEmpty() && !o->queue.isEmpty();
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail("cannot read " + path);
    return f.readAll();
}

void check_rpc(amqp_connection_state_t conn, const char* what)
{
    const amqp_rpc_reply_t r = amqp_get_rpc_reply(conn);
    if (r.reply_type != AMQP_RESPONSE_NORMAL)
        fail(QString("%1 failed (reply type %2)").arg(what).arg(r.reply_type));
}

amqp_connection_state_t connect_broker(const options& o)
{
    QByteArray url = o.url.toUtf8();
    amqp_connection_info info;
    if (amqp_parse_url(url.data(), &info) != AMQP_STATUS_OK)
        fail("bad url");
    amqp_connection_state_t conn = amqp_new_connection();
    amqp_socket_t* socket = amqp_tcp_socket_new(conn);
    timeval open_timeout { 5, 0 };
    if (amqp_socket_open_noblock(socket, info.host, info.port, &open_timeout) != AMQP_STATUS_OK)
        fail("cannot open socket");
    const QByteArray vhost = o.vhost.toUtf8();
    const amqp_rpc_reply_t login = amqp_login(
        conn, vhost.constData(), 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, info.user, info.password);
    if (login.reply_type != AMQP_RESPONSE_NORMAL)
        fail("login failed");
    amqp_channel_open(conn, 1);
    check_rpc(conn, "channel.open");
    return conn;
}

// The gateway's publisher does not declare the exchange, so the service side makes sure it
// is there, without fighting over the flags of one that exists already.
void ensure_exchange(amqp_connection_state_t conn, const QByteArray& exchange)
{
    amqp_exchange_declare(
        conn, 1, view(exchange), amqp_cstring_bytes("direct"), 1, 0, 0, 0, amqp_empty_table);
    if (amqp_get_rpc_reply(conn).reply_type == AMQP_RESPONSE_NORMAL)
        return;
    amqp_channel_close_ok_t ok {};
    amqp_send_method(conn, 1, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
    amqp_channel_open(conn, 1);
    check_rpc(conn, "channel.open");
    amqp_exchange_declare(
        conn, 1, view(exchange), amqp_cstring_bytes("direct"), 0, 0, 0, 0, amqp_empty_table);
    check_rpc(conn, "exchange.declare");
}

void publish(amqp_connection_state_t conn, const QByteArray& exchange, const QByteArray& key,
    const QByteArray& body)
{
    amqp_basic_properties_t props {};
    props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG;
    props.content_type = amqp_cstring_bytes("text/plain");
    if (amqp_basic_publish(conn, 1, view(exchange), view(key), 0, 0, &props, view(body))
        != AMQP_STATUS_OK)
        fail("publish failed");
}

QString id_form(const QString& sent, const QString& form)
{
    const QUuid id(sent);
    if (form == "braced")
        return id.toString();
    if (form == "upper")
        return id.toString().toUpper();
    if (form == "unbraced")
        return id.toString(QUuid::WithoutBraces);
    return sent;
}

// The replies the script holds for one incoming command.
void schedule_replies(const QJsonObject& script, const QJsonObject& command, qint64 now_ms,
    std::deque<scheduled_reply>* out)
{
    const QString type = command.value("msg_type").toString();
    const QJsonValue entry = script.contains(type) ? script.value(type) : script.value("*");
    const QByteArray key = command.value("sender").toString().toUtf8();
    for (const QJsonValue& v : entry.toArray()) {
        const QJsonObject reply = v.toObject();
        QByteArray body;
        if (reply.contains("body")) {
            body = reply.value("body")
                       .toString()
                       .replace("{{cmd_id}}", command.value("cmd_id").toString())
                       .toUtf8();
        } else {
            QJsonObject message;
            message.insert("cmd_id",
                id_form(command.value("cmd_id").toString(), reply.value("cmd_id_form").toString()));
            message.insert("data", reply.contains("data") ? reply.value("data") : QJsonObject());
            message.insert("msg_type", "response");
            body = QJsonDocument(message).toJson(QJsonDocument::Compact);
        }
        const qint64 due = now_ms + reply.value("delay_ms").toInt();
        // Keep the list ordered by due time; equal times keep the script's order.
        auto at = out->end();
        while (at != out->begin() && std::prev(at)->due_ms > due)
            --at;
        out->insert(at, scheduled_reply { due, key, body });
    }
}

} // namespace

int main(int argc, char** argv)
{
    options o;
    if (!parse_args(argc, argv, &o)) {
        std::fprintf(stderr, "usage: see the comment at the top of main.cpp\n");
        return 64;
    }
    struct sigaction sa
    { };
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    QJsonObject script;
    if (!o.script_path.isEmpty())
        script = QJsonDocument::fromJson(read_file(o.script_path)).object();
    QFile record(o.record_path);
    if (!o.record_path.isEmpty() && !record.open(QIODevice::Append | QIODevice::WriteOnly))
        fail("cannot open " + o.record_path);

    amqp_connection_state_t conn = connect_broker(o);
    const QByteArray exchange = o.exchange.toUtf8();
    const QByteArray queue = o.queue.toUtf8();
    ensure_exchange(conn, exchange);
    amqp_queue_declare(conn, 1, view(queue), 0, 0, 0, 1, amqp_empty_table);
    check_rpc(conn, "queue.declare");
    for (const QString& key : o.binds) {
        amqp_queue_bind(conn, 1, view(queue), view(exchange), view(key.toUtf8()), amqp_empty_table);
        check_rpc(conn, "queue.bind");
    }
    amqp_basic_consume(conn, 1, view(queue), amqp_empty_bytes, 0, 1, 0, amqp_empty_table);
    check_rpc(conn, "basic.consume");
    say("READY");

    QElapsedTimer clock;
    clock.start();
    QUuid push_id;
    if (!o.push_key.isEmpty()) {
        push_id = QUuid::createUuid();
        QJsonObject command;
        command.insert("cmd_id", push_id.toString());
        const QJsonDocument data = QJsonDocument::fromJson(read_file(o.push_body_path));
        command.insert("data", data.isArray() ? QJsonValue(data.array()) : data.object());
        command.insert("msg_type", o.push_type);
        command.insert("sender", o.binds.value(0));
        publish(conn, exchange, o.push_key.toUtf8(),
            QJsonDocument(command).toJson(QJsonDocument::Compact));
    }

    std::deque<scheduled_reply> replies;
    while (!g_stop) {
        const qint64 now = clock.elapsed();
        while (!replies.empty() && replies.front().due_ms <= now) {
            publish(conn, exchange, replies.front().routing_key, replies.front().body);
            say("SENT " + replies.front().body);
            replies.pop_front();
        }
        if (!push_id.isNull() && now > o.push_timeout_ms) {
            std::fprintf(stderr, "fake_backend: no answer to the push\n");
            return 1;
        }
        qint64 wait_ms = 100;
        if (!replies.empty())
            wait_ms = std::min<qint64>(wait_ms, std::max<qint64>(replies.front().due_ms - now, 0));
        timeval timeout { 0, int(wait_ms * 1000) };
        amqp_maybe_release_buffers(conn);
        amqp_envelope_t envelope;
        const amqp_rpc_reply_t r = amqp_consume_message(conn, &envelope, &timeout, 0);
        if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION
            && r.library_error == AMQP_STATUS_TIMEOUT)
            continue;
        if (r.reply_type != AMQP_RESPONSE_NORMAL)
            fail("consume failed");
        const QByteArray body(
            static_cast<const char*>(envelope.message.body.bytes), int(envelope.message.body.len));
        amqp_destroy_envelope(&envelope);
        if (record.isOpen()) {
            record.write(body + "\n");
            record.flush();
        }
        say("GOT " + body);
        const QJsonObject message = read_json_document(body).object();
        if (message.value("msg_type").toString() == "response") {
            if (!push_id.isNull() && QUuid(message.value("cmd_id").toString()) == push_id) {
                say("ANSWER " + body);
                break;
            }
            continue;
        }
        schedule_replies(script, message, clock.elapsed(), &replies);
    }
    amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn);
    return 0;
}
