// A host that ends without unloading the module: loads DIzUZiri.tvxm (its path the first
// argument, the database the second) and returns from main with it loaded. The test that runs
// it expects a clean exit, with the form destroyed while the QApplication goes away.
#include <QApplication>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>

namespace {
using LoadW = std::uint32_t (*)(std::uint32_t, const char16_t *, const char16_t *, const char16_t *,
                                const char16_t *, const char16_t *, const char16_t *,
                                const char16_t *, const char16_t *);
}

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const auto load = reinterpret_cast<LoadW>(dlsym(module, "ZOpLoadDllW"));
    const QString server = QString::fromLocal8Bit(argv[2]);
    const std::uint32_t handle
        = load(0, u"sqlite", u"", reinterpret_cast<const char16_t *>(server.utf16()), u"ADMIN", u"",
               u"", u"", u"21.0.1.2;31/01/2024");
    QWidget *form = QWidget::find(handle);
    if (form == nullptr)
        return 3;
    QObject::connect(form, &QObject::destroyed, [] {
        std::puts("form destroyed");
        std::fflush(stdout);
    });
    std::puts("loaded");
    std::fflush(stdout);
    return 0;
}
