/*
 * Shows a selected message's marks in a narrow strip and, when opened, details about its sender
 * and the message read from its file. Show fills the widgets for an entry, and reads the file only
 * while the panel is open. Toggle changes height and visibility but loads nothing; it emits
 * toggled, and the receiver has to call Show again for the details to appear. The open_ flag links
 * the two, and hasData_ records whether the detail labels need clearing.
 */
#include "ui/main/brief_panel.h"

#include "core/common/iso_time.h"
#include "core/mailbox/list_rules.h"
#include "core/mailbox/sender_brief.h"
#include "core/pds/pds.h"
#include "core/store/folder_index.h"
#include "ui/common/icons.h"
#include "ui/common/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar::ui {

BriefPanel::BriefPanel(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFixedHeight(26);
    auto* bl = new QHBoxLayout(this);
    bl->setContentsMargins(2, 1, 2, 1);
    toggle_ = new QToolButton(this);
    toggle_->setText(QStringLiteral("+"));
    toggle_->setToolTip(QStringLiteral("Open Brief information panel"));
    toggle_->setEnabled(false);
    connect(toggle_, &QToolButton::clicked, this, &BriefPanel::Toggle);
    bl->addWidget(toggle_, 0, Qt::AlignTop);
    auto* title = new QLabel(QStringLiteral("Brief information about the sender"), this);
    photo_ = new QLabel(this);
    photo_->setFixedSize(50, 50);
    photo_->setScaledContents(true);
    name_ = new QLabel(this);
    email_ = new QLabel(this);
    city_ = new QLabel(this);
    subject_ = new QLabel(this);
    date_ = new QLabel(this);
    sizes_ = new QLabel(this);
    auto* who = new QVBoxLayout;
    who->setSpacing(0);
    who->addWidget(title);
    who->addWidget(name_);
    who->addWidget(email_);
    who->addWidget(city_);
    auto* what = new QVBoxLayout;
    what->setSpacing(0);
    what->addWidget(subject_);
    what->addWidget(date_);
    what->addWidget(sizes_);
    bl->addWidget(photo_, 0, Qt::AlignTop);
    bl->addLayout(who, 1);
    bl->addLayout(what, 1);
    // The reference to the pointer stores each new label in the array itself.
    for (QLabel*& icon : icons_) {
        icon = new QLabel(this);
        icon->setFixedSize(16, 16);
        bl->addWidget(icon, 0, Qt::AlignTop);
    }
    // The card icon is hidden along with the details because it is filled from the sender's brief;
    // the other four icons come from the entry and stay visible when closed.
    for (QWidget* w : {static_cast<QWidget*>(photo_), static_cast<QWidget*>(name_), static_cast<QWidget*>(email_),
                       static_cast<QWidget*>(city_), static_cast<QWidget*>(subject_), static_cast<QWidget*>(date_),
                       static_cast<QWidget*>(sizes_), static_cast<QWidget*>(icons_[4])})
        w->setVisible(false);
}

void BriefPanel::EnableToggle() { toggle_->setEnabled(true); }

// Takes the panel's current background colour, so a palette change shows from the next renewal on.
void BriefPanel::RenewPicture()
{
    picture_ = HeaderGradient(300, 22, palette().color(backgroundRole()));
    update();
}

void BriefPanel::paintEvent(QPaintEvent* event)
{
    // The first paint makes the picture, so the constructor need not.
    if (picture_.isNull())
        RenewPicture();
    // The temporary painter ends with this statement, before the base class starts its own on the
    // same widget. The frame is drawn afterwards and so lies over the picture.
    QPainter(this).drawImage(0, 0, picture_);
    QFrame::paintEvent(event);
}

void BriefPanel::Toggle()
{
    open_ = !open_;
    setFixedHeight(open_ ? 85 : 26);
    RenewPicture();
    toggle_->setText(open_ ? QStringLiteral("-") : QStringLiteral("+"));
    toggle_->setToolTip(open_ ? QStringLiteral("Close Brief information panel")
                              : QStringLiteral("Open Brief information panel"));
    // The same eight widgets the constructor hides; a widget added to one list belongs in the
    // other.
    for (QWidget* w : {static_cast<QWidget*>(photo_), static_cast<QWidget*>(name_), static_cast<QWidget*>(email_),
                       static_cast<QWidget*>(city_), static_cast<QWidget*>(subject_), static_cast<QWidget*>(date_),
                       static_cast<QWidget*>(sizes_), static_cast<QWidget*>(icons_[4])})
        w->setVisible(open_);
    // Sent last, when open_ already has its new value, so a Show called in response reads the
    // details if the panel has just opened.
    emit toggled();
}

void BriefPanel::Show(const TFileInfo* entry, const std::filesystem::path& contactsDir)
{
    // The detail labels are cleared only if an earlier call filled them, while the icons below are
    // cleared at each call. Either way nothing of the previous message remains when entry is null
    // or its brief cannot be read.
    if (hasData_) {
        for (QLabel* l : {name_, email_, city_, subject_, date_, sizes_})
            l->clear();
        photo_->clear();
        hasData_ = false;
    }
    for (QLabel* icon : icons_) {
        icon->clear();
        icon->setToolTip({});
    }
    if (!entry)
        return;
    const TFileInfo& e = *entry;
    icons_[0]->setPixmap(GlyphIcon(Glyph::Priority, e.Priority).pixmap(16));
    // Another value, such as 1, gets an icon but an empty tooltip; the status below treats values
    // other than 1 and 2 the same way.
    icons_[0]->setToolTip(e.Priority == 0 ? QStringLiteral("Priority Low")
                          : e.Priority == 2 ? QStringLiteral("Priority High") : QString());
    icons_[1]->setPixmap(GlyphIcon(Glyph::Status, e.Status).pixmap(16));
    icons_[1]->setToolTip(e.Status == 1 ? QStringLiteral("Status Warning")
                          : e.Status == 2 ? QStringLiteral("Status Error") : QString());
    // A higher value leaves this icon blank, as cleared above.
    if (e.PDSstatus <= 4) {
        icons_[2]->setPixmap(PdsIcon(e.PDSstatus).pixmap(16));
        icons_[2]->setToolTip(Q(PdsStatusText(e.PDSstatus)));
    }
    icons_[3]->setPixmap(GlyphIcon(Glyph::Lock, e.Encrypted ? 1 : 0).pixmap(16));
    icons_[3]->setToolTip(e.Encrypted ? QStringLiteral("This e-mail was protected.") : QString());
    // Stops before the file is read, so moving through the list with the panel closed costs no
    // file access here.
    if (!open_)
        return;
    const std::optional<TSenderBrief> brief = ReadSenderBrief(e.FilePath, contactsDir);
    if (!brief)
        return;
    // Set before the labels are filled, so the next call knows to clear them.
    hasData_ = true;
    email_->setText(Q(brief->Email));
    subject_->setText(Q(brief->Subject));
    date_->setText(Q(RowDateText(brief->Created, LocalTimeNow())));
    sizes_->setText(Q(brief->Sizes));
    icons_[4]->setPixmap(GlyphIcon(Glyph::Card, brief->CardInMessage ? 1 : 0).pixmap(16));
    if (brief->CardInMessage)
        icons_[4]->setToolTip(QStringLiteral("The e-mail has user card."));
    city_->setText(Q(brief->City));
    QPixmap photo;
    // Missing data or data that does not decode as JPEG leaves the photo label empty, and the
    // other details are still shown.
    if (!brief->Photo.empty() && photo.loadFromData(reinterpret_cast<const uchar*>(brief->Photo.data()),
                                                    static_cast<uint>(brief->Photo.size()), "JPG"))
        photo_->setPixmap(photo);
    name_->setText(Q(brief->Name));
}

} // namespace velmar::ui
