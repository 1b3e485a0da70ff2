#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class DebugModeManager;
class DebugLogPanelView;
class FileRevealer;
class LogStore;
class QWidget;

// Owns the floating "Debug Log" window. Showing it switches debug mode on; hiding or closing it
// stores its frame under "DebugLogPanelFrame" and switches debug mode off. Main thread only.
class DebugLogPanelController : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 420;
    static constexpr int kDefaultHeight = 500;
    static constexpr int kRightMargin = 20;
    static constexpr int kMinimumWidth = 300;
    static constexpr int kMinimumHeight = 200;
    static inline const QString kFrameKey = QStringLiteral("DebugLogPanelFrame");

    static DebugLogPanelController& shared();

    DebugLogPanelController(DebugModeManager& debugMode, LogStore& store, QObject* parent = nullptr);
    ~DebugLogPanelController() override;

    // The window the panel floats over (it is the panel's transient parent).
    void setMainWindow(QWidget* window);
    void setFileRevealer(std::shared_ptr<FileRevealer> revealer);

    // Brings the panel forward, building it (and switching debug mode on) when there is none.
    void show();
    // Stores the frame, drops the panel, then switches debug mode off.
    void hide();

    QWidget* panel() const { return panel_; }
    DebugLogPanelView* view() const { return view_; }
    bool isPanelVisible() const;

    // 420 by 500, 20 from the right edge of the visible area, vertically centred; a 1440 by 900 area
    // stands in when there is no screen.
    static QRect defaultFrame(std::optional<QRect> visibleArea);
    // The same for the primary screen.
    static QRect defaultFrame();
    // "{{x, y}, {w, h}}", and back (an empty rectangle for text that is not one).
    static QString frameText(const QRect& frame);
    static QRect frameFromText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect initialFrame() const;
    void dropPanel();

    DebugModeManager& debugMode_;
    LogStore& store_;
    QPointer<QWidget> mainWindow_;
    std::shared_ptr<FileRevealer> revealer_;
    QPointer<QWidget> panel_;
    QPointer<DebugLogPanelView> view_;
};
