#pragma once
// The "Contacts Manager": the contacts tree with the find bar, the sliding
// bottom panel with its five buttons, the context menu and the keys, a view
// of ContactsManagerSession. One instance, not modal; cards open in card
// editors bound to their entry. Backup and restore run in the "Backup"
// window; a restore is unpacked beside the contacts and swapped in only
// when complete.
#include "core/contacts/contacts_manager_session.h"
#include "ui/common/file_chooser.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeView;

namespace velmar::ui {

struct AppState;
class CardEditor;
class ContactsTreeModel;
class Prompts;
class SlidingPanel;

class ContactsManager final : public QWidget {
    Q_OBJECT
public:
    using NodeId = ContactsTree::NodeId;

    // The file dialogs the window asks for; tests answer in their place.
    using FileRequest = ui::FileRequest;
    using FileAnswer = ui::FileAnswer;
    using FileChooser = ui::FileChooser;
    using ColorAnswer = std::function<void(std::optional<QColor>)>;
    using ColorChooser = std::function<void(QWidget* parent, const QColor& initial, ColorAnswer answer)>;

    // Shows the one contacts manager, bringing it to the front when it is
    // open already.
    static ContactsManager* Open(AppState& app, QWidget* parent, Prompts* prompts = nullptr);
    // The open one, if any.
    static ContactsManager* Instance();
    ~ContactsManager() override;

    ContactsManagerSession& session() { return *session_; }
    QTreeView* view() const { return view_; }
    ContactsTreeModel* model() const { return model_; }
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    void setColorChooser(ColorChooser chooser) { chooseColor_ = std::move(chooser); }

    // The commands, as the menu, the keys and the buttons give them.
    void Run(ContactsCommand command);
    void Backup();
    void Restore();
    // Dragging `dragged` onto `target` (none: empty space).
    void DropEntry(NodeId dragged, std::optional<NodeId> target);
    // vCard export of the selected entry (or everything) and import into
    // the selected folder (or the top level).
    void ExportVCard();
    void ImportVCard();
    // The card editor showing a card, if any.
    CardEditor* editorOf(NodeId node) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ContactsManager(AppState& app, QWidget* parent, Prompts& prompts);
    void Build();
    void Rebuild();
    void RefreshButtons();
    void SelectNode(std::optional<NodeId> node);
    void ShowBox(const TContactsBox& box, std::function<void(int)> answered = {});
    // A change the store could not save: the user is told why.
    void ShowFailure(const Result<void>& result);
    bool RefuseWhileUnsaved();
    void FindTextEdited(const QString& text);
    void FindClicked();
    void AllClicked();
    void ShowMenu(const QPoint& pos);
    bool Key(int key, Qt::KeyboardModifiers modifiers);

    void OpenCard();
    void CloseCard();
    void AddFolder();
    void AddCard();
    void Rename();
    void Colour();
    void Delete();

    AppState& app_;
    Prompts& prompts_;
    std::unique_ptr<ContactsManagerSession> session_;
    FileChooser chooseFile_;
    ColorChooser chooseColor_;
    std::map<std::string, QPointer<CardEditor>> editors_; // by card id
    bool refreshing_ = false;
    bool busy_ = false; // a backup window is open
    QString lastFindText_;

    QLineEdit* findEdit_ = nullptr;
    QPushButton* findBt_ = nullptr;
    QPushButton* allBt_ = nullptr;
    QTreeView* view_ = nullptr;
    ContactsTreeModel* model_ = nullptr;
    SlidingPanel* panel_ = nullptr;
    QToolButton* newFolderBt_ = nullptr;
    QToolButton* newCardBt_ = nullptr;
    QToolButton* deleteBt_ = nullptr;
    QToolButton* backupBt_ = nullptr;
    QToolButton* restoreBt_ = nullptr;
};

} // namespace velmar::ui
