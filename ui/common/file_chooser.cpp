/*
 * Builds a one-off QFileDialog from the request and returns at once; the dialog deletes itself
 * when closed.
 */
#include "ui/common/file_chooser.h"

#include <QDir>
#include <QFileDialog>

namespace velmar::ui {

void DesktopFileChooser(QWidget* parent, const FileRequest& request, FileAnswer answer)
{
    auto* dialog = new QFileDialog(parent, request.caption, QDir::homePath(), request.filter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setDefaultSuffix(request.suffix);
    if (!request.proposed.isEmpty())
        dialog->selectFile(request.proposed);
    // The lambda keeps its own copy of `answer`, because the choice comes long after this call has
    // returned.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer](const QString& file) { answer(file); });
    dialog->open();
}

} // namespace velmar::ui
