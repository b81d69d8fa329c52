#pragma once
// The host's main window: loads the module, embeds the screen whose window handle the load
// returns, and unloads the module when the window closes. A failed load is reported and leaves
// the window usable, so the user can correct the connection and load again.

#include "host/HostOptions.h"
#include "host/ModuleLibrary.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    // Receives the message of every error (a message box by default).
    using ErrorReporter = std::function<void(const QString &message)>;

    explicit HostWindow(HostOptions options, QWidget *parent = nullptr);
    ~HostWindow() override;

    void setErrorReporter(ErrorReporter reporter) { reporter_ = std::move(reporter); }

    // What the user chose when asked about records being edited before the module goes away.
    enum class UnsavedChoice { Save, Discard, Cancel };
    // Asks "Hay cambios sin grabar…"; an empty prompt (the default) shows a message box with
    // Grabar / Descartar / Cancelar.
    using UnsavedPrompt = std::function<UnsavedChoice()>;
    void setUnsavedPrompt(UnsavedPrompt prompt) { prompt_ = std::move(prompt); }
    // Before the loaded module goes away (reload, new connection, unload, closing the window):
    // new records nobody typed into are dropped; when records are still being edited or
    // inserted the user is asked, and they are posted or cancelled as chosen. False when the
    // module must stay: the user cancelled, or a post failed (its error reported, the edit
    // left in place).
    bool settleUnsavedChanges();
    const HostOptions &options() const { return options_; }
    // Takes effect at the next load.
    void setOptions(HostOptions options) { options_ = std::move(options); }

    // Unloads what is loaded, then loads the module and embeds its screen. False (the error
    // reported) when it could not.
    bool loadModule();
    // Calls the module's unload once for the load in place; harmless when nothing is loaded.
    void unloadModule();
    bool isLoaded() const { return loaded_; }
    // The embedded screen; null when nothing is loaded.
    QWidget *moduleScreen() const { return screen_; }
    // The text shown in place of the screen while nothing is loaded.
    QString placeholderText() const;
    // What "Ayuda > Acerca de" says: the versions of the module, the framework and Qt, and the
    // application server's identity.
    QString aboutText() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    UnsavedChoice askUnsaved();
    void buildHelpMenu();
    void fail(const QString &message);
    void showPlaceholder(const QString &text);
    void editConnection();
    void screenClosed();

    HostOptions options_;
    ErrorReporter reporter_;
    UnsavedPrompt prompt_;
    std::unique_ptr<ModuleLibrary> library_;
    // A module unloaded before is kept mapped: its code may still be referred to.
    std::vector<std::unique_ptr<ModuleLibrary>> retired_;
    QPointer<QWidget> screen_;
    bool loaded_ = false;
    bool unloading_ = false;
    QVBoxLayout *area_ = nullptr;
    QLabel *placeholder_ = nullptr;
    QLabel *identity_ = nullptr;
};
