// The log sanitiser over any message. Whatever it is given, what it lets through holds no join code
// of digits after "deviceTavrix/", no Basic credential value and no long token; and no digit run
// that followed a code key in the message reaches the output in clear, whichever rules overlap.

#include "FuzzCheck.h"
#include "../diagnostics/JoinCodeLeak.h"

#include "diagnostics/LogSanitizer.h"

#include <QRegularExpression>

namespace {

struct Leak {
    const char* property;
    QRegularExpression pattern;
};

const std::vector<Leak>& leaks()
{
    static const std::vector<Leak> list{
        {"no join code of digits survives after deviceTavrix/", QRegularExpression(QStringLiteral(R"(deviceTavrix/\d)"))},
        {"no Basic credential value survives", QRegularExpression(QStringLiteral(R"(Basic[ \t]+[A-Za-z0-9+/=])"))},
        {"no long token survives",
         QRegularExpression(QStringLiteral(R"(token["':]?[ \t]*[=:]?[ \t]*["']?[A-Za-z0-9\-_.]{20})"),
                            QRegularExpression::CaseInsensitiveOption)},
    };
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString message = QString::fromUtf8(fuzzBytes(data, size));
    const QString clean = sanitize(message);
    for (const Leak& leak : leaks()) {
        const QRegularExpressionMatch match = leak.pattern.match(clean);
        fuzzCheck(!match.hasMatch(), leak.property,
                  QStringLiteral("in: ") + message + QStringLiteral("\n  out: ") + clean);
    }
    const QString leak = joincode::leakedJoinCode(message, sanitize);
    fuzzCheck(leak.isEmpty(), "no code digit after a code key survives", QStringLiteral("in: ") + message + QStringLiteral("\n  ") + leak);
    return 0;
}
