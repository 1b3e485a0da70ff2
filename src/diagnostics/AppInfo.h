#pragma once

#include <QString>

// Version, build and operating system as the session log and the backend requests show them.
QString appVersion();
QString appBuild();
QString operatingSystemDescription();
