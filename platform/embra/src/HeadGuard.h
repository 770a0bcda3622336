// The listening side of the HTTP server. Every connection is read through a pass-through filter
// that follows its requests, so a request line or head over the limits, in any request of a
// kept-alive connection, is answered 414 or 431 with the connection closed instead of being
// dropped by libsoup without an answer.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

namespace embra {

// Listens on the address and hands every connection, behind the filter, to the server. Returns
// the port (0 with the error set when the address cannot be bound). One listener a process.
guint16 headGuardListen(SoupServer* soup, GSocketAddress* address, GError** error);
// Stops listening; connections already handed over stay with the server until it disconnects.
void headGuardStop();

}  // namespace embra
