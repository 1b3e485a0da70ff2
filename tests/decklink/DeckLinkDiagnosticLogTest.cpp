/*
 * DeckLinkDiagnosticLog holds no text until reset, then keeps at most kMaxLines newline-terminated
 * lines, dropping the oldest first.
 */
#include "decklink/DeckLinkDiagnosticLog.h"

#include <gtest/gtest.h>

namespace {

TEST(DeckLinkDiagnosticLogTest, KeepsTheNewestLinesUntilReset)
{
    DeckLinkDiagnosticLog log;
    // Before any reset, text() is an empty optional; afterwards it is an empty string.
    EXPECT_FALSE(log.text());
    log.reset();
    EXPECT_EQ(log.text(), QString());

    for (int i = 0; i < DeckLinkDiagnosticLog::kMaxLines + 20; ++i)
        log.append(QStringLiteral("line %1").arg(i));
    const QStringList lines = log.text()->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), DeckLinkDiagnosticLog::kMaxLines);
    EXPECT_EQ(lines.first(), QStringLiteral("line 20"));
    EXPECT_EQ(lines.last(), QStringLiteral("line %1").arg(DeckLinkDiagnosticLog::kMaxLines + 19));
    EXPECT_TRUE(log.text()->endsWith(QLatin1Char('\n')));

    log.reset();
    log.append(QStringLiteral("fresh"));
    EXPECT_EQ(log.text(), QStringLiteral("fresh\n"));
}

} // namespace
