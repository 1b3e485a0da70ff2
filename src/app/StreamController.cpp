#include "app/StreamController.h"

#include "app/AppNotifications.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

StreamController::StreamController(const QString&, const QString& code, std::function<void()>, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(code);
    setFocusPolicy(Qt::StrongFocus);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    auto* back = new QPushButton(tr("Back"), this);
    back->setObjectName(QStringLiteral("streamBackButton"));
    connect(back, &QPushButton::clicked, this, [] { emit AppNotifications::shared().streamControllerPop(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(back, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
}

void StreamController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        emit AppNotifications::shared().streamControllerPop();
        return;
    }
    QWidget::keyPressEvent(event);
}
