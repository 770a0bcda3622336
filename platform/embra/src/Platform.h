// Internal interface shared by the platform's services, tools and tests.
#pragma once

#include "ParamConf.h"

#include <glib.h>

struct _QXEventKeyValueSet;

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace embra {

const char* builtinParamDefaults();
const char* builtinPlatformConf();

// Whole-file helpers.
std::optional<std::string> readFile(const std::string& path);
// Writes through a temporary file in the same folder: write, fsync, rename, then (syncDir) fsync
// of the folder, so readers see the old or the new content, never a mix.
bool writeFileAtomically(const std::string& path, const std::string& content, bool syncDir,
                         std::string* error);
bool makeDirs(const std::string& dir, std::string* error);

// The fixed path resolved under the current platform root.
std::string rootPath(const std::string& fixedPath);

// A value of the platform configuration (platform.conf under the root, else the built-in file),
// with environment overrides EMBRA_HTTP_PORT / EMBRA_HTTP_ADDRESS for [http] port / address.
std::string platformConfString(const std::string& group, const std::string& key,
                               const std::string& fallback);
long platformConfInt(const std::string& group, const std::string& key, long fallback);

// Parameter groups, resolved under the root current at the call.
struct GroupInfo {
    bool known = false;
    bool application = false;  // an installed package's group (rules from its param.conf)
    std::vector<ParamDeclaration> declarations;
};
bool isValidGroupName(const std::string& group);
GroupInfo loadGroup(const std::string& root, const std::string& group);
// The group's values: declared defaults overridden by the store (and, in platform groups, the
// parameters created at run time).
std::map<std::string, std::string> groupValues(const std::string& root, const std::string& group);
// Splits "root.<group>.<name>" at the first known group; false when no group matches.
bool splitFullName(const std::string& root, const std::string& full, std::string* group,
                   std::string* name);
// Creates (or overwrites) a parameter of a platform group without declaration (PTZ presets).
bool createPlatformParameter(const std::string& group, const std::string& name,
                             const std::string& value, GError** error);
// Removes stored values of names the group no longer declares, or (all) every stored value.
bool pruneStore(const std::string& root, const std::string& group, bool all, std::string* error);

// Installs a package folder (package.conf, param.conf and any other files) into the root.
bool installPackage(const std::string& sourceDir, const std::string& extraBinary, bool resetValues,
                    std::string* appName, std::string* error);
// Writes platform.conf and param-defaults.conf into the root unless they exist.
bool initRoot(std::string* error);

// The HTTP server (started on demand, on the default main context).
guint16 httpServerStart(GError** error);
guint16 httpServerPort();
void httpServerStop();
// Hands a JSON text to the server's event-stream clients (thread-safe, never waits).
void httpBroadcastEvent(const std::string& json);

// Events: delivers a platform event (topics and data in one set) to subscribers, the log and the
// stream. Thread-safe, never waits for the main loop.
bool injectEvent(const _QXEventKeyValueSet* set, GError** error);
// JSON of an injected event body: {"topics": {...}, "data": {...}, "namespaces": {...}}.
_QXEventKeyValueSet* eventSetFromJson(const std::string& json, std::string* error);

// PTZ control used by the HTTP endpoints.
bool ptzMoveTo(guint channel, double pan, double tilt, double zoom, double speed, GError** error);
bool ptzGotoPreset(guint channel, int preset, GError** error);  // preset < 0: home
bool ptzSavePreset(guint channel, guint number, const std::string& name, GError** error);
std::string ptzStatusJson(guint channel, GError** error);

}  // namespace embra
