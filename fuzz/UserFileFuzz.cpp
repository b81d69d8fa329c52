// The user file as the server reads it at every login: any content is taken or refused with a
// ServerError naming the line, and looking a user up behaves alike. (No password is checked:
// that would only measure PBKDF2 at the iterations a line asks for.)
#include "FuzzInput.h"

#include "appserver/ServerError.h"
#include "appserver/network/UserFile.h"

using namespace appserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const network::UserFile users(fuzz::asFile(data, size, QStringLiteral("usuarios")));
    try {
        users.check();
        users.credentials(QStringLiteral("ADMIN"));
    } catch (const ServerError &) {
    }
    return 0;
}
