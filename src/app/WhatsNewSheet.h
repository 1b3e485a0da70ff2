#pragma once

#include "app/HomeComponents.h"

#include <QColor>
#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class QPushButton;
class QScrollArea;

// One new feature as the sheet lists it.
struct WhatsNewFeature {
    QString icon; // symbol name
    QColor tint;
    QString title;
    QString body;
};

// The features new in this version: title, version, one row per feature and "Got it". Shown once per
// version; however it closes, the version counts as seen (the presenter calls markDismissed).
class WhatsNewSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;
    static inline const QString kDismissedKey = QStringLiteral("whatsNewDismissedForVersion");

    static const QMap<QString, QList<WhatsNewFeature>>& featuresByVersion();
    // Due when the version is known, has features, and is not the one stored as seen.
    static bool shouldShow(const std::optional<QString>& version = bundleShortVersion());
    // Stores the version as seen; nothing without a version.
    static void markDismissed(const std::optional<QString>& version = bundleShortVersion());

    explicit WhatsNewSheet(const std::optional<QString>& version = bundleShortVersion(), QWidget* parent = nullptr);

    const QList<WhatsNewFeature>& features() const { return features_; }
    const QString& displayVersion() const { return displayVersion_; }
    QPushButton* gotItButton() const { return gotIt_; }
    QScrollArea* featureArea() const { return featureArea_; }
    // Sizes the sheet to its content, at most maxHeight high (the feature list scrolls beyond that).
    void fitToHeight(int maxHeight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeFeatureRow(const WhatsNewFeature& feature);
    QWidget* makeFooter();

    QString displayVersion_;
    QList<WhatsNewFeature> features_;
    QScrollArea* featureArea_ = nullptr;
    QPushButton* gotIt_ = nullptr;
};
