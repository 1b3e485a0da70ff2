#pragma once

// Small helpers shared by the fuzz targets.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The input exactly as it would arrive on the wire.
inline QByteArray fuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A broken property: say which and stop, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void fuzzFail(const char* property, const QString& detail)
{
    std::fprintf(stderr, "property broken: %s\n  %s\n", property, qUtf8Printable(detail.left(2000)));
    std::abort();
}

inline void fuzzCheck(bool holds, const char* property, const QString& detail = {})
{
    if (!holds)
        fuzzFail(property, detail);
}
