#include "framework/core/Application.h"

#include <algorithm>

namespace fw {

Application &Application::instance() {
    static Application application;
    return application;
}

void Application::adopt(QObject *object) { owned_.emplace_back(object); }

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
    return std::any_of(owned_.begin(), owned_.end(),
                       [object](const auto &owned) { return owned.get() == object; });
}

} // namespace fw
