#pragma once
// The application object shared by the host and every module loaded in the process: it owns the
// forms and data modules that modules create through CreateForm, and it holds the error a
// failed module load left for its host.

#include <QObject>
#include <QString>
#include <concepts>
#include <memory>
#include <vector>

namespace fw {

// A form or data module created through the application object. The constructor only builds
// components; creation handlers (a form's FormCreate) run in afterConstruction, once the
// module-wide reference already points at the object.
class Creatable {
public:
    virtual ~Creatable() = default;
    virtual void afterConstruction() {}
};

class Application {
public:
    static Application &instance();

    // Creates a T owned by the application object. ref is set before T's creation handlers run
    // and set back to null (with the object destroyed) when they throw; the error propagates.
    template<class T>
        requires std::derived_from<T, QObject> && std::derived_from<T, Creatable>
    void CreateForm(T *&ref) {
        auto *object = new T(nullptr);
        ref = object;
        adopt(object);
        try {
            object->afterConstruction();
        } catch (...) {
            ref = nullptr;
            release(object);
            throw;
        }
    }

    // Destroys an object created by CreateForm (no-op for null or objects it does not own).
    void release(QObject *object);
    bool owns(const QObject *object) const;

    // The message of the error that ended the last load of a module, taken once by the host.
    void setLoadError(const QString &message) { loadError_ = message; }
    QString takeLoadError() { return std::exchange(loadError_, QString()); }

private:
    Application() = default;
    void adopt(QObject *object);
    std::vector<std::unique_ptr<QObject>> owned_;
    QString loadError_;
};

} // namespace fw
