#pragma once
// The application object shared by the host and every module loaded in the process: it owns the
// forms and data modules that modules create through CreateForm, and it holds the error a
// failed module load left for its host.
//
// Shutdown: when the event loop ends (aboutToQuit) or, failing that, while the QApplication is
// being destroyed, the shutdown handlers run (a module registers its unload there, so its objects
// go in its own order) and then whatever the application object still owns is freed, newest
// first. Widgets must not outlive the QApplication; anything left at static destruction, when
// there is none, is abandoned rather than destroyed.

#include <QObject>
#include <QString>
#include <concepts>
#include <functional>
#include <memory>
#include <utility>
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

    // Creates a T owned by the application object. ref is set before T's creation handlers run;
    // when creation fails (constructor or handlers) ref is null, nothing of the object is left,
    // and the error propagates.
    template<class T>
    requires std::derived_from<T, QObject> && std::derived_from<T, Creatable>
    void CreateForm(T *&ref) {
        ref = nullptr;
        auto created = std::make_unique<T>(nullptr);
        T *object = created.get();
        adopt(std::move(created));
        ref = object;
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
    // True while object was created by CreateForm and not yet destroyed. An owned object that
    // something else destroys (a host window deleting an embedded form) stops being owned.
    bool owns(const QObject *object) const;
    // The objects owned, oldest first.
    std::vector<QObject *> objects() const;

    // Runs handler at shutdown, before the remaining objects are freed; handlers run newest
    // first, once. Returns an id for cancelAtShutdown: a module cancels its handler when it
    // unloads, since its code may be unmapped before the process ends.
    int atShutdown(std::function<void()> handler);
    void cancelAtShutdown(int id);
    // Runs the shutdown now (idempotent until something new is created or registered).
    void shutdown() noexcept;

    // The message of the error that ended the last load of a module, taken once by the host.
    void setLoadError(const QString &message) { loadError_ = message; }
    QString takeLoadError() { return std::exchange(loadError_, QString()); }

    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

private:
    Application() = default;
    ~Application();
    void adopt(std::unique_ptr<QObject> object);
    void forget(QObject *object);
    void hookShutdown();

    std::vector<std::unique_ptr<QObject>> owned_;
    std::vector<std::pair<int, std::function<void()>>> shutdownHandlers_;
    int lastHandlerId_ = 0;
    QString loadError_;
    bool shutdownHooked_ = false;
};

} // namespace fw
