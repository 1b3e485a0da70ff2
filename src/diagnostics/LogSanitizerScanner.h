#pragma once

#include <QString>
#include <QStringView>

// The sanitiser's nine rules as hand-written matchers that try the alternatives in the order a
// backtracking matcher does, with the same output as the regular expressions. They handle text
// whose characters outside ASCII are all ordinary for every rule: no digit, no blank, nothing
// that folds to an ASCII letter.
namespace LogSanitizerScanner {

// Whether the matchers classify every character of the text; if not, the expressions must run.
bool canScan(QStringView text);

// The nine rules over a text canScan() accepts.
QString sanitize(const QString& message);

// Appends "OBF:" and the hex of the code's UTF-8 bytes XOR-ed with the three-byte obfuscation key.
void appendObfuscated(QString& out, QStringView code);

} // namespace LogSanitizerScanner
