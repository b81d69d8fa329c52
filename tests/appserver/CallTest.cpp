// Late-bound methods of the server: "BuscarFechaServidor" answers the server's clock.
#include "ServerTestSupport.h"

namespace appserver::test {
namespace {

TEST(BuscarFechaServidor, AnswersTheServersClockAsAnOleDate) {
    QTemporaryDir folder;
    // The lambda handed to the server captures now by reference, so assigning to now later moves
    // the server's clock without reopening it.
    QDateTime now(QDate(2024, 3, 15), QTime(10, 30, 45, 123));
    const std::unique_ptr<AppServer> server
        = openSqliteServer(folder.filePath(QStringLiteral("tarvex.db")), [&now] { return now; });

    const QVariant answer = server->call(QStringLiteral("BuscarFechaServidor"));
    EXPECT_EQ(answer.typeId(), QMetaType::Double);
    EXPECT_EQ(answer.toDouble(), toOleDate(now));
    EXPECT_EQ(fromOleDate(answer.toDouble()), now);

    // 1914 is still after the OLE epoch of 30 December 1899, so the number stays positive. The
    // lower-case name must reach the same method, and the answer must follow the moved clock,
    // which a time kept from opening or from the first call would not.
    now = now.addDays(-40'000); // the clock moves: 1914
    EXPECT_EQ(fromOleDate(server->call(QStringLiteral("buscarfechaservidor")).toDouble()), now);
}

TEST(ServerMethods, RefuseArgumentsTheyDoNotTakeAndUnknownNames) {
    QTemporaryDir folder;
    const std::unique_ptr<AppServer> server
        = openSqliteServer(folder.filePath(QStringLiteral("tarvex.db")));
    EXPECT_SERVER_ERROR(server->call(QStringLiteral("BuscarFechaServidor"), {1}),
                        ErrorCategory::Refused,
                        "BuscarFechaServidor lleva 0 argumento(s) y recibió 1");
    EXPECT_SERVER_ERROR(server->call(QStringLiteral("NoExiste"), {QStringLiteral("x")}),
                        ErrorCategory::Refused, "Método desconocido: NoExiste");
}

TEST(BuscarFechaServidor, ReportsAClockThatGivesNoDate) {
    QTemporaryDir folder;
    const std::unique_ptr<AppServer> server = openSqliteServer(
        folder.filePath(QStringLiteral("tarvex.db")), [] { return QDateTime(); });
    // toOleDate turns an invalid QDateTime into NaN, so the server has to notice the missing date
    // and raise an error instead of answering with a number.
    EXPECT_SERVER_ERROR(server->call(QStringLiteral("BuscarFechaServidor")),
                        ErrorCategory::Internal, "reloj del servidor");
}

} // namespace
} // namespace appserver::test
