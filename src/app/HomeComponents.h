#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

class AppIconView;
class DebugModeManager;
class QLabel;
class QLineEdit;
class QSpacerItem;
class QTimer;

// The application's short version ("1.8"); nothing when the build carries none.
std::optional<QString> bundleShortVersion();

// Text styles of the screens, in logical pixels, from the system font.
namespace TextStyle {
QFont body();        // 13
QFont title2();      // 17
QFont headline();    // 13, bold
QFont subheadline(); // 11
QFont callout();     // 12
QFont systemFont(int pixelSize);
} // namespace TextStyle

// Icon and title in a row, the version line under it ("v1.8", "v1.8 Debug", "vUnknown").
class HeaderView : public QWidget {
    Q_OBJECT
public:
    HeaderView(DebugModeManager& debugMode, std::optional<QString> version, QWidget* parent = nullptr);

    static QString versionLine(const std::optional<QString>& version, bool debug);

    AppIconView* iconView() const { return icon_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* versionLabel() const { return version_; }

private:
    void refreshVersion();

    DebugModeManager& debugMode_;
    std::optional<QString> versionText_;
    AppIconView* icon_;
    QLabel* title_;
    QLabel* version_;
};

// A label over a rounded text field; the caller sets the width.
class CustomTextField : public QWidget {
    Q_OBJECT
public:
    CustomTextField(const QString& label, const QString& placeholder, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLabel* label() const { return label_; }
    QLineEdit* lineEdit() const { return field_; }

signals:
    void textChanged(const QString& text);

private:
    QLabel* label_;
    QLineEdit* field_;
};

enum class ButtonColorScheme { Blue, Gray };

// A flat rounded button, 32 high; while loading it shows a small spinner in place of its title and
// cannot be pressed. The caller sets the width.
class CustomButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;

    CustomButton(const QString& title, ButtonColorScheme scheme, QWidget* parent = nullptr);

    ButtonColorScheme colorScheme() const { return scheme_; }
    bool isLoading() const { return loading_; }
    void setLoading(bool loading);
    // The rectangle the spinner is drawn in while loading.
    QRect spinnerRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateSpinnerTimer();

    ButtonColorScheme scheme_;
    bool loading_ = false;
    int spinnerStep_ = 0;
    QTimer* spinnerTimer_;
};

// A vertical gap of fixed height; on this platform the macOS height applies.
struct ConditionalSpacer {
    qreal iOSHeight = 0;
    qreal macOSHeight = 0;
    qreal tvOSHeight = 0;

    int height() const;
    // A fixed-height spacer item for a vertical layout (owned by the layout it is added to).
    QSpacerItem* makeItem() const;
};

// The home screen's background: navy at the centre to black at a radius of the larger side.
class BackgroundRadialMain : public QWidget {
    Q_OBJECT
public:
    explicit BackgroundRadialMain(QWidget* parent = nullptr);

    static void paint(QPainter& painter, const QRectF& area);

protected:
    void paintEvent(QPaintEvent* event) override;
};
