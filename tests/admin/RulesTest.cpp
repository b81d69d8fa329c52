// Which controls of the tabs "&General" and "&Claves de Acceso" are enabled, and in which colour,
// for a stored record, while editing, and around start-up, posting, cancelling and closing.

#include "tests/admin/AdminFormFixture.h"

#include "framework/controls/TDBCmbCodigoBox.h"
#include "framework/forms/TfrmMaestroSinEmpresa.h"

#include <QLabel>
#include <algorithm>
#include <map>

namespace {

// The master list: edits and the combo (coloured), then check boxes and the radio group.
const char *const kColoured[] = {"DBEdtINA_NINT", "DBEdtLON_MINI", "DBEdtLON_MAXI", "DBEdtCON_CNUC",
                                 "DBEdtCON_NUCA", "DBEdtCON_DINV", "DBCCBCON_TDIN", "DBEdtCON_NCSE",
                                 "DBNUM_DBLO",    "DBNUM_DDEL",    "DBEXP_CLAV",    "DBPER_PASS"};
const char *const kEnabledOnly[] = {
    "DBCBUSA_DICC", "DBCBENC_CLAV", "DBCBCON_CSEG", "DBCBINA_USUA", "DBCBINA_VENC", "DBCBGEN_LERR",
    "DBCBCAM_CADM", "DBCBUSA_LOMI", "DBCBUSA_LOMA", "DBCBCON_CIGU", "DBCBCON_CINV", "DBCBCON_CNCA",
    "DBCBCON_IGAN", "DBCBCON_INAN", "DBCBCON_NCAN", "DBRGCON_TCAR", "DBCBUSA_HCLA", "DBChNUMDBLO",
    "DBChNUMDDEL",  "DBChEXPCLAV",  "DBChCAMPASS",  "DBChRES_CLAV", "DBChHIS_USUA", "DBChUTI_ESQU",
    "DBCUtiTble",   "DBCBUSA_DICU", "DbcLET_MAYU"};

// The edits of the seven refreshed rules.
const char *const kRefreshedEdits[]
    = {"DBEdtINA_NINT", "DBEdtLON_MINI", "DBEdtLON_MAXI", "DBEdtCON_CNUC",
       "DBEdtCON_NUCA", "DBEdtCON_DINV", "DBCCBCON_TDIN", "DBEdtCON_NCSE"};

using Looks = std::map<std::string, QString>;

Looks refreshedInactiveBut(std::initializer_list<const char *> active) {
    Looks looks;
    for (const char *edit : kRefreshedEdits)
        looks[edit] = QStringLiteral("inactive");
    for (const char *edit : active)
        looks[edit] = QStringLiteral("active");
    return looks;
}

const Values kAllSwitchesOn = {
    {"ACT_SEGU", "S"}, {"INA_USUA", "S"}, {"USA_LOMI", "S"}, {"USA_LOMA", "S"}, {"CON_CNCA", "S"},
    {"CON_NCAN", "S"}, {"USA_HCLA", "S"}, {"CON_CSEG", "S"}, {"BLO_USUA", "S"}, {"DEL_USUA", "S"},
    {"EXP_CLAV", "S"}, {"CAM_PASS", "S"}, {"LET_MAYU", "S"}};

} // namespace

class RulesPicture : public AdminFormTest {
protected:
    // The 39 controls of the master list follow master, except the coloured ones named in
    // exceptions; other controls named there (DbeNUM_LMAY, LblNumeroLetras: "enabled" or
    // "disabled") are checked too. The master switch itself is always enabled.
    void expectPicture(bool master, const Looks &exceptions = {}) {
        const QString byMaster = master ? QStringLiteral("active") : QStringLiteral("inactive");
        for (const char *name : kColoured) {
            const auto found = exceptions.find(name);
            EXPECT_EQ(look(c(name)), found != exceptions.end() ? found->second : byMaster) << name;
        }
        for (const char *name : kEnabledOnly)
            EXPECT_EQ(c(name)->isEnabled(), master) << name;
        for (const auto &[name, expected] : exceptions) {
            if (std::find_if(std::begin(kColoured), std::end(kColoured),
                             [&](const char *n) { return name == n; })
                != std::end(kColoured))
                continue;
            QWidget *control = c(name.c_str());
            if (qobject_cast<QLabel *>(control)) // labels are only enabled or disabled
                EXPECT_EQ(control->isEnabled() ? "enabled" : "disabled", expected) << name;
            else
                EXPECT_EQ(look(control), expected) << name;
        }
        EXPECT_TRUE(c("DBCBACT_SEGU")->isEnabled());
    }
};

TEST_F(RulesPicture, EmptyTableDisablesTheWholeMasterList) {
    expectPicture(false);
}

struct StoredCase {
    const char *name;
    Values record;
    bool master;
    Looks exceptions;
};

// Test names and failures name the case.
inline void PrintTo(const StoredCase &tested, std::ostream *os) {
    *os << tested.name;
}

class StoredRecord : public RulesPicture, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredRecord, RefreshSetsThePictureFromTheStoredRecord) {
    showStored(GetParam().record);
    ASSERT_EQ(record().state(), fw::DataSetState::Browse);
    expectPicture(GetParam().master, GetParam().exceptions);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StoredRecord,
    ::testing::Values(
        // The refreshed rules follow their own flags; the day rules are not refreshed and follow
        // the master switch alone.
        StoredCase{
            "MasterOnOtherSwitchesAsNew", {{"ACT_SEGU", "S"}}, true, refreshedInactiveBut({})},
        StoredCase{"MasterOnMinimumLengthOff",
                   {{"ACT_SEGU", "S"}, {"USA_LOMI", "N"}, {"USA_LOMA", "S"}},
                   true,
                   refreshedInactiveBut({"DBEdtLON_MAXI"})},
        StoredCase{"MasterOnBlockingOffLeavesDaysActive",
                   {{"ACT_SEGU", "S"}, {"BLO_USUA", "N"}, {"DEL_USUA", "N"}},
                   true,
                   refreshedInactiveBut({})},
        StoredCase{"MasterOnConsecutiveCharactersOff",
                   {{"ACT_SEGU", "S"}, {"CON_CSEG", "N"}, {"CON_NCSE", "3"}},
                   true,
                   refreshedInactiveBut({})},
        StoredCase{"MasterOffAttemptsOnLeavesTheirEditActive",
                   {{"ACT_SEGU", "N"}, {"INA_USUA", "S"}},
                   false,
                   {{"DBEdtINA_NINT", "active"}}},
        StoredCase{"MasterOffHistoryOnActivatesEditAndCombo",
                   {{"ACT_SEGU", "N"}, {"USA_HCLA", "S"}},
                   false,
                   {{"DBEdtCON_DINV", "active"}, {"DBCCBCON_TDIN", "active"}}},
        StoredCase{"LowerCaseMasterCountsAsNo",
                   {{"ACT_SEGU", "s"}, {"USA_LOMI", "S"}},
                   false,
                   {{"DBEdtLON_MINI", "active"}}},
        StoredCase{"NullMasterCountsAsNo", {{"ACT_SEGU", QVariant()}}, false, {}},
        StoredCase{"LowerCaseSwitchCountsAsNo",
                   {{"ACT_SEGU", "S"}, {"USA_LOMA", "s"}},
                   true,
                   refreshedInactiveBut({})},
        StoredCase{"EverySwitchOn",
                   kAllSwitchesOn,
                   true,
                   {{"DbeNUM_LMAY", "active"}, {"LblNumeroLetras", "enabled"}}}),
    [](const auto &tested) { return std::string(tested.param.name); });

struct StartUpCase {
    const char *name;
    bool openInStartUp; // the master form opens the record inside the form's start-up
    bool master;        // the master list's picture right after the load
};

class StartUpOrder : public RulesPicture, public ::testing::WithParamInterface<StartUpCase> {
protected:
    void TearDown() override {
        fw::TfrmMaestroSinEmpresa::setOpenInStartUp(false);
        RulesPicture::TearDown();
    }
};

// Opened after the start-up, the record is drawn by its after-open refresh; opened inside it,
// the start-up's disabling comes last and leaves the master list off until the next refresh.
TEST_P(StartUpOrder, FirstPictureOfAStoredActiveRecord) {
    session->postRecord(kAllSwitchesOn);
    fw::TfrmMaestroSinEmpresa::setOpenInStartUp(GetParam().openInStartUp);
    reload();
    EXPECT_EQ(record().state(), fw::DataSetState::Browse);
    EXPECT_EQ(c<fw::DBCheckBox>("DBCBACT_SEGU")->checkState(), Qt::Checked);
    // The upper-case count is not in the master list: its own rule ran when the record was shown.
    if (GetParam().master)
        expectPicture(true, {{"DbeNUM_LMAY", "active"}, {"LblNumeroLetras", "enabled"}});
    else
        expectPicture(false, {{"DbeNUM_LMAY", "active"}});

    // Taking the record into edit keeps the picture; cancelling refreshes it from the record.
    navigate(fw::TZNavegador::nbEdit);
    ASSERT_EQ(record().state(), fw::DataSetState::Edit);
    if (GetParam().master)
        expectPicture(true, {{"DbeNUM_LMAY", "active"}, {"LblNumeroLetras", "enabled"}});
    navigate(fw::TZNavegador::nbCancel);
    expectPicture(true, {{"DbeNUM_LMAY", "active"}, {"LblNumeroLetras", "enabled"}});
}

INSTANTIATE_TEST_SUITE_P(Orders, StartUpOrder,
                         ::testing::Values(StartUpCase{"OpenedAfterTheStartUp", false, true},
                                           StartUpCase{"OpenedInsideTheStartUp", true, false}),
                         [](const auto &tested) { return std::string(tested.param.name); });

TEST_F(RulesPicture, InsertingShowsTheEmptyPictureUntilTheMasterSwitchIsChecked) {
    navigate(fw::TZNavegador::nbInsert);
    ASSERT_EQ(record().state(), fw::DataSetState::Insert);
    expectPicture(false);
    showPage(0);
    click("DBCBACT_SEGU");
    EXPECT_EQ(record().fieldByName(QStringLiteral("ACT_SEGU")).asString(), QStringLiteral("S"));
    // Every control of the master list, edits whose own switch is off included.
    expectPicture(true);
    click("DBCBACT_SEGU");
    expectPicture(false);
}

struct RuleCase {
    const char *box;
    int page;
    std::vector<const char *> governed; // edits and combos; LblNumeroLetras only enabled
};

// Test names and failures name the case.
inline void PrintTo(const RuleCase &tested, std::ostream *os) {
    *os << tested.box;
}

class RuleBox : public RulesPicture, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleBox, ItsEditFollowsTheBoxWhileEditing) {
    const RuleCase &rule = GetParam();
    navigate(fw::TZNavegador::nbInsert);
    showPage(0);
    click("DBCBACT_SEGU");
    showPage(rule.page);
    for (const bool checked : {true, false, true}) {
        click(rule.box);
        ASSERT_EQ(c<fw::DBCheckBox>(rule.box)->checked(), checked);
        for (const char *name : rule.governed) {
            QWidget *control = c(name);
            if (qobject_cast<QLabel *>(control))
                EXPECT_EQ(control->isEnabled(), checked) << name;
            else
                EXPECT_EQ(look(control), checked ? "active" : "inactive") << name;
        }
    }
    // Nothing else changed: the rest of the master list is still active.
    for (const char *name : kEnabledOnly)
        EXPECT_TRUE(c(name)->isEnabled()) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleBox,
    ::testing::Values(RuleCase{"DBCBINA_USUA", 0, {"DBEdtINA_NINT"}},
                      RuleCase{"DBCBUSA_LOMI", 1, {"DBEdtLON_MINI"}},
                      RuleCase{"DBCBUSA_LOMA", 1, {"DBEdtLON_MAXI"}},
                      RuleCase{"DBCBCON_CNCA", 1, {"DBEdtCON_CNUC"}},
                      RuleCase{"DBCBCON_NCAN", 1, {"DBEdtCON_NUCA"}},
                      RuleCase{"DBCBUSA_HCLA", 1, {"DBEdtCON_DINV", "DBCCBCON_TDIN"}},
                      RuleCase{"DBCBCON_CSEG", 1, {"DBEdtCON_NCSE"}},
                      RuleCase{"DBChNUMDBLO", 0, {"DBNUM_DBLO"}},
                      RuleCase{"DBChNUMDDEL", 0, {"DBNUM_DDEL"}},
                      RuleCase{"DBChEXPCLAV", 0, {"DBEXP_CLAV"}},
                      RuleCase{"DBChCAMPASS", 0, {"DBPER_PASS"}},
                      RuleCase{"DbcLET_MAYU", 1, {"LblNumeroLetras", "DbeNUM_LMAY"}}),
    [](const auto &tested) { return std::string(tested.param.box); });

TEST_F(RulesPicture, BrowsingARuleBoxClickStartsEditingAndAppliesItsRule) {
    showStored({{"ACT_SEGU", "S"}, {"USA_LOMI", "N"}});
    showPage(1);
    EXPECT_EQ(look(c("DBEdtLON_MINI")), QStringLiteral("inactive"));
    EXPECT_TRUE(c("DBCBUSA_LOMI")->isEnabled());
    click("DBCBUSA_LOMI");
    EXPECT_EQ(record().state(), fw::DataSetState::Edit);
    EXPECT_EQ(look(c("DBEdtLON_MINI")), QStringLiteral("active"));
}

TEST_F(RulesPicture, PostCancelAndCloseRefreshFromTheRecord) {
    showStored({{"ACT_SEGU", "S"}, {"USA_LOMA", "S"}});
    showPage(0);
    click("DBCBACT_SEGU"); // off, while editing: the whole list goes inactive at once
    expectPicture(false);
    navigate(fw::TZNavegador::nbCancel);
    expectPicture(true, refreshedInactiveBut({"DBEdtLON_MAXI"}));

    click("DBCBACT_SEGU");
    click("DBCBACT_SEGU"); // on again: every edit active, its own switch aside
    expectPicture(true);
    navigate(fw::TZNavegador::nbPost);
    EXPECT_EQ(record().state(), fw::DataSetState::Browse);
    expectPicture(true, refreshedInactiveBut({"DBEdtLON_MAXI"}));

    record().close();
    expectPicture(false);
}

TEST_F(RulesPicture, UncheckingASwitchKeepsItsNumberInTheRecord) {
    showStored({{"ACT_SEGU", "S"}, {"USA_LOMI", "S"}, {"LON_MINI", 6}});
    showPage(1);
    EXPECT_EQ(look(c("DBEdtLON_MINI")), QStringLiteral("active"));
    click("DBCBUSA_LOMI");
    EXPECT_EQ(look(c("DBEdtLON_MINI")), QStringLiteral("inactive"));
    EXPECT_EQ(c<fw::DBEdit>("DBEdtLON_MINI")->text(), QStringLiteral("6"));
    navigate(fw::TZNavegador::nbPost);
    ASSERT_TRUE(messages.messages().empty()) << messages.last().toStdString();
    EXPECT_EQ(stored("GN_PSEGU", "USA_LOMI"), QVariant(QStringLiteral("N")));
    EXPECT_EQ(stored("GN_PSEGU", "LON_MINI"), QVariant(6LL));
}

TEST_F(RulesPicture, TypingIntoABrowsingRecordTakesItIntoEdit) {
    showStored({{"ACT_SEGU", "S"}, {"USA_LOMI", "S"}, {"LON_MINI", 6}});
    showPage(1);
    type("DBEdtLON_MINI", QStringLiteral("7"));
    EXPECT_EQ(record().state(), fw::DataSetState::Edit);
    EXPECT_EQ(record().fieldByName(QStringLiteral("LON_MINI")).asInteger(), 7);
    EXPECT_EQ(record().fieldByName(QStringLiteral("ACT_ESTA")).asString(), QStringLiteral("M"));
    // Taking the record into edit refreshes nothing: the picture is the stored record's.
    EXPECT_EQ(look(c("DBEdtLON_MINI")), QStringLiteral("active"));
    EXPECT_EQ(look(c("DBEdtLON_MAXI")), QStringLiteral("inactive"));
}

TEST_F(RulesPicture, RefusedMaximumLengthShowsTheRulesMessageAndKeepsTheValue) {
    showStored({{"ACT_SEGU", "S"}, {"USA_LOMA", "S"}, {"LON_MAXI", 8}});
    showPage(1);
    type("DBEdtLON_MAXI", QStringLiteral("9"));
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].kind, fw::MessageBoxes::Kind::Error);
    EXPECT_EQ(messages.last(), QStringLiteral("El Máximo de Caracteres Permitidos en el Clave son "
                                              "Ocho(8)"));
    EXPECT_EQ(c<fw::DBEdit>("DBEdtLON_MAXI")->text(), QStringLiteral("8"));
    EXPECT_EQ(record().fieldByName(QStringLiteral("LON_MAXI")).asInteger(), 8);
    EXPECT_EQ(record().state(), fw::DataSetState::Edit);
}
