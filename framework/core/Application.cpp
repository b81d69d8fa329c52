#include "framework/core/Application.h"

#include <QCoreApplication>
#include <algorithm>

namespace fw {

namespace {
void shutdownAtExit() {
    Application::instance().shutdown();
}
} // namespace

Application &Application::instance() {
    static Application application;
    return application;
}

Application::~Application() {
    // Static destruction: the QApplication is gone, so widgets can no longer be destroyed safely.
    for (auto &object : owned_)
        (void)object.release();
}

void Application::adopt(std::unique_ptr<QObject> object) {
    hookShutdown();
    QObject *adopted = object.get();
    owned_.push_back(std::move(object)); // on failure the object goes with the argument
    QObject::connect(adopted, &QObject::destroyed, [this](QObject *gone) { forget(gone); });
}

void Application::forget(QObject *object) {
    // Destroyed by someone else: drop it without deleting it a second time.
    auto it = std::find_if(owned_.begin(), owned_.end(),
                           [object](const auto &owned) { return owned.get() == object; });
    if (it != owned_.end()) {
        (void)it->release();
        owned_.erase(it);
    }
}

void Application::release(QObject *object) {
    auto it = std::find_if(owned_.begin(), owned_.end(),
                           [object](const auto &owned) { return owned.get() == object; });
    if (it == owned_.end())
        return;
    std::unique_ptr<QObject> doomed = std::move(*it);
    owned_.erase(it);
    doomed.reset();
}

bool Application::owns(const QObject *object) const {
    return object != nullptr
           && std::any_of(owned_.begin(), owned_.end(),
                          [object](const auto &owned) { return owned.get() == object; });
}

std::vector<QObject *> Application::objects() const {
    std::vector<QObject *> result;
    result.reserve(owned_.size());
    for (const auto &owned : owned_)
        result.push_back(owned.get());
    return result;
}

int Application::atShutdown(std::function<void()> handler) {
    hookShutdown();
    shutdownHandlers_.emplace_back(++lastHandlerId_, std::move(handler));
    return lastHandlerId_;
}

void Application::cancelAtShutdown(int id) {
    std::erase_if(shutdownHandlers_, [id](const auto &entry) { return entry.first == id; });
}

void Application::hookShutdown() {
    auto *app = QCoreApplication::instance();
    if (shutdownHooked_ || app == nullptr)
        return;
    shutdownHooked_ = true;
    // aboutToQuit comes while everything still works; the post routine covers programs that
    // never run an event loop (it runs from the QApplication's destructor).
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] { shutdownAtExit(); });
    qAddPostRoutine(shutdownAtExit);
}

void Application::shutdown() noexcept {
    while (!shutdownHandlers_.empty()) {
        auto handler = std::move(shutdownHandlers_.back().second);
        shutdownHandlers_.pop_back();
        try {
            handler();
        } catch (...) {
            // Nobody is left to tell: the process is ending. Keep freeing the rest.
        }
    }
    while (!owned_.empty()) {
        std::unique_ptr<QObject> doomed = std::move(owned_.back());
        owned_.pop_back();
        doomed.reset();
    }
}

} // namespace fw
