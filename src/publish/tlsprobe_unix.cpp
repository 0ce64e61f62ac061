/*
 * Makes one TLS connection to a broker to learn whether verification of its certificate trips over
 * the host name or address. The trust store, the client's certificate and the expected name are
 * set first, then connectWithin() hands over a connected socket and the handshake runs on it.
 * Verification is recorded but not enforced, so its result can be read afterwards. A trust store
 * that does not load, or a connection or handshake that fails, gives false.
 */
#include "publish/tlsprobe.h"

#include <QFile>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// A TCP connection within the time-out, blocking afterwards with the same bound on each read
// and write; -1 when none could be made.
int connectWithin(const TlsProbe &probe)
{
    const int timeoutMs = probe.timeoutMs;
    addrinfo hints{};
    // The address family stays unspecified, so the lookup may return IPv6 and IPv4 addresses; the
    // loop below tries them in turn.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(probe.host.toUtf8().constData(), QByteArray::number(probe.port).constData(),
                      &hints, &found) != 0)
        return -1;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    for (const addrinfo *address = found; address; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                address->ai_protocol);
        if (fd < 0)
            continue;
        bool connected = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
        // A non-blocking connect usually reports EINPROGRESS. The socket turns writable when the
        // attempt ends either way, so SO_ERROR has to tell success from refusal.
        if (!connected && errno == EINPROGRESS) {
            pollfd watched{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            connected = ::poll(&watched, 1, timeoutMs) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (connected) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // The bound is split into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
            const timeval bound{timeoutMs / 1000,
                                static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

} // namespace

bool certificateForAnotherHost(const TlsProbe &probe)
{
    std::unique_ptr<SSL_CTX, decltype(&::SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                &::SSL_CTX_free);
    if (!context)
        return false;
    const QByteArray caFile = QFile::encodeName(probe.caFile);
    const bool trust =
        caFile.isEmpty()
            ? SSL_CTX_set_default_verify_paths(context.get()) == 1
            : SSL_CTX_load_verify_locations(context.get(), caFile.constData(), nullptr) == 1;
    if (!trust)
        return false;
    // This comes before SSL_new(), which copies the context's certificate and settings into the
    // connection.
    if (!probe.certFile.isEmpty()) {
        SSL_CTX_use_certificate_chain_file(context.get(),
                                           QFile::encodeName(probe.certFile).constData());
        SSL_CTX_use_PrivateKey_file(context.get(), QFile::encodeName(probe.keyFile).constData(),
                                    SSL_FILETYPE_PEM);
    }
    // The handshake goes on whatever the check finds: its result is what is asked for.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    std::unique_ptr<SSL, decltype(&::SSL_free)> ssl(SSL_new(context.get()), &::SSL_free);
    if (!ssl)
        return false;
    const QByteArray host = probe.host.toUtf8();
    // The parameters belong to `ssl` and are not freed here. The expected name must be in them
    // before the handshake, because the check runs inside it.
    X509_VERIFY_PARAM *check = SSL_get0_param(ssl.get());
    in6_addr address{};
    // The parsed address is not used, only whether parsing worked: "::1" is compared with the
    // certificate's IP entries, a name with its host names. Only a name is sent as SNI, which does
    // not take address literals.
    if (::inet_pton(AF_INET, host.constData(), &address) == 1 ||
        ::inet_pton(AF_INET6, host.constData(), &address) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(check, host.constData());
    } else {
        X509_VERIFY_PARAM_set1_host(check, host.constData(), size_t(host.size()));
        SSL_set_tlsext_host_name(ssl.get(), host.constData());
    }
    const int fd = connectWithin(probe);
    if (fd < 0)
        return false;
    // SSL_set_fd() leaves the descriptor with the caller, so it is closed separately once `ssl` is
    // gone.
    SSL_set_fd(ssl.get(), fd);
    const bool shaken = SSL_connect(ssl.get()) == 1;
    // Read before `ssl` is freed; a closing alert is sent only after a completed handshake.
    const long result = SSL_get_verify_result(ssl.get());
    if (shaken)
        SSL_shutdown(ssl.get());
    ssl.reset();
    ::close(fd);
    return shaken &&
           (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH);
}
