#pragma once

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

// Comparisons of Qt texts that print readable text when they fail.
#define EXPECT_QSTR_EQ(actual, expected) EXPECT_EQ(QString(actual).toStdString(), QString(expected).toStdString())
#define EXPECT_LINES_EQ(actual, expected) \
    EXPECT_EQ(QStringList(actual).join(QLatin1Char('\n')).toStdString(), QStringList(expected).join(QLatin1Char('\n')).toStdString())
