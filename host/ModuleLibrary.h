#pragma once
// A module file loaded into the host process, and its entry points.

#include <QString>
#include <cstdint>
#include <memory>

struct HostOptions;

class ModuleLibrary {
public:
    struct Identity {
        QString guidNet;
        QString nameNet;
        QString publicKeyToken;
    };

    // Loads the file and finds its nine entry points. Null with a message in *error when the file
    // cannot be loaded or is not a Tarvex module.
    static std::unique_ptr<ModuleLibrary> open(const QString &path, QString *error);

    // The module stays mapped until the process ends, even after this object goes: code of a
    // Qt module can still be referred to (metaobjects, queued events) after its unload.
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary &) = delete;
    ModuleLibrary &operator=(const ModuleLibrary &) = delete;

    const QString &path() const { return path_; }

    // The application server's identity, through the three W getters.
    Identity identity() const;
    // The file's own version ("fileVersion" of its version note), read from the file; empty
    // when it carries none.
    QString fileVersion() const;
    // Calls the W load with the options' values; the window handle, or 0 with the module's
    // message in *error.
    std::uint32_t load(const HostOptions &options, QString *error) const;
    void unload() const;

private:
    struct EntryPoints;
    ModuleLibrary(QString path, std::unique_ptr<EntryPoints> entries);

    QString path_;
    std::unique_ptr<EntryPoints> entries_;
};
