#include "app/config_factory.h"

#include "app/config_conversions.h"
#include "app/ini_snapshot.h"
#include "app/notice_gate.h"

#include <QSettings>
#include <QSysInfo>
#include <optional>

namespace {

const QString general_group = QStringLiteral("GENERAL_SETTINGS");
const QString external_auth_site = QStringLiteral("https://auth.gorvex.local/");
const QString local_broker = QStringLiteral("amqp://guest:guest@127.0.0.1:5672");
const QString loopback = QStringLiteral("127.0.0.1");

// One group of the ini file. Every value is taken as text: Qt's ini format turns an unquoted
// "," into a list, and a list reads as empty text, which then converts like any other text.
class group_reader
{
public:
    group_reader(const QString& path, const QString& group)
        : settings_(path, QSettings::IniFormat)
    {
        settings_.beginGroup(group);
    }

    QString text(const char* key, const QString& fallback)
    {
        return settings_.value(QLatin1String(key), fallback).toString();
    }
    QString text(const char* key, const char* fallback)
    {
        return text(key, QString::fromLatin1(fallback));
    }
    bool contains(const char* key) const { return settings_.contains(QLatin1String(key)); }

private:
    QSettings settings_;
};

struct rabbit_group_defaults
{
    const char* group;
    const char* exchange;
    const char* vhost;
    const char* queue;
    const char* bindings;
    int queue_options;
};

const rabbit_group_defaults api_link = { "AMQP_API_SETTINGS", "nelqa.api", "/api", "cmd.in.tolvik",
    "nelqa.api:cmd.in.tolvik", QUEUE_AUTO_DELETE };
const rabbit_group_defaults ram_link = { "RAM_USER_DB_SERVICE_SETTINGS", "nelqa.auth", "/",
    "ram_user_db_service_tolvik", "nelqa.auth:cmd.in.tolvik", QUEUE_DURABLE };

rabbit_api_config parse_rabbit_api_config(const QString& path, const rabbit_group_defaults& d)
{
    group_reader ini(path, QLatin1String(d.group));
    rabbit_api_config conf;
    conf.url = ini.text("R_LOGIN", local_broker);
    conf.exchange = ini.text("R_EXCHANGE", d.exchange);
    conf.vhost = ini.text("R_VHOST", d.vhost);
    conf.queue = ini.text("R_QUEUE", d.queue);
    conf.prefetch = to_int32(ini.text("R_PREFETCH", "10"));
    conf.bindings = parse_bindings(ini.text("R_BINDINGS", d.bindings), &conf.skipped_bindings);
    conf.queue_options = d.queue_options;
    return conf;
}

// The SIGN_KEY last read from the file; none until the file has given one.
using sign_key_memory = std::optional<QString>;

// Every key takes its default when the file does not give it, except SIGN_KEY once the file
// has given one: the built-in key is public, and a file emptied for a moment, or a line above
// the key that the ini format does not understand, must not make it valid. `sign_key_kept` then
// tells that the key read before was kept.
global_conf parse_global_conf(const QString& path, const QDateTime& start_time,
    sign_key_memory& sign_key_read, bool& sign_key_kept)
{
    group_reader ini(path, general_group);
    global_conf conf;

    conf.FORWARD_TORNEL_APPSANDBOX
        = on_unless_disable(ini.text("FORWARD_TORNEL_APPSANDBOX", "ENABLE"));
    const bool server = QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64");
    conf.GATEWEBFACE = on_unless_disable(ini.text("GATEWEBFACE", server ? "DISABLE" : "ENABLE"));

    conf.SESSIONS_IP = ini.text("SESSIONS_IP", loopback);
    conf.SESSIONS_PORT = to_int32(ini.text("SESSIONS_PORT", "444"));
    conf.AUTH_IP = ini.text("AUTH_IP", loopback);
    conf.AUTH_PORT = to_int32(ini.text("AUTH_PORT", "11000"));
    conf.APP_IP = ini.text("APP_IP", loopback);
    conf.APP_PORT = to_int32(ini.text("APP_PORT", "8001"));

    conf.CHECK_TOKEN_VALID = on_unless_disable(ini.text("CHECK_TOKEN_VALID", "ENABLE"));
    conf.CHECK_TOKEN_EXP_TIME = on_unless_disable(ini.text("CHECK_TOKEN_EXP_TIME", "ENABLE"));
    conf.CHECK_TOKEN_API_KEY = on_unless_disable(ini.text("CHECK_TOKEN_API_KEY", "ENABLE"));
    conf.CHECK_TOKEN_CLAIMS = on_unless_disable(ini.text("CHECK_TOKEN_CLAIMS", "ENABLE"));
    conf.ADMIN_API_KEY = ini.text(
        "ADMIN_API_KEY", "rmqeo4vbt2kwyl9zhx7cdj3pas6nufg8e1ik5wot0ybqz2lm4rv7hdc9xn3sf6tpa1");

    conf.R_REMOTE_ROUTE_KEY = ini.text("R_REMOTE_ROUTE_KEY", "cmd.in.appsandbox");
    conf.R_SERSOFT_ROUTE_KEY = ini.text("R_SERSOFT_ROUTE_KEY", "cmd.in.serversoft");
    conf.R_SERSOFT_USPD_ROUTE_KEY = ini.text("R_SERSOFT_USPD_ROUTE_KEY", "cmd.in.uspd");
    conf.R_QOBI_SENDER_ROUTE_KEY = ini.text("R_QOBI_SENDER_ROUTE_KEY", "uspd_sender_rooting_key");
    conf.R_IEC104_ROUTE_KEY = ini.text("R_IEC104_ROUTE_KEY", "cmd.in.iec104");
    conf.R_SPODES_TO_TORNEL_ROUTE_KEY
        = ini.text("R_SPODES_TO_TORNEL_ROUTE_KEY", "spodes_to_tornel_routing_key");

    conf.APP_INST_COUNT = to_int32(ini.text("APP_INST_COUNT", "1"));
    conf.SERSOFT_INST_COUNT = to_int32(ini.text("SERSOFT_INST_COUNT", "1"));
    conf.STATISTIC_HISTORY_LENGTH = to_int32(ini.text("STATISTIC_HISTORY_LENGTH", "10"));
    conf.STATISTIC_BAN_TIME = seconds_to_ms(ini.text("STATISTIC_BAN_TIME", "600"));
    conf.STATISTIC_BAN_LOAD = to_int32(ini.text("STATISTIC_BAN_LOAD", "50"));
    conf.STATISTIC_PERIOD = seconds_to_ms(ini.text("STATISTIC_PERIOD", "60"));

    conf.INDEX_REDIRECT = list_at_semicolon(ini.text("INDEX_REDIRECT", "123"));
    conf.REFRESH_REDIRECT = ini.text("REFRESH_REDIRECT", "123");
    conf.HTML_APPEND = list_at_semicolon(ini.text("HTML_APPEND", "123"));
    conf.STATIC_COMPRESS = on_only_if_enable(ini.text("STATIC_COMPRESS", "DISABLE"));
    conf.ACCESS_HEADER = on_only_if_enable(ini.text("ACCESS_HEADER", "DISABLE"));

    conf.PATH_DRIVER_TORNEL_UI
        = as_directory(ini.text("PATH_DRIVER_TORNEL_UI", "driver_tornel_ui/"));
    conf.PATH_GRELM_CONF = ini.text("PATH_GRELM_CONF", "/usr/bin/GRELMA/grelm.ini");
    conf.PATH_UPDATE = as_directory(ini.text("PATH_UPDATE", "update/"));
    conf.PATH_UI = as_directory(ini.text("PATH_UI", "ui/"));
    sign_key_kept = false;
    if (ini.contains("SIGN_KEY")) {
        conf.SIGN_KEY = ini.text("SIGN_KEY", "");
        sign_key_read = conf.SIGN_KEY;
    } else if (sign_key_read) {
        conf.SIGN_KEY = *sign_key_read;
        sign_key_kept = true;
    } else {
        conf.SIGN_KEY = QStringLiteral("tusnib_**#&");
    }

    conf.AUTH_REDIRECT
        = ini.text("AUTH_REDIRECT", conf.GATEWEBFACE ? QStringLiteral("/") : external_auth_site);
    conf.start_time = start_time;
    return conf;
}

auto api_link_parser()
{
    return [](const QString& path) { return parse_rabbit_api_config(path, api_link); };
}

template <class T>
struct cached_record
{
    std::uint64_t version = 0; // of the snapshot it was parsed from; 0: never parsed
    std::shared_ptr<const T> value;
};

} // namespace

struct config_factory::conf_cache
{
    conf_cache(const QString& path, std::chrono::milliseconds racy_window)
        : path(path)
        , snapshot(path, racy_window)
    { }

    // The version of the file's content in use; a failed read keeps the content read before,
    // which is said in a WARNING.
    std::uint64_t refresh()
    {
        const std::uint64_t version = snapshot.refresh();
        if (snapshot.failed() && snapshot.has_read() && may_warn(read_notice))
            log_line(*log, LOG_WARNING)
                << QStringLiteral("Config file %1 cannot be read (%2); the settings read before "
                                  "are kept")
                       .arg(path, snapshot.failure());
        return version;
    }

    // Serves the record from memory while the file's content is the one it was parsed from.
    template <class T, class Parse>
    std::shared_ptr<const T> get(cached_record<T>& record, Parse parse)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return current(record, refresh(), parse);
    }

    // The record of snapshot `version`; the caller holds the lock.
    template <class T, class Parse>
    std::shared_ptr<const T> current(cached_record<T>& record, std::uint64_t version, Parse parse)
    {
        if (record.version != version) {
            record.value = std::make_shared<const T>(parse(snapshot.settings_path()));
            record.version = version;
            ++parses;
        }
        return record.value;
    }

    std::shared_ptr<const global_conf> global_conf_of(std::uint64_t version, const QDateTime& start)
    {
        return current(global, version, [this, &start](const QString& settings_path) {
            bool kept = false;
            global_conf conf = parse_global_conf(settings_path, start, sign_key_read, kept);
            if (kept && may_warn(sign_key_notice))
                log_line(*log, LOG_WARNING)
                    << QStringLiteral("Config file %1 gives no SIGN_KEY (missing or emptied, the "
                                      "key removed, or a line above it not understood); the key "
                                      "read before is kept")
                           .arg(path);
            return conf;
        });
    }

    // For the settings read once at start-up: always parsed, from the current content.
    template <class Read>
    auto read(Read read_settings)
    {
        std::lock_guard<std::mutex> lock(mutex);
        refresh();
        return read_settings(snapshot.settings_path());
    }

    // A WARNING of one kind at most once a minute, composed only when it is written.
    bool may_warn(notice_gate& gate) { return log && log->accepts(LOG_WARNING) && gate.open(); }

    std::mutex mutex;
    const QString path;
    ini_snapshot snapshot;
    cached_record<global_conf> global;
    cached_record<rabbit_api_config> api_link;
    cached_record<rabbit_api_config> ram_link;
    std::uint64_t parses = 0;
    sign_key_memory sign_key_read;
    logger* log = nullptr; // the process's logger, once made
    notice_gate read_notice;
    notice_gate sign_key_notice;
};

config_factory::config_factory(const QString& ini_path, std::chrono::milliseconds racy_window)
    : path_(ini_path)
    , start_time_(QDateTime::currentDateTimeUtc())
    , cache_(std::make_unique<conf_cache>(ini_path, racy_window))
{ }

config_factory::~config_factory() = default;

global_conf config_factory::read_global_conf() const
{
    std::lock_guard<std::mutex> lock(cache_->mutex);
    return *cache_->global_conf_of(cache_->refresh(), start_time_);
}

rabbit_api_config config_factory::read_rabbit_api_config() const
{
    return *cache_->get(cache_->api_link, api_link_parser());
}

rabbit_api_config config_factory::read_ram_rabbit_api_config() const
{
    return *cache_->get(cache_->ram_link,
        [](const QString& path) { return parse_rabbit_api_config(path, ram_link); });
}

request_settings config_factory::read_request_settings() const
{
    std::lock_guard<std::mutex> lock(cache_->mutex);
    const std::uint64_t version = cache_->refresh();
    return request_settings { cache_->global_conf_of(version, start_time_),
        cache_->current(cache_->api_link, version, api_link_parser()) };
}

qhttp_settings config_factory::read_qhttp_settings() const
{
    return cache_->read([](const QString& path) {
        group_reader ini(path, QStringLiteral("QHTTP_SETTINGS"));
        qhttp_settings settings;
        settings.PORT = to_uint32(ini.text("PORT", "8001"));
        settings.HOST = ini.text("HOST", "0.0.0.0");
        return settings;
    });
}

redis_settings config_factory::read_redis_settings() const
{
    return cache_->read([](const QString& path) {
        group_reader ini(path, QStringLiteral("REDIS_SETTINGS"));
        redis_settings settings;
        settings.HOST = ini.text("HOST", loopback);
        settings.AUTH = ini.text("AUTH", "");
        settings.NAME = ini.text("NAME", "");
        settings.PORT = to_uint32(ini.text("PORT", "6379"));
        return settings;
    });
}

bool config_factory::ram_user_db_service_enabled() const
{
    return cache_->read([](const QString& path) {
        group_reader ini(path, general_group);
        return on_only_if_enable(ini.text("RAM_USER_DB_SERVICE", ""));
    });
}

logger& config_factory::get_logger(const QString& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = loggers_.find(name);
    if (found != loggers_.end())
        return *found->second;

    struct log_settings
    {
        QString path;
        bool has_level;
        QString level;
    };
    const log_settings wanted = cache_->read([](const QString& path) {
        group_reader ini(path, general_group);
        return log_settings { ini.text("LOG_FILE_PATH", "lumrat.log"), ini.contains("LOG_LEVEL"),
            ini.text("LOG_LEVEL", "") };
    });
    auto made = std::make_unique<logger>(wanted.path, name, LOG_ERROR);
    logger& result = *made;
    loggers_.emplace(name, std::move(made));
    if (wanted.has_level)
        result.set_level(parse_log_level(wanted.level));
    if (name.isEmpty()) {
        std::lock_guard<std::mutex> cache_lock(cache_->mutex);
        cache_->log = &result;
    }
    return result;
}

bool config_factory::readable() const
{
    std::lock_guard<std::mutex> lock(cache_->mutex);
    cache_->refresh();
    return !cache_->snapshot.failed();
}

std::uint64_t config_factory::parse_count() const
{
    std::lock_guard<std::mutex> lock(cache_->mutex);
    return cache_->parses;
}
