#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>

class QSettings;

namespace quorvane {

// How the transmitter is keyed, as the user configured it. Read once into this plain value;
// a change of settings makes a new Transmitter.
struct PttSettings {
    enum class Method {
        vox,      // nothing to key: the radio transmits when it hears audio
        manual,   // nothing to key: the skipper holds the radio's PTT key himself
        cat,      // the radio's own control port, through Hamlib (model number + port)
        rts,      // the RTS line of a serial port
        dtr,      // the DTR line of a serial port
        cm108,    // a GPIO pin of a CM108-family USB sound card (a /dev/hidraw device)
        rigctld,  // a Hamlib rigctld daemon at host:port
    };

    // The keys in the settings store.
    static constexpr const char* methodKey = "pttMethod";
    static constexpr const char* rigModelKey = "pttRigModel";
    static constexpr const char* portKey = "pttPort";
    static constexpr const char* addressKey = "pttAddress";
    static constexpr const char* leadInKey = "pttLeadIn";
    static constexpr const char* tailKey = "pttTail";
    static constexpr const char* txLimitKey = "txLimit";

    static constexpr const char* defaultAddress = "127.0.0.1:4532";  // rigctld's own default

    Method method = Method::vox;
    int rigModel = 0;       // Hamlib model number (cat)
    QString port;           // device path (cat, rts, dtr, cm108)
    QString address;        // host:port (rigctld)
    double leadIn = 0.3;    // seconds keyed before the speech starts
    double tail = 0.2;      // seconds held after the speech ends
    double txLimit = 60.0;  // seconds after which a transmission is cut

    bool operator==(const PttSettings&) const = default;

    // Reads the keys above; an absent key takes its default. Throws PttError (kind setting)
    // for an unknown method, a malformed or out-of-range number, or a method whose required
    // value is missing: keying with a half-understood configuration is worse than not keying.
    static PttSettings fromMap(const QVariantMap& values);
    static PttSettings read(const QSettings& settings);
    void write(QSettings& settings) const;
    QVariantMap toMap() const;

    static QString methodName(Method method);

    // Whether the program itself keys the transmitter (not VOX, not a key held by hand).
    bool programKeys() const { return method != Method::vox && method != Method::manual; }

    // The command line that releases this transmitter from a shell with Hamlib's rigctl, for
    // when the program could not confirm the release itself; empty when the program does not key.
    QString releaseCommand() const;

    // "host:port" or "[v6-address]:port" split into its parts; false when malformed.
    static bool splitAddress(const QString& address, QString* host, std::uint16_t* port);
};

}  // namespace quorvane
