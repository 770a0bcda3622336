// The static files of an installed package's html/ folder, served under /local/<APP>/: the path
// rules that keep every answer inside the folder, and the content types.
#pragma once

#include <libsoup/soup.h>

#include <string>

namespace embra {

struct StaticAnswer {
    int status = 404;
    std::string contentType;
    std::string body;
};

// A path under /local/<APP>/ names a static file unless its last segment ends in ".cgi" (those
// go to the application).
bool isStaticPath(const std::string& relative);

// The file `relative` (decoded, "" for the folder itself) of `folder`: 200 with its bytes; 400
// for a NUL byte, an absolute path, a backslash or a ".", ".." or empty segment; 403 when it
// resolves (through a symbolic link) outside the folder; 404 when missing or not a regular file.
// A folder gives its index.html.
StaticAnswer readStaticFile(const std::string& folder, const std::string& relative);

// The content type of a file name, by its extension (application/octet-stream when unknown).
const char* staticContentType(const std::string& name);

// Answers a request for `relative` of the package `app`'s html/ folder (GET and HEAD; other
// methods 405).
void serveStaticFile(SoupServerMessage* msg, const std::string& method, const std::string& app,
                     const std::string& relative);

}  // namespace embra
