#include "app/AboutDialog.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutDialog::AboutDialog(const QString& version, const QString& build, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Vantle Tavrix"));
    setObjectName(QStringLiteral("AboutDialog"));
    // Closing deletes the dialog, so a caller must not use its pointer after the dialog is closed.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* name = new QLabel(QStringLiteral("Vantle Tavrix"), this);
    QFont nameFont = name->font();
    nameFont.setBold(true);
    // 1.6 times the label's default size, so a 10 pt default becomes 16 pt.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignHCenter);

    auto* versionLabel = new QLabel(QStringLiteral("Version %1 (%2)").arg(version, build), this);
    versionLabel->setObjectName(QStringLiteral("version"));
    // Plain text, so the version and build strings are shown as given and never read as markup.
    versionLabel->setTextFormat(Qt::PlainText);
    versionLabel->setAlignment(Qt::AlignHCenter);

    auto* blurb = new QLabel(QStringLiteral("Watch a host’s live review session and send it to SDI or HDMI output."), this);
    blurb->setWordWrap(true);
    blurb->setAlignment(Qt::AlignHCenter);

    // The year comes from the clock when the dialog is built, not from the build.
    auto* copyright = new QLabel(QStringLiteral("© %1 Vantle").arg(QDate::currentDate().year()), this);
    copyright->setAlignment(Qt::AlignHCenter);
    QPalette dim = copyright->palette();
    // Dims the line with the palette's own disabled text colour rather than a fixed colour, so it
    // follows the current theme.
    dim.setColor(QPalette::WindowText, dim.color(QPalette::Disabled, QPalette::WindowText));
    copyright->setPalette(dim);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 16);
    layout->setSpacing(8);
    layout->addWidget(name);
    layout->addWidget(versionLabel);
    layout->addSpacing(6);
    layout->addWidget(blurb);
    layout->addWidget(copyright);
    layout->addSpacing(6);
    layout->addWidget(buttons);
    // Only the width is fixed; the height follows the layout, including the wrapped description.
    setFixedWidth(360);
}
