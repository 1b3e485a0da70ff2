#pragma once

#include <QString>

// Cleans one log message for sharing: join codes obfuscated, IPv4 addresses cut to their first
// number, credentials, user names, passwords, long tokens and Basic values redacted, WebSocket
// URL paths removed. Stateless; callable from any thread.
QString sanitize(const QString& message);

// The same rules run by ICU's regular-expression engine. sanitize() hands it the rare message the
// scanner does not classify (digits or blanks outside ASCII, letters whose case folding gives ASCII
// letters); tests hold the two to the same output.
QString sanitizeWithRegex(const QString& message);

// "OBF:" + hex of the code's UTF-8 bytes XOR-ed with the three-byte obfuscation key.
QString obfuscateCode(const QString& code);
