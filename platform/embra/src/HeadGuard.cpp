// Connections are accepted here and handed to libsoup with their input read through a GConverter
// that copies the bytes unchanged while RequestFraming follows the requests. libsoup reads the
// next request only after it has answered the previous one, so when a head of a client that waits
// for each answer goes over the limits nothing else is being written: the refusal is written on
// the socket, the write side shut, and the filter fails the read, after which libsoup lets go of
// the connection. The socket itself is kept a little longer to drain what the client still sends,
// so closing never resets the connection under the answer.
#include "HeadGuard.h"

#include "HttpText.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace embra {
namespace {

// After a refusal the rest of what the client sends is read and dropped, up to DRAIN_LIMIT bytes
// or until it is idle for DRAIN_IDLE_SECONDS.
constexpr gsize DRAIN_LIMIT = 4 * 1024 * 1024;
constexpr guint DRAIN_IDLE_SECONDS = 2;

const char ANSWER_414[] =
    "HTTP/1.1 414 URI Too Long\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n"
    "Connection: close\r\n\r\nrequest line too long\n";
const char ANSWER_431[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
    "Content-Length: 25\r\nConnection: close\r\n\r\nrequest header too large\n";

struct Drain {
    GSocketConnection* connection;
    gsize drained = 0;
};

gboolean onDrainReadable(GSocket* socket, GIOCondition, gpointer data) {
    auto* drain = static_cast<Drain*>(data);
    char buffer[16384];
    for (;;) {
        GError* error = nullptr;
        gssize got =
            g_socket_receive_with_blocking(socket, buffer, sizeof buffer, FALSE, nullptr, &error);
        if (got < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            g_error_free(error);
            return G_SOURCE_CONTINUE;
        }
        g_clear_error(&error);
        if (got <= 0 || (drain->drained += static_cast<gsize>(got)) >= DRAIN_LIMIT)
            break;  // the client closed, went idle (a timeout), failed, or sent too much
    }
    g_io_stream_close(G_IO_STREAM(drain->connection), nullptr, nullptr);
    g_object_unref(drain->connection);
    delete drain;
    return G_SOURCE_REMOVE;
}

void refuse(GSocketConnection* connection, const char* answer) {
    GSocket* socket = g_socket_connection_get_socket(connection);
    // A fresh connection's send buffer always holds this short answer.
    g_socket_send_with_blocking(socket, answer, std::strlen(answer), FALSE, nullptr, nullptr);
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    g_socket_set_timeout(socket, DRAIN_IDLE_SECONDS);
    GSource* source = g_socket_create_source(
        socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(source, G_SOURCE_FUNC(onDrainReadable),
                          new Drain{G_SOCKET_CONNECTION(g_object_ref(connection))}, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// The pass-through filter, a GConverter over the connection's input.
struct EmbraHeadFilter {
    GObject parent;
    GSocketConnection* connection;  // owned: the connection lives as long as the filter
    RequestFraming* framing;
};
struct EmbraHeadFilterClass {
    GObjectClass parent;
};

GType embra_head_filter_get_type();
void embra_head_filter_converter_init(GConverterIface* iface);
G_DEFINE_TYPE_WITH_CODE(EmbraHeadFilter, embra_head_filter, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_CONVERTER, embra_head_filter_converter_init))

void embra_head_filter_init(EmbraHeadFilter* self) {
    self->connection = nullptr;
    self->framing = new RequestFraming();
}

void embra_head_filter_finalize(GObject* object) {
    auto* self = reinterpret_cast<EmbraHeadFilter*>(object);
    delete self->framing;
    if (self->connection)
        g_object_unref(self->connection);
    G_OBJECT_CLASS(embra_head_filter_parent_class)->finalize(object);
}

void embra_head_filter_class_init(EmbraHeadFilterClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = embra_head_filter_finalize;
}

GConverterResult filterConvert(GConverter* converter, const void* in, gsize inSize, void* out,
                               gsize outSize, GConverterFlags flags, gsize* read, gsize* written,
                               GError** error) {
    auto* self = reinterpret_cast<EmbraHeadFilter*>(converter);
    const gsize size = std::min(inSize, outSize);
    if (size == 0 && inSize > 0) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "no room");
        return G_CONVERTER_ERROR;
    }
    if (size == 0 && !(flags & G_CONVERTER_INPUT_AT_END)) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "more input needed");
        return G_CONVERTER_ERROR;
    }
    if (self->framing->watching()) {
        switch (self->framing->feed(static_cast<const char*>(in), size)) {
            case RequestFraming::Verdict::Fits:
                break;
            case RequestFraming::Verdict::LineTooLong:
                refuse(self->connection, ANSWER_414);
                g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE,
                                    "request line too long");
                return G_CONVERTER_ERROR;
            case RequestFraming::Verdict::HeadTooLarge:
                refuse(self->connection, ANSWER_431);
                g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE,
                                    "request head too large");
                return G_CONVERTER_ERROR;
        }
    }
    std::memcpy(out, in, size);
    *read = *written = size;
    if ((flags & G_CONVERTER_INPUT_AT_END) && size == inSize)
        return G_CONVERTER_FINISHED;
    return G_CONVERTER_CONVERTED;
}

void filterReset(GConverter*) {}

void embra_head_filter_converter_init(GConverterIface* iface) {
    iface->convert = filterConvert;
    iface->reset = filterReset;
}

GSocketService* listening = nullptr;
// libsoup keeps a connection alive after an answer only while it has a listener of its own (a
// server without one is taken to be shutting down), and connections handed over with
// soup_server_accept_iostream do not count. It is given one that can never accept anything: one
// end of a socket pair whose other end is held here and never written, so it never becomes
// readable.
int keepAliveMarkPeer = -1;

bool addKeepAliveMark(SoupServer* soup, GError** error) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        g_set_error(error, G_IO_ERROR, g_io_error_from_errno(errno), "socketpair: %s",
                    g_strerror(errno));
        return false;
    }
    GSocket* mark = g_socket_new_from_fd(ends[0], error);
    if (!mark) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    const bool ok =
        soup_server_listen_socket(soup, mark, static_cast<SoupServerListenOptions>(0), error);
    g_object_unref(mark);
    if (!ok) {
        close(ends[1]);
        return false;
    }
    keepAliveMarkPeer = ends[1];
    return true;
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer soup) {
    // An answer's head and body leave in separate writes; without this the body would wait for
    // the client's delayed acknowledgement of the head.
    g_socket_set_option(g_socket_connection_get_socket(connection), IPPROTO_TCP, TCP_NODELAY, 1,
                        nullptr);
    auto* filter =
        static_cast<EmbraHeadFilter*>(g_object_new(embra_head_filter_get_type(), nullptr));
    filter->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
    GInputStream* input = g_converter_input_stream_new(
        g_io_stream_get_input_stream(G_IO_STREAM(connection)), G_CONVERTER(filter));
    g_object_unref(filter);
    GIOStream* stream =
        g_simple_io_stream_new(input, g_io_stream_get_output_stream(G_IO_STREAM(connection)));
    g_object_unref(input);
    GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
    GError* error = nullptr;
    if (!soup_server_accept_iostream(static_cast<SoupServer*>(soup), stream, local, remote,
                                     &error)) {
        g_warning("cannot hand a connection to the HTTP server: %s",
                  error ? error->message : "unknown reason");
        g_clear_error(&error);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    }
    g_clear_object(&local);
    g_clear_object(&remote);
    g_object_unref(stream);
    return TRUE;
}

}  // namespace

guint16 headGuardListen(SoupServer* soup, GSocketAddress* address, GError** error) {
    if (!addKeepAliveMark(soup, error))
        return 0;
    GSocketService* service = g_socket_service_new();
    GSocketAddress* effective = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &effective, error)) {
        g_object_unref(service);
        close(keepAliveMarkPeer);
        keepAliveMarkPeer = -1;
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
    close(keepAliveMarkPeer);  // the server's disconnect closes the other end
    keepAliveMarkPeer = -1;
}

}  // namespace embra
