/*
 * Builds the About window from a copy of the notice's addresses and opens the links clicked in it.
 * Each link carries a fixed key, which ActivateLink maps back to the stored address and passes to
 * OpenWeb or OpenMail; these check it again before calling the replaceable `openUrl`. The service
 * address goes to `composeTo` instead when that is set. ShowFor keeps to one window through a
 * shared guarded pointer.
 */
#include "ui/app/about_window.h"

#include "core/settings/data_paths.h"
#include "platform/library_versions.h"
#include "ui/common/icons.h"
#include "ui/common/text.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmar::ui {

namespace {

// Becomes null by itself when the window is deleted on closing, so the next ShowFor builds a new
// one.
QPointer<AboutWindow> g_open; // the one open now, if any

// A link whose target is a fixed key: the address itself, which came from
// the network, never becomes markup.
QString Link(const char* key, const QString& text)
{
    // Both values go into one `arg` call, so a "%1" inside the text is not taken for a
    // placeholder.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(QLatin1String(key), text.toHtmlEscaped());
}

} // namespace

AboutWindow::AboutWindow(const TPopups& popups, QWidget* parent) : QDialog(parent), popups_(popups)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("AboutWindow"));
    setWindowTitle(QStringLiteral("About ") + Q(kProductTitle));
    // Set here so that a caller can replace it after construction.
    openUrl = [](const QUrl& page) { QDesktopServices::openUrl(page); };

    auto* logo = new QLabel(this);
    logo->setPixmap(LogoPixmap(64));
    auto* name = new QLabel(Q(kProductTitle), this);
    QFont big = name->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    name->setFont(big);
    auto* version = new QLabel(QStringLiteral("version %1 (build %2)")
                                   .arg(QLatin1String(kDisplayVersion), Q(kClientBuild)),
                               this);
    version->setObjectName(QStringLiteral("Version"));

    QString libs;
    // The line break goes before every entry but the first, so the list has no empty line at
    // either end.
    for (const auto& [lib, ver] : platform::LibraryVersions())
        libs += (libs.isEmpty() ? QString() : QStringLiteral("\n")) + Q(lib) + QLatin1Char(' ') + Q(ver);
    versions_ = new QLabel(libs, this);
    // Keeps the line breaks and stops a name or version from being read as markup.
    versions_->setTextFormat(Qt::PlainText);
    versions_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // An address that fails its check gets no row, so a notice without addresses leaves the label
    // empty.
    QStringList rows;
    if (IsWebAddress(popups_.HomeUrl))
        rows << Link("home", QStringLiteral("Visit our web page"));
    if (IsWebAddress(popups_.ProtUrl))
        rows << Link("protocol", QStringLiteral("The VLMP protocol"));
    if (IsWebAddress(popups_.Donate))
        rows << Link("donate", QStringLiteral("Make a donation"));
    if (IsPlainMailAddress(popups_.ServiceEmail))
        rows << QStringLiteral("Write to us: ") + Link("service", Q(popups_.ServiceEmail));
    if (IsPlainMailAddress(popups_.StandardEmail))
        rows << QStringLiteral("Support: ") + Link("support", Q(popups_.StandardEmail));
    links_ = new QLabel(rows.join(QStringLiteral("<br>")), this);
    links_->setTextFormat(Qt::RichText);
    // With external links on, QLabel would try to open the bare key, such as "home", as a URL and
    // would not emit `linkActivated`.
    links_->setOpenExternalLinks(false);
    links_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(links_, &QLabel::linkActivated, this, &AboutWindow::ActivateLink);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so its click arrives as `rejected`; closing then
    // deletes the window.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* head = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->addWidget(name);
    titles->addWidget(version);
    head->addWidget(logo, 0, Qt::AlignTop);
    head->addLayout(titles, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("Built with:"), this));
    layout->addWidget(versions_);
    layout->addSpacing(8);
    layout->addWidget(links_);
    layout->addStretch(1);
    layout->addWidget(buttons);
}

// An unknown key does nothing.
void AboutWindow::ActivateLink(const QString& link)
{
    if (link == QLatin1String("home"))
        OpenWeb(popups_.HomeUrl);
    else if (link == QLatin1String("protocol"))
        OpenWeb(popups_.ProtUrl);
    else if (link == QLatin1String("donate"))
        OpenWeb(popups_.Donate);
    else if (link == QLatin1String("service")) {
        // Checked here because the `composeTo` path bypasses the check in OpenMail.
        if (!IsPlainMailAddress(popups_.ServiceEmail))
            return;
        if (composeTo)
            composeTo(popups_.ServiceEmail);
        else
            OpenMail(popups_.ServiceEmail);
    } else if (link == QLatin1String("support"))
        OpenMail(popups_.StandardEmail);
}

void AboutWindow::OpenWeb(const std::string& url)
{
    // Calling an empty std::function throws, so a cleared `openUrl` turns the click into a no-op.
    if (!IsWebAddress(url) || !openUrl)
        return;
    // Strict parsing rejects a malformed address instead of repairing it, and the scheme is then
    // tested on the parsed result, the very value that is opened.
    const QUrl page(Q(url), QUrl::StrictMode);
    const QString scheme = page.scheme().toLower();
    if (page.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        openUrl(page);
}

void AboutWindow::OpenMail(const std::string& address)
{
    if (!IsPlainMailAddress(address) || !openUrl)
        return;
    openUrl(QUrl(QStringLiteral("mailto:") + Q(address)));
}

AboutWindow* AboutWindow::ShowFor(const TPopups& popups, QWidget* parent)
{
    // A window already open keeps the addresses it was built with; `popups` is used only for a new
    // one.
    if (g_open) {
        g_open->raise();
        g_open->activateWindow();
        return g_open;
    }
    auto* w = new AboutWindow(popups, parent);
    g_open = w;
    w->show();
    return w;
}

} // namespace velmar::ui
