#pragma once

#include <QString>

// The machine's model name as the firmware reports it: the DMI product name, else the device-tree
// model, else the machine architecture; trimmed, with no zero bytes. Stateless; any thread.
QString hardwareModelName();
// The same, reading the firmware files below rootFolder instead of "/".
QString hardwareModelName(const QString& rootFolder);
