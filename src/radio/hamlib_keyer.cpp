/*
 * Keys a transmitter through one Hamlib rig handle that is opened on demand and kept between
 * calls. Both setKeyed() and readBack() go through open(), which does nothing while a handle
 * exists. When either of their Hamlib commands fails, they close the handle before throwing, so
 * the next call starts from a fresh one. The handle is stored only once it is fully opened, so a
 * failed open() leaves the keyer closed.
 */
#include "radio/hamlib_keyer.h"

#include "radio/ptt_error.h"

#include <hamlib/rig.h>

#include <QFileInfo>

#include <unistd.h>

#include <cerrno>

#include <mutex>

namespace quorvane {

namespace {

using Method = PttSettings::Method;

QString hamlibText(int code) {
    return QString::fromUtf8(rigerror2(code)).trimmed();
}

void quietHamlib() {
    // Hamlib writes its trace to stderr unless told otherwise; the level is process-wide.
    static std::once_flag once;
    std::call_once(once, [] { rig_set_debug(RIG_DEBUG_NONE); });
}

// An unknown name yields RIG_CONF_END, so the result is false and nothing is set. That lets
// callers chain settings with && and check one flag.
bool setConf(RIG* rig, const char* name, const QByteArray& value) {
    const token_t token = rig_token_lookup(rig, name);
    return token != RIG_CONF_END && rig_set_conf(rig, token, value.constData()) == RIG_OK;
}

// A device path names a file; CAT radios on the network have host:port "ports" instead.
bool isDevicePath(const QString& port) {
    return port.startsWith(u'/');
}

}  // namespace

HamlibKeyer::HamlibKeyer(PttSettings settings) : settings_(std::move(settings)) {
    quietHamlib();
}

HamlibKeyer::~HamlibKeyer() {
    close();
}

QString HamlibKeyer::devicePath() const {
    return settings_.port;
}

void HamlibKeyer::open() {
    if (rig_) return;
    const bool cat = settings_.method == Method::cat;
    const QString path = settings_.port;
    if (!path.isEmpty() && isDevicePath(path)) {
        // Checked here because Hamlib retries a missing serial device for seconds and then
        // only says "IO error".
        if (!QFileInfo::exists(path)) throw PttError::portMissing(path);
        // Only a denied permission is reported here, since it has a remedy to suggest; other
        // access failures fall through to rig_open(), which gives its own reason.
        if (::access(path.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES) {
            throw PttError::portFailed(
                path, QStringLiteral("нет прав доступа (добавьте пользователя в группу dialout "
                                     "для последовательного порта или plugdev для hidraw)"));
        }
    }
    // From here until the handle is stored in rig_, nothing else owns it, so each failing path
    // must call rig_cleanup() before it throws.
    RIG* rig = rig_init(cat ? rig_model_t(settings_.rigModel) : RIG_MODEL_DUMMY);
    if (!rig) throw PttError::unknownModel(settings_.rigModel);

    const QByteArray device = path.toLocal8Bit();
    bool configured = true;
    if (cat) {
        // A model whose port type is RIG_PORT_NONE talks to no device, so an empty port is
        // accepted for it alone.
        const rig_port_t portType = rig->caps->port_type;
        if (path.isEmpty() && portType != RIG_PORT_NONE) {
            rig_cleanup(rig);
            throw PttError::setting(PttSettings::portKey, path,
                                    QStringLiteral("для этой модели нужен порт управления "
                                                   "(например /dev/ttyUSB0)"));
        }
        if (!path.isEmpty()) configured = setConf(rig, "rig_pathname", device);
        // A model that declares no way of keying (Hamlib's dummy among them) is keyed by
        // command; any other keeps what its description says.
        if (rig->caps->ptt_type == RIG_PTT_NONE)
            configured = configured && setConf(rig, "ptt_type", "RIG");
    } else {
        const char* type = settings_.method == Method::rts   ? "RTS"
                           : settings_.method == Method::dtr ? "DTR"
                                                             : "CM108";
        configured = setConf(rig, "ptt_type", type) && setConf(rig, "ptt_pathname", device);
    }
    if (!configured) {
        rig_cleanup(rig);
        throw PttError::portFailed(path, QStringLiteral("Hamlib не принял настройки порта"));
    }
    // The settings above must come before this call, because it opens the ports they name.
    const int status = rig_open(rig);
    if (status != RIG_OK) {
        rig_cleanup(rig);
        throw PttError::portFailed(path.isEmpty() ? QStringLiteral("Hamlib") : path,
                                   hamlibText(status));
    }
    // Read-backs must ask the radio, not Hamlib's memory of the last command.
    rig_set_cache_timeout_ms(rig, HAMLIB_CACHE_ALL, 0);
    rig_ = rig;
}

void HamlibKeyer::close() {
    if (!rig_) return;
    rig_close(rig_);
    rig_cleanup(rig_);
    rig_ = nullptr;
}

void HamlibKeyer::setKeyed(bool on) {
    open();
    // Set before the command, since one that fails may still have reached the radio. It comes
    // after open(), so a failure to open leaves the flag unchanged.
    if (on) mightBeKeyed_ = true;
    const int status = rig_set_ptt(rig_, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
    if (status == RIG_OK) {
        mightBeKeyed_ = on;
        return;
    }
    const QString reason = hamlibText(status);
    close();
    // A failed release has its own error whatever the method, and mightBeKeyed_ keeps its earlier
    // value.
    if (!on) throw PttError::unkeyFailed(reason);
    if (settings_.method == Method::cat) throw PttError::refused(reason);
    throw PttError::portFailed(devicePath(), reason);
}

std::optional<bool> HamlibKeyer::readBack() {
    open();
    ptt_t ptt = RIG_PTT_OFF;
    const int status = rig_get_ptt(rig_, RIG_VFO_CURR, &ptt);
    // Hamlib returns its error codes negated. These two mean the state cannot be read, which is no
    // failure, so the handle stays open.
    if (status == -RIG_ENAVAIL || status == -RIG_ENIMPL) return std::nullopt;
    if (status != RIG_OK) {
        const QString reason = hamlibText(status);
        close();
        throw PttError::portFailed(devicePath(), reason);
    }
    // Hamlib has several "on" values, such as separate ones for microphone and data, so anything
    // but off counts as keyed.
    return ptt != RIG_PTT_OFF;
}

}  // namespace quorvane
