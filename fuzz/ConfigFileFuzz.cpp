// tarvex-appserver's settings: any configuration file, and any command line (one argument a
// line), is read or refused with a UsageError naming what is wrong.
#include "FuzzInput.h"

#include "server/Console.h"
#include "server/Options.h"

using namespace appserver::program;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    QStringList arguments{QStringLiteral("tarvex-appserver")};
    if (data[0] % 2 == 0) {
        arguments << QStringLiteral("--config")
                  << fuzz::asFile(data + 1, size - 1, QStringLiteral("appserver.conf"));
    } else {
        const QString text = QString::fromUtf8(fuzz::asBytes(data + 1, size - 1));
        arguments << text.split(u'\n');
    }
    try {
        readOptions(arguments);
    } catch (const UsageError &) {
    } catch (const StartError &) {
    }
    return 0;
}
