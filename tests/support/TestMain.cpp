// Every test program runs with a real QApplication on the offscreen platform (unless the caller
// chose a platform), as the host would provide one, and with the tests' own fonts only
// (tests/support/fonts.conf.in), so that no measure of text depends on the machine's fonts.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                     : qgetenv("QT_QPA_PLATFORM"));
    qputenv("FONTCONFIG_FILE", TARVEX_TEST_FONTCONFIG);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
