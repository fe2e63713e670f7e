#pragma once
// The file dialogs a window asks for, behind one function type, so a
// window never waits in a modal loop and tests can answer in its place.
#include <QString>

#include <functional>

class QWidget;

namespace velmar::ui {

struct FileRequest {
    bool save = false;
    QString caption;
    QString filter;   // "Contacts Backup Files (*.vlc)"
    QString suffix;   // "vlc"
    QString proposed; // file name the save dialog starts with
};
using FileAnswer = std::function<void(const QString& path)>; // empty when cancelled
using FileChooser = std::function<void(QWidget* parent, const FileRequest& request, FileAnswer answer)>;

// The desktop's own open or save dialog over `parent`, starting in the home
// folder; `answer` runs when a file was chosen.
void DesktopFileChooser(QWidget* parent, const FileRequest& request, FileAnswer answer);

} // namespace velmar::ui
