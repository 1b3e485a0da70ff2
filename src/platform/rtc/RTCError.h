#pragma once

#include <QString>

// Why an asynchronous peer-connection operation failed; description is readable text.
struct RTCError {
    QString description;
};
