/*
 * Declares the reference sanitiser functions the benchmark compares against.
 */
#pragma once

#include <QString>

namespace reference {

QString sanitize(const QString& message);
QString obfuscateCode(const QString& code);

} // namespace reference
