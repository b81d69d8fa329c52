/*
 * Opens the module with dlopen, calls its exported load and unload functions, and reaches the form
 * and datasets through Qt objects. The constructor records the module path, resolves the entry
 * points, loads, and turns the returned window handle into a widget; a standard exception on the
 * way becomes the error text. The destructor looks the recorded path up again to unload, so it
 * must still be the one this session loaded.
 */
#include "tests/admin/ModuleSession.h"

#include "entry/DIzUZiri.h"
#include "framework/core/Application.h"
#include "framework/core/HostApi.h"

#include <QFile>
#include <QHash>
#include <dlfcn.h>
#include <stdexcept>

namespace {

// decltype takes the types from the declarations without linking the functions, so a changed
// signature reaches the casts below.
struct EntryPoints {
    decltype(&ZOpLoadDllW) load = nullptr;
    decltype(&ZOpUnLoadDll) unload = nullptr;
};

// Opened once per module file and kept mapped, as the host does.
const EntryPoints &entryPoints(const QString &path) {
    // Only a module with both symbols is inserted, so a failed open is tried again on the next
    // call. The returned reference points into the hash: use it before another path is inserted.
    static QHash<QString, EntryPoints> opened;
    if (auto found = opened.constFind(path); found != opened.constEnd())
        return *found;
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error(std::string("dlopen: ") + dlerror());
    EntryPoints entries;
    // POSIX guarantees that dlsym's object pointer converts to a function pointer.
    entries.load = reinterpret_cast<decltype(&ZOpLoadDllW)>(dlsym(handle, "ZOpLoadDllW"));
    entries.unload = reinterpret_cast<decltype(&ZOpUnLoadDll)>(dlsym(handle, "ZOpUnLoadDll"));
    if (entries.load == nullptr || entries.unload == nullptr)
        throw std::runtime_error("the module lacks ZOpLoadDllW or ZOpUnLoadDll");
    return *opened.insert(path, entries);
}

// The pointer leads into value's own buffer, so the string must outlive the call that reads it;
// hence the named locals in the constructor.
const char16_t *text(const QString &value) {
    return reinterpret_cast<const char16_t *>(value.utf16());
}

QString currentModule;

} // namespace

QString ModuleSession::defaultModulePath() {
    return qEnvironmentVariable("TARVEX_BIN_DIR") + QStringLiteral("/DIzUZiri.tvxm");
}

ModuleSession::ModuleSession(const QString &databasePath, const QString &modulePath,
                             const QString &user) {
    currentModule = modulePath.isEmpty() ? defaultModulePath() : modulePath;
    try {
        const EntryPoints &entries = entryPoints(currentModule);
        const QString protocol = QStringLiteral("sqlite"), alias = QStringLiteral("tarvex"), empty,
                      client = QStringLiteral("21.0.0.0;01/02/2024");
        const std::uint32_t handle
            = entries.load(0, text(protocol), text(alias), text(databasePath), text(user),
                           text(empty), text(empty), text(empty), text(client));
        if (handle == 0) {
            TvxBSTR message = TvxTakeLoadError();
            error_
                = message != nullptr ? QString::fromUtf16(message) : QStringLiteral("load failed");
            TvxSysFreeString(message);
            return;
        }
        form_ = QWidget::find(static_cast<WId>(handle));
        if (form_ == nullptr)
            error_ = QStringLiteral("no widget has the window handle the load returned");
    } catch (const std::exception &e) {
        error_ = QString::fromLocal8Bit(e.what());
    }
}

ModuleSession::~ModuleSession() {
    try {
        // Runs after a failed load too. If the module could not be opened, entryPoints throws
        // again, and an exception leaving a destructor would end the process.
        entryPoints(currentModule).unload();
    } catch (...) {
        // Nothing was loaded.
    }
}

QObject *ModuleSession::dataModule() const {
    for (QObject *object : fw::Application::instance().objects())
        if (object->objectName() == QLatin1String("DtmGnPSegu"))
            return object;
    return nullptr;
}

fw::DataSet *ModuleSession::dataSet(const char *name) const {
    QObject *module = dataModule();
    return module != nullptr ? module->findChild<fw::DataSet *>(QLatin1String(name)) : nullptr;
}

// Needs a successful load, since the dataset is dereferenced at once. Values are set in the order
// given.
void ModuleSession::postRecord(const std::vector<std::pair<QString, QVariant>> &values) const {
    fw::DataSet &record = *dataSet("QryGpPSegu");
    record.append();
    for (const auto &[name, value] : values)
        record.fieldByName(name).setValue(value);
    record.post();
}

void ModuleSession::reopenRecord() const {
    fw::DataSet &record = *dataSet("QryGpPSegu");
    record.close();
    record.open();
}
