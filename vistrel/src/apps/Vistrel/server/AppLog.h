// One log line of the tampering application, stamped with the caller's file and line.
#pragma once

#include "common/Common.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"

#define VISTREL_APP_LOG(level)                                                                   \
    ::Corvane::LoggerItemStream(                                                                 \
        ::Corvane::safeDeref(::Corvane::safeDeref(::Corvane::LoggerCreater::getLogger()).get()), \
        (level), __FILE__, static_cast<uint32_t>(__LINE__))
