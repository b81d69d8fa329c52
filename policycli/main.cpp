// tarvex-policy: the password policy of a Tarvex database at the command line.
#include "policycli/Program.h"

#include <QCoreApplication>

int main(int argc, char **argv) {
    const QCoreApplication application(argc, argv);
    return policycli::runPolicyProgram(QCoreApplication::arguments());
}
