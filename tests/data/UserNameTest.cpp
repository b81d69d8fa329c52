// The user's name of each history row, looked up in the user list, which is fetched once, at the
// first row that has a user code.

#include "tests/data/DataModuleFixture.h"

#include <QHash>

namespace {

void appendHistory(fw::DataSet &history, fw::Field &code, const QVariant &value) {
    history.append();
    code.setValue(value);
    history.post();
}

// Each row of history shows the name expected for its user code, and no row is missing or extra
// (all of them fetched first: the history opens with its current record while its tab is not
// opened).
void expectNames(fw::DataSet &history, fw::Field &code, fw::Field &name,
                 const QHash<QString, QString> &expected) {
    history.last();
    ASSERT_EQ(history.recordCount(), expected.size());
    for (int row = 0; row < history.recordCount(); ++row) {
        const QString rowCode = history.valueAt(row, code).toString();
        SCOPED_TRACE(rowCode.toStdString());
        ASSERT_TRUE(expected.contains(rowCode));
        EXPECT_EQ(history.valueAt(row, name).toString(), expected[rowCode]);
    }
}

} // namespace

TEST_F(DataModuleTest, RowWithoutUserCodeShowsNoNameAndFetchesNoList) {
    addUser("ADMIN", "Administrador General");
    openIfClosed(*dm->QryGnHicla);
    appendHistory(*dm->QryGnHicla, *dm->QryGnHiclaCOD_USUA, QVariant());
    dm->QryGnHicla->close();
    dm->QryGnHicla->open();
    ASSERT_EQ(dm->QryGnHicla->recordCount(), 1);
    const QVariant name = dm->QryGnHicla->valueAt(0, *dm->QryGnHiclaDtfNmbUsuar);
    EXPECT_TRUE(name.isValid());
    EXPECT_EQ(name.toString(), "");
    EXPECT_FALSE(dm->QryGnUsuar->active());
}

TEST_F(DataModuleTest, NamesComeFromTheListAsFirstFetched) {
    addUser("ADMIN", "Administrador General");
    addUser("PEREZ", "Juan Pérez");
    fw::DataSet &history = *dm->QryGnHicla;
    openIfClosed(history);
    appendHistory(history, *dm->QryGnHiclaCOD_USUA, "ADMIN");
    ASSERT_TRUE(dm->QryGnUsuar->active());
    addUser("NUEVO", "Usuario Nuevo"); // after the list was fetched
    for (const char *code : {"admin", "NUEVO", "PEREZ", "PERE", ""})
        appendHistory(history, *dm->QryGnHiclaCOD_USUA, code);

    history.close();
    history.open();
    const QHash<QString, QString> expected = {
        {"ADMIN", "Administrador General"},
        {"admin", ""}, // letter case counts
        {"NUEVO", ""}, // the list is not read again
        {"PEREZ", "Juan Pérez"},
        {"PERE", ""}, // whole code only
        {"", ""},
    };
    expectNames(history, *dm->QryGnHiclaCOD_USUA, *dm->QryGnHiclaDtfNmbUsuar, expected);
}

TEST_F(DataModuleTest, WritingAUserCodeShowsTheNameAtOnce) {
    addUser("PEREZ", "Juan Pérez");
    fw::DataSet &history = *dm->QryGnHicla;
    openIfClosed(history);
    appendHistory(history, *dm->QryGnHiclaCOD_USUA, QVariant());
    history.edit();
    dm->QryGnHiclaCOD_USUA->setValue("PEREZ");
    EXPECT_EQ(dm->QryGnHiclaDtfNmbUsuar->asString(), "Juan Pérez");
    dm->QryGnHiclaCOD_USUA->setValue("NADIE");
    EXPECT_EQ(dm->QryGnHiclaDtfNmbUsuar->asString(), "");
    dm->QryGnHiclaCOD_USUA->setValue(QVariant());
    EXPECT_EQ(dm->QryGnHiclaDtfNmbUsuar->asString(), "");
}

// A user list longer than one packet is not fetched whole: a code not in its first packet is
// looked up by itself, with the same rule (whole code, letter case significant), and its answer
// kept: a user added after its code was first looked up still shows no name.
TEST_F(DataModuleTest, NamesBeyondTheFirstPacketAreLookedUpByCode) {
    addUser("ADMIN", "Administrador General");
    addUser("GOMEZ", "Ana Gómez");
    addUser("PEREZ", "Juan Pérez");
    dm->QryGnUsuar->PacketRecords = 1;
    fw::DataSet &history = *dm->QryGnHicla;
    openIfClosed(history);
    for (const char *code : {"ADMIN", "PEREZ", "perez", "PERE", "GOMEZ", "NUEVO"})
        appendHistory(history, *dm->QryGnHiclaCOD_USUA, code);
    addUser("NUEVO", "Usuario Nuevo");
    addUser("OTRO", "Otro Usuario");
    appendHistory(history, *dm->QryGnHiclaCOD_USUA, "OTRO");

    history.close();
    history.open();
    const QHash<QString, QString> expected = {
        {"ADMIN", "Administrador General"},
        {"PEREZ", "Juan Pérez"},
        {"perez", ""},
        {"PERE", ""},
        {"GOMEZ", "Ana Gómez"},
        {"NUEVO", ""},            // looked up before it was added
        {"OTRO", "Otro Usuario"}, // looked up once it was there
    };
    expectNames(history, *dm->QryGnHiclaCOD_USUA, *dm->QryGnHiclaDtfNmbUsuar, expected);
    EXPECT_EQ(dm->QryGnUsuar->recordCount(), 1) << "the list stays at its first packet";
}
