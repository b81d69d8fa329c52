#pragma once
// One load of the real module, as a host does it: DIzUZiri.tvxm opened with dlopen (once per
// process, never closed, like the host), ZOpLoadDllW over an SQLite file, the form found from the
// window handle it returns, ZOpUnLoadDll at the end. Controls and datasets are found by
// objectName; nothing of the module's own code is linked into the caller.

#include "framework/data/DataSet.h"

#include <QString>
#include <QVariant>
#include <QWidget>
#include <utility>
#include <vector>

class ModuleSession {
public:
    // The module file: TARVEX_BIN_DIR/DIzUZiri.tvxm unless a path is given.
    static QString defaultModulePath();

    // Loads the module over the SQLite file at databasePath (created when missing) as user.
    // ok() tells whether the load returned a window; error() holds the module's message if not.
    explicit ModuleSession(const QString &databasePath, const QString &modulePath = {},
                           const QString &user = QStringLiteral("ADMIN"));
    ~ModuleSession(); // unloads
    ModuleSession(const ModuleSession &) = delete;
    ModuleSession &operator=(const ModuleSession &) = delete;

    bool ok() const { return form_ != nullptr; }
    const QString &error() const { return error_; }
    QWidget *form() const { return form_; }

    // A control of the form by objectName; null when there is none of that type.
    template<class T = QWidget> T *control(const char *name) const {
        return form_ != nullptr ? form_->findChild<T *>(QLatin1String(name)) : nullptr;
    }
    // A dataset of the data module by objectName ("QryGpPSegu"); null when absent.
    fw::DataSet *dataSet(const char *name) const;
    // The data module's object, owned by the application object.
    QObject *dataModule() const;

    // Appends a security parameter record with values written after the new-row defaults and
    // posts it.
    void postRecord(const std::vector<std::pair<QString, QVariant>> &values) const;
    // Closes and opens the security parameter dataset again, as a new query does: the controls
    // show the stored record and the form refreshes from it.
    void reopenRecord() const;

private:
    QString error_;
    QWidget *form_ = nullptr;
};
