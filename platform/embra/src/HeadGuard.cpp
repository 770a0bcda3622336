// The first request head of each connection, looked at before libsoup takes the connection. libsoup
// drops a connection whose head passes its own limit without any answer; here a request line over
// REQUEST_LINE_LIMIT is answered 414 and a head over REQUEST_HEAD_LIMIT 431, each with "Connection:
// close".
#include "HeadGuard.h"

#include "HttpText.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace embra {
namespace {

// After an answer of refusal the rest of what the client sends is read and dropped, up to this
// much or until it is idle for DRAIN_IDLE_SECONDS, so closing never resets the connection under
// the answer.
constexpr gsize DRAIN_LIMIT = 4 * 1024 * 1024;
constexpr guint DRAIN_IDLE_SECONDS = 2;
// A head that has begun but not ended is looked at again after this pause; one still unfinished
// after HEAD_WAIT_US goes to the server as it is.
constexpr guint HEAD_RETRY_MS = 20;
constexpr gint64 HEAD_WAIT_US = 10 * G_USEC_PER_SEC;

const char ANSWER_414[] =
    "HTTP/1.1 414 URI Too Long\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n"
    "Connection: close\r\n\r\nrequest line too long\n";
const char ANSWER_431[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
    "Content-Length: 25\r\nConnection: close\r\n\r\nrequest header too large\n";

GSocketService* listening = nullptr;

// A connection whose first head is being looked at. The head is only peeked at: the server
// reads the connection from its first byte.
struct Pending {
    SoupServer* soup;
    GSocketConnection* connection;
    gint64 started = g_get_monotonic_time();
    gsize drained = 0;
    std::vector<char> buffer = std::vector<char>(REQUEST_HEAD_LIMIT + 1);
};

int socketFd(Pending* pending) {
    return g_socket_get_fd(g_socket_connection_get_socket(pending->connection));
}

void release(Pending* pending) {
    g_object_unref(pending->connection);
    g_object_unref(pending->soup);
    delete pending;
}

void closeConnection(Pending* pending) {
    g_io_stream_close(G_IO_STREAM(pending->connection), nullptr, nullptr);
    release(pending);
}

void handOver(Pending* pending) {
    GSocketAddress* local = g_socket_connection_get_local_address(pending->connection, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(pending->connection, nullptr);
    GError* error = nullptr;
    if (!soup_server_accept_iostream(pending->soup, G_IO_STREAM(pending->connection), local, remote,
                                     &error)) {
        g_warning("cannot hand a connection to the HTTP server: %s",
                  error ? error->message : "unknown reason");
        g_clear_error(&error);
        g_io_stream_close(G_IO_STREAM(pending->connection), nullptr, nullptr);
    }
    if (local)
        g_object_unref(local);
    if (remote)
        g_object_unref(remote);
    release(pending);
}

void drain(Pending* pending);

void onDrained(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (read > 0 && (pending->drained += static_cast<gsize>(read)) < DRAIN_LIMIT)
        return drain(pending);
    closeConnection(pending);
}

void drain(Pending* pending) {
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(pending->connection)),
                              pending->buffer.data(), pending->buffer.size(), G_PRIORITY_DEFAULT,
                              nullptr, onDrained, pending);
}

void refuse(Pending* pending, const char* answer) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(pending->connection));
    g_output_stream_write_all(out, answer, std::strlen(answer), nullptr, nullptr, nullptr);
    GSocket* socket = g_socket_connection_get_socket(pending->connection);
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    g_socket_set_timeout(socket, DRAIN_IDLE_SECONDS);
    drain(pending);
}

void look(Pending* pending);

gboolean onReadable(GSocket*, GIOCondition, gpointer data) {
    look(static_cast<Pending*>(data));
    return G_SOURCE_REMOVE;
}

gboolean onRetry(gpointer data) {
    look(static_cast<Pending*>(data));
    return G_SOURCE_REMOVE;
}

void waitReadable(Pending* pending) {
    GSource* source =
        g_socket_create_source(g_socket_connection_get_socket(pending->connection),
                               static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(source, G_SOURCE_FUNC(onReadable), pending, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void look(Pending* pending) {
    ssize_t peeked = recv(socketFd(pending), pending->buffer.data(), pending->buffer.size(),
                          MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return waitReadable(pending);
    if (peeked <= 0)  // an error, or the client left without a request
        return closeConnection(pending);
    switch (classifyRequestHead(pending->buffer.data(), static_cast<size_t>(peeked), false)) {
        case RequestHead::NeedMore:
            if (g_get_monotonic_time() - pending->started > HEAD_WAIT_US)
                return handOver(pending);
            g_timeout_add(HEAD_RETRY_MS, onRetry, pending);
            return;
        case RequestHead::Complete:
            return handOver(pending);
        case RequestHead::LineTooLong:
            return refuse(pending, ANSWER_414);
        case RequestHead::HeaderTooLarge:
            return refuse(pending, ANSWER_431);
    }
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer soup) {
    look(new Pending{static_cast<SoupServer*>(g_object_ref(soup)),
                     G_SOCKET_CONNECTION(g_object_ref(connection))});
    return TRUE;
}

}  // namespace

guint16 headGuardListen(SoupServer* soup, GSocketAddress* address, GError** error) {
    GSocketService* service = g_socket_service_new();
    GSocketAddress* effective = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &effective, error)) {
        g_object_unref(service);
        return 0;
    }
    guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_signal_connect_data(
        service, "incoming", G_CALLBACK(onIncoming), g_object_ref(soup),
        reinterpret_cast<GClosureNotify>(+[](gpointer data, GClosure*) { g_object_unref(data); }),
        static_cast<GConnectFlags>(0));
    g_socket_service_start(service);
    listening = service;
    return port;
}

void headGuardStop() {
    if (listening == nullptr)
        return;
    g_socket_service_stop(listening);
    g_socket_listener_close(G_SOCKET_LISTENER(listening));
    g_object_unref(listening);
    listening = nullptr;
}

}  // namespace embra
