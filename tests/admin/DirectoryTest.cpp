// The tab "&Directorio Activo" (the directory switch, the validation type, the contracts option
// and its memory) and the table-space rule of the tab "&General".

#include "tests/admin/AdminFormFixture.h"

#include <QRadioButton>

namespace {

// Stores security parameter records, shows them in the administration form and checks how the
// directory page and the table-space edit react to stored values and to mouse clicks. The
// directory tests compare their page through expectTab, which takes the expected state of the
// switch's settings, the Novell settings and the contracts option separately. Tests that need
// given values call showStored before opening the page, so the controls are judged against a known
// record. Tests that post then read the table again, which separates what a control shows from
// what the record keeps.
const char *const kDirectory[] = {"DBENOMDOM", "DBRTIPVALI", "DBChkPED_CLAV"};
// Enabled only while the switch is "S" and the type is "N"; in every other case of the table below
// they are expected disabled.
const char *const kNovell[] = {"DBENumPort", "DBENomArbo", "DBEUseApli", "DBEPasApli"};

} // namespace

class Directory : public AdminFormTest {
protected:
    // The contracts option has two arguments of its own because it follows the type and not the
    // switch: with the switch off and type "W" it stays enabled while the settings in kDirectory
    // are disabled.
    void expectTab(bool directory, bool novell, bool contractsEnabled, Qt::CheckState contracts) {
        for (const char *name : kDirectory)
            EXPECT_EQ(c(name)->isEnabled(), directory) << name;
        for (const char *name : kNovell)
            EXPECT_EQ(c(name)->isEnabled(), novell) << name;
        auto *box = c<fw::DBCheckBox>("DBChkADICONT");
        EXPECT_EQ(box->isEnabled(), contractsEnabled) << "DBChkADICONT";
        EXPECT_EQ(box->checkState(), contracts) << "DBChkADICONT";
        // Nothing enables the administrator's e-mail.
        EXPECT_FALSE(c("DBEdtADIEMAI")->isEnabled());
        EXPECT_TRUE(c("DBCVALDIR")->isEnabled());
    }
    // Picks a validation type with the mouse.
    void choose(int type) {
        // The index is the button's place in the group: 0 WinNT, 1 LDAP, 2 API, 3 SSPI, 4 LDAP
        // NOVELL.
        QRadioButton *item = c<fw::DBRadioGroup>("DBRTIPVALI")->button(type);
        // A failed ASSERT leaves only choose, not the calling test, which then goes on with the
        // former type.
        ASSERT_TRUE(item->isEnabled());
        // A radio button reacts on its indicator and label only, so the click goes near the left
        // edge; the centre of a wide button with a short label could miss both.
        QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(6, item->height() / 2));
    }
};

// Stores no record of its own. The contracts option is enabled even here, since no type that would
// take it away has been chosen.
TEST_F(Directory, StartsWithTheSettingsOfAnUncheckedSwitch) {
    showPage(2);
    expectTab(false, false, true, Qt::Unchecked);
}

// One case: the three variants go into the record, the remaining fields are passed to expectTab.
// They are variants so that a default QVariant() can stand for a null field.
struct StoredDirectory {
    const char *name;
    QVariant switchOn, type, contracts;
    bool directory, novell, contractsEnabled;
    // Differs from the stored contracts value when the type disables the option: type "A" with "S"
    // stored is shown unchecked.
    Qt::CheckState shown;
};

// Test names and failures name the case.
inline void PrintTo(const StoredDirectory &tested, std::ostream *os) {
    *os << tested.name;
}

// WithParamInterface adds only the parameter, because the fixture already derives from the
// GoogleTest base class; TestWithParam would bring in that base a second time.
class StoredDirectoryRecord : public Directory,
                              public ::testing::WithParamInterface<StoredDirectory> {};

TEST_P(StoredDirectoryRecord, ShowsTheTabAsSwitchAndTypeSay) {
    const StoredDirectory &d = GetParam();
    showStored({{"UTI_DIRA", d.switchOn}, {"TIP_VALI", d.type}, {"ADI_CONT", d.contracts}});
    showPage(2);
    expectTab(d.directory, d.novell, d.contractsEnabled, d.shown);
    // Disabling or unchecking the box while the page is shown must not put the record into edit
    // state.
    EXPECT_EQ(record().state(), fw::DataSetState::Browse);
    // Whatever the box shows, the record keeps its value.
    EXPECT_EQ(record().fieldByName(QStringLiteral("ADI_CONT")).value(), d.contracts);
}

// Types "N", "A" and "S" take the contracts option away whatever the switch says; "W", "L", a null
// type and an unknown one leave it enabled and showing its stored value. Only a capital "S" turns
// the switch on, so "s" and null count as off.
INSTANTIATE_TEST_SUITE_P(
    Directory, StoredDirectoryRecord,
    ::testing::Values(
        StoredDirectory{"LdapNovell", "S", "N", "S", true, true, false, Qt::Unchecked},
        StoredDirectory{"WinNT", "S", "W", "S", true, false, true, Qt::Checked},
        StoredDirectory{"Ldap", "S", "L", "N", true, false, true, Qt::Unchecked},
        StoredDirectory{"Api", "S", "A", "S", true, false, false, Qt::Unchecked},
        StoredDirectory{"Sspi", "S", "S", "S", true, false, false, Qt::Unchecked},
        StoredDirectory{"NoType", "S", QVariant(), "S", true, false, true, Qt::Checked},
        StoredDirectory{"UnknownType", "S", "X", "S", true, false, true, Qt::Checked},
        StoredDirectory{"SwitchOffNovell", "N", "N", "S", false, false, false, Qt::Unchecked},
        StoredDirectory{"SwitchOffWinNT", "N", "W", "S", false, false, true, Qt::Checked},
        StoredDirectory{"NullSwitch", QVariant(), "N", QVariant(), false, false, false,
                        Qt::Unchecked},
        StoredDirectory{"LowerCaseSwitch", "s", "N", "N", false, false, false, Qt::Unchecked}),
    [](const auto &tested) { return std::string(tested.param.name); });

TEST_F(Directory, ChoosingATypeTakesTheContractsOptionAwayAndBack) {
    showStored({{"UTI_DIRA", "S"}, {"TIP_VALI", "L"}, {"ADI_CONT", "N"}});
    showPage(2);
    // The field starts at "N", so this click gives the option a checked state that the later type
    // changes can hide and bring back.
    click("DBChkADICONT"); // the user's own click writes the field
    EXPECT_EQ(record().fieldByName(QStringLiteral("ADI_CONT")).asString(), QStringLiteral("S"));

    choose(2); // "API"
    expectTab(true, false, false, Qt::Unchecked);
    // Showing the option unchecked stores nothing.
    EXPECT_EQ(record().fieldByName(QStringLiteral("ADI_CONT")).asString(), QStringLiteral("S"));
    choose(1); // "LDAP": the option comes back as it was
    expectTab(true, false, true, Qt::Checked);
    choose(4); // "LDAP NOVELL"
    expectTab(true, true, false, Qt::Unchecked);
    choose(0); // "WinNT"
    expectTab(true, false, true, Qt::Checked);
    choose(3); // "SSPI"
    // Posts while SSPI shows the option unchecked and disabled, so the "S" read back below must
    // come from the record's field and not from what the box shows.
    navigate(fw::TZNavegador::nbPost);
    ASSERT_TRUE(messages.messages().empty()) << messages.last().toStdString();
    // The two equal values differ in meaning: "S" in TIP_VALI is the SSPI type, "S" in ADI_CONT is
    // the checked option.
    EXPECT_EQ(stored("GN_PSEGU", "TIP_VALI"), QVariant(QStringLiteral("S")));
    EXPECT_EQ(stored("GN_PSEGU", "ADI_CONT"), QVariant(QStringLiteral("S")));
    EXPECT_FALSE(c("DBChkADICONT")->isEnabled());
}

// Type "N" disables the contracts option and "W" leaves it enabled, so between them the two passes
// show that the switch changes neither outcome.
TEST_F(Directory, UncheckingTheSwitchDisablesItsSettingsWhileContractsFollowTheType) {
    for (const char *type : {"N", "W"}) {
        SCOPED_TRACE(type);
        showStored({{"UTI_DIRA", "S"}, {"TIP_VALI", type}, {"ADI_CONT", "S"}});
        showPage(2);
        click("DBCVALDIR");
        // Compares the text; comparing the two char pointers directly would compare addresses.
        const bool novell = QLatin1String(type) == QLatin1String("N");
        expectTab(false, false, !novell, novell ? Qt::Unchecked : Qt::Checked);
        click("DBCVALDIR");
        expectTab(true, novell, !novell, novell ? Qt::Unchecked : Qt::Checked);
        // Gives up what the two clicks did before the next pass stores and shows another record.
        navigate(fw::TZNavegador::nbCancel);
    }
}

// ---- Table space
// ---------------------------------------------------------------------------------

TEST_F(AdminFormTest, UncheckingTableSpacePutsTheDefaultNameIntoTheRecord) {
    // The stored name differs from the default one, so the replacement is visible in the edit and
    // in the table.
    showStored({{"ACT_SEGU", "S"}, {"UTI_TBLE", "S"}, {"NOM_TBLE", "MI_TABLESPACE"}});
    showPage(0);
    auto *name = c<fw::DBEdit>("DBEdit1");
    EXPECT_TRUE(name->isEnabled());
    EXPECT_EQ(name->text(), QStringLiteral("MI_TABLESPACE"));

    click("DBCUtiTble");
    EXPECT_EQ(name->text(), QStringLiteral("TARVEX_TMP"));
    EXPECT_FALSE(name->isEnabled());
    click("DBCUtiTble"); // checking again keeps the text
    EXPECT_TRUE(name->isEnabled());
    EXPECT_EQ(name->text(), QStringLiteral("TARVEX_TMP"));
    // The third click leaves the box unchecked again (on, off, on, off), so the post stores "N"
    // together with the default name.
    click("DBCUtiTble");
    navigate(fw::TZNavegador::nbPost);
    ASSERT_TRUE(messages.messages().empty()) << messages.last().toStdString();
    EXPECT_EQ(stored("GN_PSEGU", "uti_tble"), QVariant(QStringLiteral("N")));
    // Trimmed so that blanks padding the stored text do not matter.
    EXPECT_EQ(stored("GN_PSEGU", "nom_tble").toString().trimmed(), QStringLiteral("TARVEX_TMP"));
}

TEST_F(AdminFormTest, ARecordShownWithoutTableSpaceKeepsItsStoredName) {
    // Starts with "N" already stored: the default name replaces the text when the user unchecks
    // the box, not when such a record is merely shown.
    showStored({{"ACT_SEGU", "S"}, {"UTI_TBLE", "N"}, {"NOM_TBLE", "MI_TABLESPACE"}});
    showPage(0);
    auto *name = c<fw::DBEdit>("DBEdit1");
    EXPECT_FALSE(name->isEnabled());
    EXPECT_EQ(name->text(), QStringLiteral("MI_TABLESPACE"));
    // The rule does not start editing, and a later change of another field posts the stored name.
    EXPECT_EQ(record().state(), fw::DataSetState::Browse);
    click("DBCBUSA_DICC");
    navigate(fw::TZNavegador::nbPost);
    EXPECT_EQ(stored("GN_PSEGU", "nom_tble").toString().trimmed(), QStringLiteral("MI_TABLESPACE"));
    // The enabling refresh leaves the table-space edit alone.
    EXPECT_FALSE(name->isEnabled());
}
