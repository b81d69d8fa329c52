/*
 * Hosts one module at a time: opens its library, calls its load, finds the returned window handle
 * as a widget and places it in the central area. loaded_ marks a load that still owes an unload,
 * screen_ the embedded widget, and the placeholder fills the area otherwise. Whatever takes the
 * module away at the user's wish (reload, unload, new connection, closing the window) goes through
 * settleUnsavedChanges first; loadModule and unloadModule themselves ask nothing.
 */
#include "host/HostWindow.h"

#include "host/ConnectionDialog.h"

#include "framework/controls/ErrorGuard.h"
#include "framework/core/Version.h"
#include "framework/data/DataSet.h"
#include "framework/forms/MessageBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString kTitle = QStringLiteral("Tarvex");
}

HostWindow::HostWindow(HostOptions options, QWidget *parent)
    : QMainWindow(parent)
    , options_(std::move(options)) {
    setObjectName(QStringLiteral("HostWindow"));
    setWindowTitle(kTitle);
    // Spanish buttons whatever Qt's language; a database's own words under "Mostrar detalles".
    reporter_ = [](const QString &message) {
        const fw::ErrorText text = fw::splitDatabaseDetail(message);
        fw::ShowError(text.main, text.detail);
    };

    auto *central = new QWidget(this);
    area_ = new QVBoxLayout(central);
    area_->setContentsMargins(0, 0, 0, 0);
    placeholder_ = new QLabel(central);
    placeholder_->setObjectName(QStringLiteral("HostPlaceholder"));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    placeholder_->setMargin(24);
    area_->addWidget(placeholder_);
    setCentralWidget(central);

    identity_ = new QLabel(this);
    identity_->setObjectName(QStringLiteral("HostIdentity"));
    statusBar()->addWidget(identity_, 1);
    buildMenus();
    showPlaceholder(QStringLiteral("El módulo no está cargado."));
    // The bars' heights are added on top, so that 807 by 558 is left for the central area.
    resize(807, 558 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

// Unloads here, while the child widgets and library_ still exist; both are destroyed after this
// body.
HostWindow::~HostWindow() {
    unloadModule();
}

// Reload and unload settle the edits in their own handlers; the connection command does so in
// editConnection, and quitting in closeEvent.
void HostWindow::buildMenus() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("&Módulo"));
    QAction *reload = menu->addAction(QStringLiteral("&Cargar de nuevo"), this, [this] {
        if (settleUnsavedChanges())
            loadModule();
    });
    reload->setObjectName(QStringLiteral("ActCargarDeNuevo"));
    reload->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    QAction *unload = menu->addAction(QStringLiteral("&Descargar"), this, [this] {
        if (settleUnsavedChanges())
            unloadModule();
    });
    unload->setObjectName(QStringLiteral("ActDescargar"));
    QAction *connection
        = menu->addAction(QStringLiteral("C&onexión..."), this, [this] { editConnection(); });
    connection->setObjectName(QStringLiteral("ActConexion"));
    menu->addSeparator();
    QAction *quit = menu->addAction(QStringLiteral("&Salir"), this, &QWidget::close);
    quit->setObjectName(QStringLiteral("ActSalir"));
    quit->setShortcut(QKeySequence::Quit);
    buildHelpMenu();
}

void HostWindow::buildHelpMenu() {
    QMenu *help = menuBar()->addMenu(QStringLiteral("A&yuda"));
    help->setObjectName(QStringLiteral("MnuAyuda"));
    // The screen's own list of keys; the screen's menu has it too (F1 inside the screen).
    QAction *keys = help->addAction(QStringLiteral("&Atajos de teclado"), this, [this] {
        if (screen_)
            if (auto *list = screen_->findChild<QAction *>(QStringLiteral("AtajosTeclado1")))
                list->trigger();
    });
    keys->setObjectName(QStringLiteral("ActAtajosTeclado"));
    // Loading and unloading don't touch this menu, so the state is worked out each time it opens.
    connect(help, &QMenu::aboutToShow, keys, [this, keys] { keys->setEnabled(screen_); });
    QAction *about = help->addAction(QStringLiteral("Acerca &de..."), this,
                                     [this] { fw::ShowMessage(aboutText()); });
    about->setObjectName(QStringLiteral("ActAcercaDe"));
}

// library_ outlives an unload, so the module's version and identity are still given then; "no
// cargado" appears only until a first library has been opened.
QString HostWindow::aboutText() const {
    QStringList lines{QStringLiteral("Tarvex - administración de autenticación")};
    if (library_) {
        const QString version = library_->fileVersion();
        lines << QStringLiteral("Módulo %1, versión %2")
                     .arg(QFileInfo(library_->path()).fileName(),
                          version.isEmpty() ? QStringLiteral("desconocida") : version);
    } else {
        lines << QStringLiteral("Módulo: no cargado");
    }
    lines << QStringLiteral("Framework %1").arg(fw::frameworkVersion())
          << QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion()));
    if (library_) {
        const ModuleLibrary::Identity id = library_->identity();
        lines << QStringLiteral("Servidor de aplicaciones %1 %2, token %3")
                     .arg(id.nameNet, id.guidNet, id.publicKeyToken);
    }
    return lines.join(u'\n');
}

// Each failure below shows its reason in the placeholder and leaves no load in place, so the user
// can call this again. Callers with edits to keep must settle them before, as the first step
// already unloads.
bool HostWindow::loadModule() {
    unloadModule();

    const QString path = QFileInfo(options_.modulePath).absoluteFilePath();
    // An unchanged path reuses the open library. For a new path library_ is replaced only after
    // the open succeeded, so a failed open leaves the earlier library in place.
    if (!library_ || library_->path() != path) {
        QString error;
        auto library = ModuleLibrary::open(path, &error);
        if (!library) {
            identity_->clear();
            fail(error);
            return false;
        }
        if (library_)
            retired_.push_back(std::move(library_));
        library_ = std::move(library);
    }
    const ModuleLibrary::Identity id = library_->identity();
    identity_->setText(QStringLiteral("%1 · servidor %2 %3 · token %4")
                           .arg(QFileInfo(library_->path()).fileName(), id.nameNet, id.guidNet,
                                id.publicKeyToken));

    // Applies to the default database alone; for a server the user chose, no folder is created.
    if (options_.defaultServer
        && options_.protocol.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0) {
        // The folder of the users' passwords: its owner's alone.
        const QString folder = QFileInfo(options_.server).absolutePath();
        // Two steps, because mkpath takes no permissions: for /d/share/tarvex/tarvex.db it makes
        // /d/share, then mkdir adds tarvex with access for its owner only. mkdir fails on a folder
        // that exists, hence the isDir test before it.
        if (!QDir().mkpath(QFileInfo(folder).absolutePath())
            || !(QFileInfo(folder).isDir()
                 || QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                             | QFileDevice::ExeOwner))) {
            fail(QStringLiteral("No se pudo crear la carpeta de datos %1.").arg(folder));
            return false;
        }
    }

    QString error;
    const std::uint32_t handle = library_->load(options_, &error);
    // Zero means that the load failed and set error; loaded_ is still false, so no unload is
    // called for it.
    if (handle == 0) {
        fail(error);
        return false;
    }
    // Set before the handle is looked up: unloadModule returns at once while this is false, and a
    // load whose window isn't found must still be unloaded.
    loaded_ = true;
    QWidget *screen = QWidget::find(handle);
    if (screen == nullptr) {
        // Before fail, because unloadModule writes its own placeholder text, which would replace
        // the error.
        unloadModule();
        fail(QStringLiteral("El módulo devolvió la ventana %1, que no es de este proceso.")
                 .arg(handle));
        return false;
    }
    screen_ = screen;
    placeholder_->hide();
    // Found by its handle, the screen now lives inside the host's window as an ordinary child
    // widget rather than a native child window: painting, focus and grabbing then work alike on
    // every platform.
    screen->setAttribute(Qt::WA_NativeWindow, false);
    // Also makes the screen a child of the central widget, so it no longer stands as a window of
    // its own.
    area_->addWidget(screen);
    screen->installEventFilter(this);
    screen->show();
    // A screen titled "Usuarios" gives "Usuarios - Tarvex"; without a title the host's own name
    // stands alone.
    setWindowTitle(screen->windowTitle().isEmpty()
                       ? kTitle
                       : screen->windowTitle() + QStringLiteral(" - ") + kTitle);
    resize(screen->size().width(), screen->size().height() + menuBar()->sizeHint().height()
                                       + statusBar()->sizeHint().height());
    return true;
}

// The test of loaded_ makes repeated calls harmless: closing the window unloads, and the
// destructor then finds nothing to do.
void HostWindow::unloadModule() {
    if (!loaded_)
        return;
    // Keeps eventFilter and screenClosed from treating a close that comes from this unload as the
    // user leaving the screen.
    unloading_ = true;
    // screen_ is null if the widget has been destroyed already; otherwise it is detached while it
    // still exists, before the module's code runs.
    if (screen_) {
        screen_->removeEventFilter(this);
        area_->removeWidget(screen_);
    }
    library_->unload();
    loaded_ = false;
    unloading_ = false;
    screen_ = nullptr;
    setWindowTitle(kTitle);
    showPlaceholder(
        QStringLiteral("El módulo está descargado.\nMódulo > Cargar de nuevo lo abre otra vez."));
}

QString HostWindow::placeholderText() const {
    return placeholder_->text();
}

// The placeholder keeps the message on view after the reporter's box is closed. With an empty
// reporter it is the only sign.
void HostWindow::fail(const QString &message) {
    showPlaceholder(
        QStringLiteral("No se pudo abrir el módulo:\n%1\n\nMódulo > Conexión... cambia "
                       "los datos de conexión; Módulo > Cargar de nuevo lo intenta otra vez.")
            .arg(message));
    if (reporter_)
        reporter_(message);
}

void HostWindow::showPlaceholder(const QString &text) {
    placeholder_->setText(text);
    placeholder_->show();
}

void HostWindow::editConnection() {
    ConnectionDialog dialog(options_, this);
    // Cancelling either the dialog or the question about edits leaves both the options and the
    // loaded module as they were.
    if (dialog.exec() != QDialog::Accepted || !settleUnsavedChanges())
        return;
    options_ = dialog.options();
    // The dialog may bring in a password where the start had none, so the protection is applied
    // again, before the load uses it.
    keepPasswordOutOfCoreDumps(options_.password);
    loadModule();
}

// An ignored event keeps the window open with its module. Otherwise the module is unloaded before
// the close is accepted.
void HostWindow::closeEvent(QCloseEvent *event) {
    if (!settleUnsavedChanges()) {
        event->ignore();
        return;
    }
    unloadModule();
    event->accept();
}

HostWindow::UnsavedChoice HostWindow::askUnsaved() {
    QMessageBox box(QMessageBox::Question, kTitle,
                    QStringLiteral("Hay cambios sin grabar. ¿Desea grabarlos antes de "
                                   "continuar?"),
                    QMessageBox::NoButton, this);
    QPushButton *save = box.addButton(QStringLiteral("&Grabar"), QMessageBox::AcceptRole);
    QPushButton *discard
        = box.addButton(QStringLiteral("&Descartar"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QStringLiteral("&Cancelar"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    // Compared by button, so Escape or closing the box counts as Cancel, the choice that loses
    // nothing.
    if (box.clickedButton() == save)
        return UnsavedChoice::Save;
    return box.clickedButton() == discard ? UnsavedChoice::Discard : UnsavedChoice::Cancel;
}

// Works in two passes: the first collects every dataset being edited, so the user is asked once
// for all of them, and the second posts or cancels each.
bool HostWindow::settleUnsavedChanges() {
    if (!loaded_)
        return true;
    // The host and the module share the framework library, so the module's datasets are among
    // the framework's live ones (the host has none of its own).
    std::vector<QPointer<fw::DataSet>> editing;
    for (fw::DataSet *ds : fw::DataSet::liveDataSets()) {
        try {
            // Comes before the isEditing test, so that a new record nobody typed into doesn't
            // raise the question.
            ds->discardUntouchedInsert();
        } catch (...) {
            // Text being typed that the record refuses: the user sees why, and nothing goes.
            reporter_(fw::messageOf(std::current_exception()));
            return false;
        }
        if (ds->isEditing())
            editing.emplace_back(ds);
    }
    if (editing.empty())
        return true;
    // A prompt that was set replaces the message box, so the choice can be made without one.
    const UnsavedChoice choice = prompt_ ? prompt_() : askUnsaved();
    if (choice == UnsavedChoice::Cancel)
        return false;
    for (const QPointer<fw::DataSet> &ds : editing) {
        // Settling one dataset can end the edit of another or destroy it, so each is checked
        // again; the QPointer turns null for a destroyed one.
        if (!ds || !ds->isEditing())
            continue;
        try {
            if (choice == UnsavedChoice::Save)
                ds->post();
            else
                ds->cancel();
        } catch (...) {
            // The record stays as the user left it, and so does the module.
            reporter_(fw::messageOf(std::current_exception()));
            // Stops at the first failure: datasets settled before it stay settled, and the rest
            // are still being edited.
            return false;
        }
    }
    return true;
}

bool HostWindow::eventFilter(QObject *watched, QEvent *event) {
    // The screen closed itself (its own exit command): the load is over, so unload it. Queued,
    // because the form is still inside its close handling, which may yet refuse the close.
    if (watched == screen_ && event->type() == QEvent::Close && !unloading_)
        QTimer::singleShot(0, this, &HostWindow::screenClosed);
    // The event is only observed, never swallowed, so the screen goes through its normal close
    // handling.
    return QMainWindow::eventFilter(watched, event);
}

// Runs from the event loop, when things may have moved on. A screen still visible has refused the
// close and stays loaded; one unloaded in the meantime needs nothing more.
void HostWindow::screenClosed() {
    if (loaded_ && !unloading_ && screen_ && !screen_->isVisible())
        unloadModule();
}
