// The listening side of the HTTP server: the first request head of every connection is looked
// at before libsoup reads it, so a request line or head over the limits is answered 414
// or 431 with the connection closed instead of being dropped without an answer.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

namespace embra {

// Listens on the address; connections whose first head fits go to the server. Returns the port
// (0 with the error set when the address cannot be bound). One listener a process.
guint16 headGuardListen(SoupServer* soup, GSocketAddress* address, GError** error);
// Stops listening; connections already handed over stay with the server.
void headGuardStop();

}  // namespace embra
