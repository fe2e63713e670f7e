#pragma once
// The program's pictures: the logo from the resource file and small glyphs
// painted here, so every picture is the program's own and needs no image
// plugin.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QUrl>

namespace velmar::ui {

// Makes the resources of the ui library known (it is a static library).
void InitUiResources();

// The bundled notification chime, as a sound effect loads it.
QUrl ChimeUrl();

QIcon LogoIcon();
QPixmap LogoPixmap(int size);
// Tree pictures 0..6: account root, Inbox, Outbox, Sent, Draft, Trash, user folder.
QIcon FolderIcon(int picture);
// The contacts tree's folders, closed or open.
QIcon ContactsFolderIcon(bool open);
// Row pictures 0..3: unread, read, unread protected, read protected.
QIcon RowIcon(int picture);
// PDS status pictures 0..4.
QIcon PdsIcon(int status);
// Task view pictures (account, send, receive, remove, message) and marks (busy, done, failed).
QIcon TaskIcon(int picture);
QIcon TaskMarkIcon(int mark);
enum class Glyph { New, Reply, Forward, SendReceive, More, Contacts, Delete, Accounts, Configuration, About,
                   CreateFolder, DeleteFolder, RenameFolder, Highlight, Unread, Pds, Structure, Priority, Status,
                   Lock, Card };
QIcon GlyphIcon(Glyph glyph, int variant = 0);

// The header gradient: per channel b + (c - b) * cos(x*pi/(2W)) * cos(y*pi/(2H)),
// with c = RGB 222, 236, 243 and b the panel's background.
QImage HeaderGradient(int width, int height, const QColor& background);

} // namespace velmar::ui
