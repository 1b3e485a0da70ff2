#pragma once

#include <QPointer>
#include <QWidget>

class QScrollArea;

// A bubble inside the window that points at an anchor view from below and holds one content
// view. It stays until it is closed in code (or by Escape, when set); closing hides it and
// reports closed(). Escape pressed inside it never reaches the views beneath.
class PopoverView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kArrowHeight = 8;
    static constexpr int kArrowHalfWidth = 9;
    static constexpr int kCornerRadius = 10;

    // content becomes a child of the bubble; its size is the content size.
    PopoverView(QWidget* content, QSize contentSize, QWidget* parent);

    // Shows the bubble below anchor (any view in the same window), its arrow at the anchor's
    // horizontal centre, kept inside the parent.
    void showRelativeTo(QWidget* anchor);
    // Closing gives the keyboard focus, when it was inside, back to the parent.
    void close();
    void setClosesOnEscape(bool closes) { _closesOnEscape = closes; }
    bool isShown() const { return isVisible(); }
    QWidget* content() const { return _content; }
    // Follows the anchor after the window was laid out again.
    void reposition();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setHeight(int contentHeight);

    QWidget* _content;
    QScrollArea* _scroll = nullptr;
    QSize _contentSize;
    QPointer<QWidget> _anchor;
    int _arrowX = 0;
    bool _closesOnEscape = false;
};
