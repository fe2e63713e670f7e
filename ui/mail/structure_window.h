#pragma once
// "E-mail information": how one stored message is built (its parts, every
// header field, the header and card XML), with export of the two documents.
// The container is read on a worker thread while the window already shows.
#include "core/container/structure_report.h"
#include "core/pds/pds_status.h"

#include <QDialog>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace velmar::ui {

class Prompts;

class StructureWindow final : public QDialog {
    Q_OBJECT
public:
    // Opens the window for `container`, window-modal to `parent`; it deletes
    // itself when closed. A file that cannot be read leaves it empty.
    static void Show(QWidget* parent, const std::filesystem::path& container, const PdsSources& pds,
                     Prompts& prompts);

    enum class Document { Header, Card };

    // For tests and the export buttons.
    bool ready() const { return ready_; }
    QTabWidget* tabs() const { return tabs_; }
    QTreeWidget* structureTree() const { return structure_; }
    QTreeWidget* headerTree() const { return header_; }
    QPlainTextEdit* xmlView(Document which) const;
    QPushButton* exportButton(Document which) const;
    // Writes the document to `target` (replacing it); a failure is shown.
    bool Export(Document which, const std::filesystem::path& target);

signals:
    // Both trees are filled (or left empty for a file that cannot be read).
    void reportShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StructureWindow(QWidget* parent, std::filesystem::path container, PdsSources pds, Prompts& prompts);

    void Start();
    void HeaderRead(std::optional<THead> head);
    void Build(ReportOptions options);
    void ShowReport(const StructureReport& report);
    void AskExport(Document which);
    // Runs `work` off the GUI thread and `done` back on it, unless the window is gone.
    template <class Work, class Done>
    void RunOffThread(Work work, Done done);

    std::filesystem::path container_;
    PdsSources pds_;
    Prompts& prompts_;
    bool ready_ = false;
    std::string headerXml_;
    std::string cardXml_;

    QLabel* status_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTreeWidget* structure_ = nullptr;
    QTreeWidget* header_ = nullptr;
    QPlainTextEdit* headerView_ = nullptr;
    QPlainTextEdit* cardView_ = nullptr;
    QPushButton* exportHeader_ = nullptr;
    QPushButton* exportCard_ = nullptr;
};

} // namespace velmar::ui
