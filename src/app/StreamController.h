#pragma once

#include <QString>
#include <QWidget>

#include <functional>

// The stream page pushed once the join code is accepted.
class StreamController : public QWidget {
    Q_OBJECT
public:
    StreamController(const QString& displayName, const QString& code, std::function<void()> onBack,
                     QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
