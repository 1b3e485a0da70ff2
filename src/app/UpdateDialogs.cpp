/*
 * Shows the update prompts as Qt dialogs. Each UpdatePrompts call first closes the dialog it
 * showed last, then opens a new one on the parent and keeps a guarded pointer to it. The offer
 * dialog shows the version and date as plain text. It shows the release notes in a browser that
 * loads no resources and follows no links; HTML notes are first stripped of script, style and
 * embedding elements. Its Download button passes the release link to the injected opener, which
 * defaults to the desktop's browser, and it is disabled when UpdateChecker does not allow the
 * link.
 */
#include "app/UpdateDialogs.h"

#include "platform/updater/UpdateChecker.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Notes longer than this many characters are cut off before they are checked for emptiness,
// sanitised or shown.
constexpr qsizetype kMaxNotesChars = 200000;

// Shows feed text without fetching anything it points at (images, style sheets) and without
// following links: Qt's rich text runs no scripts, so what is left is formatting.
class ReleaseNotesView : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;

    // Every image, style sheet or other resource the notes refer to resolves to nothing, so
    // showing them makes no request.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

QString productName() { return QStringLiteral("Vantle Tavrix"); }

// Takes out what rich text from a feed must not bring along: scripts, style sheets, embedded
// pictures and frames. Qt's rich text would not run or fetch them, but would show empty boxes.
QString sanitizedHtml(QString html)
{
    // Removes each whole element with its content. The back-reference makes the closing tag match
    // the opening one, and .*? stops at the first such closing tag, across line breaks.
    static const QRegularExpression blocks(
        QStringLiteral(R"(<(script|style|iframe|object|embed|svg)\b[^>]*>.*?</\1\s*>)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // Then removes single tags, including an opening iframe, object or embed that the pass above
    // left because it had no closing tag.
    static const QRegularExpression tags(QStringLiteral(R"(<(img|link|meta|iframe|object|embed|base)\b[^>]*>)"),
                                         QRegularExpression::CaseInsensitiveOption);
    html.remove(blocks);
    html.remove(tags);
    return html;
}

} // namespace

UpdateAvailableDialog::UpdateAvailableDialog(const AppcastItem& release, const QString& currentVersion,
                                             const QString& notes, UrlOpener opener, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Software Update"));
    setObjectName(QStringLiteral("UpdateAvailableDialog"));
    // Deleted when closed, which also nulls the QPointer that UpdateDialogs keeps to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(520, 380);

    auto* heading = new QLabel(QStringLiteral("A new version of %1 is available.").arg(productName()), this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    heading->setFont(headingFont);

    QString info = QStringLiteral("%1 %2 is available; you have %3.")
                       .arg(productName(), release.displayVersion(), currentVersion);
    // A release without a valid date leaves the sentence out.
    if (release.publicationDate.isValid())
        info += QStringLiteral(" Released %1.").arg(release.publicationDate.toUTC().toString(QStringLiteral("d MMMM yyyy")));
    auto* details = new QLabel(info, this);
    // Plain text, so version strings from the feed are never read as markup.
    details->setTextFormat(Qt::PlainText);
    details->setWordWrap(true);

    auto* notesTitle = new QLabel(QStringLiteral("Release notes:"), this);
    notes_ = new ReleaseNotesView(this);
    notes_->setObjectName(QStringLiteral("releaseNotes"));
    notes_->setOpenLinks(false);
    notes_->setOpenExternalLinks(false);
    // Links in the notes take the palette's link colour.
    notes_->document()->setDefaultStyleSheet(
        QStringLiteral("a { color: %1; }").arg(palette().color(QPalette::Link).name()));
    const QString shown = notes.left(kMaxNotesChars);
    // Notes that are only white space count as none. Otherwise Qt's heuristic decides: HTML goes
    // through sanitizedHtml, and anything else is shown as plain text.
    if (shown.trimmed().isEmpty())
        notes_->setPlainText(QStringLiteral("No release notes were published for this version."));
    else if (Qt::mightBeRichText(shown))
        notes_->setHtml(sanitizedHtml(shown));
    else
        notes_->setPlainText(shown);

    auto* buttons = new QDialogButtonBox(this);
    auto* later = buttons->addButton(QStringLiteral("Later"), QDialogButtonBox::RejectRole);
    download_ = buttons->addButton(QStringLiteral("Download"), QDialogButtonBox::AcceptRole);
    download_->setDefault(true);
    const QUrl link = release.downloadLink;
    // Enabled only when UpdateChecker::isAllowedUrl accepts the link; the tooltip explains a
    // disabled button.
    download_->setEnabled(UpdateChecker::isAllowedUrl(link));
    if (!download_->isEnabled())
        download_->setToolTip(QStringLiteral("This release names no secure download page."));
    connect(later, &QPushButton::clicked, this, &QDialog::reject);
    // The link and opener are captured by value, so the click depends on the dialog alone; with a
    // null opener the dialog just closes as accepted.
    connect(download_, &QPushButton::clicked, this, [this, link, opener = std::move(opener)] {
        if (opener)
            opener(link);
        accept();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    layout->addWidget(heading);
    layout->addWidget(details);
    layout->addWidget(notesTitle);
    layout->addWidget(notes_, 1);
    layout->addWidget(buttons);
}

void UpdateDialogs::openInBrowser(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

UpdateDialogs::UpdateDialogs(QWidget* parent, UrlOpener opener)
    : parent_(parent)
    , opener_(std::move(opener))
{
}

void UpdateDialogs::showUpdateAvailable(const AppcastItem& release, const QString& currentVersion,
                                        const QString& notes)
{
    // Closing the previous prompt keeps to one update dialog at a time; the QPointer is already
    // null if that dialog was closed and deleted.
    if (current_)
        current_->close();
    auto* dialog = new UpdateAvailableDialog(release, currentVersion, notes, opener_, parent_);
    current_ = dialog;
    dialog->open();
}

void UpdateDialogs::showUpToDate(const QString& currentVersion)
{
    showMessage(QStringLiteral("You’re up to date"),
                QStringLiteral("You’re up to date."),
                QStringLiteral("%1 %2 is the newest version available.").arg(productName(), currentVersion), false);
}

void UpdateDialogs::showCheckFailed()
{
    showMessage(QStringLiteral("Update Error"), QStringLiteral("The update check could not be completed."),
                QStringLiteral("The update information could not be loaded. Please try again later."), true);
}

void UpdateDialogs::showChecksOff()
{
    showMessage(QStringLiteral("Update Error"), QStringLiteral("Update checks are off."),
                QStringLiteral("This installation has no update feed set, so %1 cannot look for new versions.")
                    .arg(productName()),
                true);
}

void UpdateDialogs::showMessage(const QString& title, const QString& text, const QString& informative, bool warning)
{
    if (current_)
        current_->close();
    // Both message kinds share this box; the warning flag only picks the icon.
    auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                                QMessageBox::Ok, parent_);
    box->setObjectName(QStringLiteral("UpdateMessage"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Gives the main message label a minimum width of 320 pixels, so short texts are not wrapped
    // into a narrow box.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { min-width: 320px; }"));
    current_ = box;
    box->open();
}
