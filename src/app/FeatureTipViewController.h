#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// The content of the one-time tip that points at the DeckLink output button: a title, a line of
// text and "OK" on 320 by 120 points.
class FeatureTipViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 120;

    explicit FeatureTipViewController(QWidget* parent = nullptr);

    // Run by "OK".
    std::function<void()> onDismiss;
    void handleDismiss();

    QLabel* titleLabel() const { return _titleLabel; }
    QLabel* bodyLabel() const { return _bodyLabel; }
    QPushButton* okButton() const { return _okButton; }

private:
    QLabel* _titleLabel;
    QLabel* _bodyLabel;
    QPushButton* _okButton;
};
