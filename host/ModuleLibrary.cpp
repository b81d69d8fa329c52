/*
 * Opens a shared library, checks that it exports nine functions and calls them through typed
 * pointers. The static open() is the one way to get an object, and it hands one out only with the
 * whole table filled, so the other methods call entries_ without null checks. The dlopen handle
 * isn't stored, which leaves the library mapped for the life of the process. fileVersion() uses
 * none of the entry points: it searches the bytes of the file on disk.
 */
#include "host/ModuleLibrary.h"

#include "entry/DIzUZiri.h"
#include "framework/core/HostApi.h"
#include "host/HostOptions.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <dlfcn.h>

// Taking each type from the declared function keeps the casts in step with that declaration.
// decltype doesn't evaluate its operand, so the host needs no definition of these functions at
// link time.
struct ModuleLibrary::EntryPoints {
    decltype(&getServerPublicTW) publicTW = nullptr;
    decltype(&getServerNameNetW) nameNetW = nullptr;
    decltype(&getServerGuidNetW) guidNetW = nullptr;
    decltype(&ZOpLoadDllW) loadW = nullptr;
    decltype(&getServerPublicT) publicT = nullptr;
    decltype(&getServerNameNet) nameNet = nullptr;
    decltype(&getServerGuidNet) guidNet = nullptr;
    decltype(&ZOpUnLoadDll) unload = nullptr;
    decltype(&ZOpLoadDll) load = nullptr;
};

namespace {

// A missing symbol is noted and the search goes on, so open() can name all the absent ones in a
// single message.
template<class F> bool resolve(void *handle, const char *name, F &target, QStringList &missing) {
    // dlsym hands out an object pointer; POSIX guarantees it converts to a function pointer.
    target = reinterpret_cast<F>(dlsym(handle, name));
    if (target == nullptr)
        missing << QString::fromLatin1(name);
    return target != nullptr;
}

} // namespace

// Writes *error only on failure and without a null check, so callers must pass a valid pointer.
std::unique_ptr<ModuleLibrary> ModuleLibrary::open(const QString &path, QString *error) {
    const QFileInfo file(path);
    if (!file.exists()) {
        *error = QStringLiteral("No existe el módulo %1.").arg(path);
        return nullptr;
    }
    if (!file.isFile()) {
        *error = QStringLiteral("%1 no es un archivo de módulo.").arg(path);
        return nullptr;
    }
    // An absolute path contains a slash, so dlopen takes it as a file and skips the library search
    // path. RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL
    // keeps the module's symbols from satisfying libraries loaded later.
    void *handle
        = dlopen(QFile::encodeName(file.absoluteFilePath()).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *error = QStringLiteral("No se pudo cargar el módulo %1: %2")
                     .arg(path, QString::fromLocal8Bit(dlerror()));
        return nullptr;
    }
    auto entries = std::make_unique<EntryPoints>();
    QStringList missing;
    resolve(handle, "getServerPublicTW", entries->publicTW, missing);
    resolve(handle, "getServerNameNetW", entries->nameNetW, missing);
    resolve(handle, "getServerGuidNetW", entries->guidNetW, missing);
    resolve(handle, "ZOpLoadDllW", entries->loadW, missing);
    resolve(handle, "getServerPublicT", entries->publicT, missing);
    resolve(handle, "getServerNameNet", entries->nameNet, missing);
    resolve(handle, "getServerGuidNet", entries->guidNet, missing);
    resolve(handle, "ZOpUnLoadDll", entries->unload, missing);
    resolve(handle, "ZOpLoadDll", entries->load, missing);
    if (!missing.isEmpty()) {
        dlclose(handle); // nothing of it ran
        *error = QStringLiteral("%1 no es un módulo Tarvex: le falta %2.")
                     .arg(path, missing.join(QStringLiteral(", ")));
        return nullptr;
    }
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<ModuleLibrary>(
        new ModuleLibrary(file.absoluteFilePath(), std::move(entries)));
}

ModuleLibrary::ModuleLibrary(QString path, std::unique_ptr<EntryPoints> entries)
    : path_(std::move(path))
    , entries_(std::move(entries)) {}

// Defined here because unique_ptr needs the complete EntryPoints to delete it. Neither dlclose nor
// the module's unload is called.
ModuleLibrary::~ModuleLibrary() = default;

// The values are positional: guidNet, nameNet, publicKeyToken. All three are QStrings, so a
// swapped order would still compile.
ModuleLibrary::Identity ModuleLibrary::identity() const {
    const auto text = [](auto getter) {
        // A getter that leaves the pointer null yields an empty QString.
        const char16_t *value = nullptr;
        getter(&value);
        return QString::fromUtf16(value);
    };
    return {text(entries_->guidNetW), text(entries_->nameNetW), text(entries_->publicTW)};
}

std::uint32_t ModuleLibrary::load(const HostOptions &o, QString *error) const {
    // Points into the option's own buffer without a copy, so it is valid only while that string
    // lives unchanged.
    const auto w
        = [](const QString &text) { return reinterpret_cast<const char16_t *>(text.utf16()); };
    const std::uint32_t handle
        = entries_->loadW(0, w(o.protocol), w(o.alias), w(o.server), w(o.user), w(o.password),
                          w(o.company), w(o.extraParameters), w(o.clientInfo));
    if (handle == 0) {
        // Only a zero handle asks for the message; otherwise *error keeps what it held.
        fw::bstr::Owned message(TvxTakeLoadError());
        *error = message.get() != nullptr
                     ? message.toQString()
                     : QStringLiteral("El módulo no devolvió ninguna ventana.");
    }
    return handle;
}

void ModuleLibrary::unload() const {
    entries_->unload();
}

QString ModuleLibrary::fileVersion() const {
    // The version note is a JSON text in the file, found without loading anything more.
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Matched byte for byte: the note must start with this key and have no spaces there.
    const qsizetype start = bytes.indexOf(QByteArrayLiteral("{\"type\":\"tvxm\""));
    if (start < 0)
        return {};
    // The note ends at its NUL, which must be cut off because the JSON parser rejects trailing
    // bytes. With start 1000 and end 1200, 200 bytes are parsed; with no NUL, -1 takes the rest of
    // the file.
    const qsizetype end = bytes.indexOf('\0', start);
    const QJsonDocument note
        = QJsonDocument::fromJson(bytes.mid(start, end < 0 ? -1 : end - start));
    // A note that doesn't parse gives an empty object, and so an empty version.
    return note.object().value(QLatin1String("fileVersion")).toString();
}
