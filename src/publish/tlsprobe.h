#pragma once

#include <QString>

// What a TLS connection of our own finds out about the broker's certificate when Paho's attempt
// failed without a word from TLS: Paho checks the host name after the handshake and gives no
// reason when it does not match.
struct TlsProbe
{
    QString host; // the broker's name or address, as in the URL
    int port = 0;
    QString caFile;   // empty: the system's store
    QString certFile; // the client's certificate and key, for a broker that asks
    QString keyFile;
    int timeoutMs = 2000;
};

// Whether the broker's certificate is one the trust accepts but for another host name. False
// also when no connection or handshake could be made in time: the probe knows nothing then.
bool certificateForAnotherHost(const TlsProbe &probe);
