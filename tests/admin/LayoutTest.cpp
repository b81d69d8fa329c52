// What the form shows: frame, pages, every control with its text and binding, code lists, rows
// that read as sentences, nothing clipped or overlapping at 807 by 558, keyboard order, grids.

#include "tests/admin/AdminFormFixture.h"

#include "framework/controls/TDBCmbCodigoBox.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZPField.h"
#include "framework/controls/TZSDBQbe.h"
#include "framework/core/HostContext.h"
#include "framework/data/DataSource.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"
#include "framework/forms/TfrmMaestroSinEmpresa.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

namespace {

using Layout = AdminFormTest;

// The option captions come back in display order. CodeListsStoreTheirCodes relies on that order,
// since position n here belongs with position n in Values().
QStringList items(const fw::DBRadioGroup *group) {
    return group->Items();
}

} // namespace

// These values are compared as exact strings and numbers, so a change to a caption, the form size
// or the server identity must be made here as well. Some later tests lean on them: the geometry
// tests measure pages laid out inside the 807 by 558 frame.
TEST_F(Layout, FrameAndInheritedComponentsCarryTheFormsSettings) {
    EXPECT_EQ(form()->objectName(), QStringLiteral("FrmGnPSegu"));
    EXPECT_EQ(form()->windowTitle(),
              QStringLiteral("GESTION GENERAL - Administración de Autenticación"));
    EXPECT_EQ(form()->size(), QSize(807, 558));

    // The pointer is dereferenced right after the null check, so the check is an ASSERT: it ends
    // the test with a readable failure instead of a crash.
    auto *notes = c<fw::TZNotas>("NotasTarvex");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->TituloForma, QStringLiteral("Administración de Autenticación"));
    EXPECT_EQ(notes->Forma, QStringLiteral("FrmGnPSegu"));
    EXPECT_TRUE(c<fw::TZNavegador>("ZNvgdrFrm")->Hints().isEmpty());
    // Each failure streams the action's name, because the loop would otherwise report the same
    // line for any of the three.
    for (const char *print : {"Imprimir3", "PrepararPgina1", "Imprimir1"})
        EXPECT_FALSE(c<QAction>(print)->isEnabled()) << print;
    auto *connection = c<fw::SDCOMConnection>("DCOMCnction");
    EXPECT_EQ(connection->ServerGUID, QStringLiteral("{AA60267A-A685-487F-BA23-8D0D371E3462}"));
    EXPECT_EQ(connection->ServerName, QStringLiteral("ZGnPSegu.ZGnPSeguDmr"));
    // These two are read by bare name, unlike the components above, which are looked up on the
    // form by object name.
    EXPECT_EQ(gStNombProg, QStringLiteral("ZGnPsegu"));
    EXPECT_EQ(gByParametro, 3);
}

// The comparisons of data sets are comparisons of addresses. The source and the query component
// must point at the very object record() returns; a second data set on the same table would fail.
TEST_F(Layout, StartUpBindsTheRecordAndOpensDictionaryAndHistory) {
    auto *source = c<fw::DataSource>("dtsFrm");
    EXPECT_EQ(source->dataSet(), &record());
    EXPECT_TRUE(record().active());
    EXPECT_EQ(c<fw::TZSDBQbe>("ZSDBQbeFrm")->dataset(), &record());
    EXPECT_TRUE(dataSet("QryGnDicla").active());
    EXPECT_TRUE(dataSet("QryGnHicla").active());
    // ZSDBQbe1 works on the history, not on the main record: its data set and its base query have
    // to name the same table, GN_HICLA.
    auto *qbe = c<fw::TZSDBQbe>("ZSDBQbe1");
    EXPECT_EQ(qbe->dataset(), &dataSet("QryGnHicla"));
    EXPECT_EQ(qbe->baseQuery(), QStringLiteral("SELECT * FROM GN_HICLA"));
}

// The position in the table is the tab index, and other tests pass that index to showPage: 0
// general, 1 access passwords, 2 directory, 3 dictionary, 4 history. The sheet names do not follow
// it; TabSheet5 stands at index 2, ahead of TabSheet3.
TEST_F(Layout, FivePagesInOrderOpeningOnClavesDeAcceso) {
    auto *pages = c<QTabWidget>("PageControl1");
    ASSERT_NE(pages, nullptr);
    // Two steps up are needed because QScrollArea puts its content widget inside a viewport: the
    // tab widget's parent is the viewport, and the viewport's parent is the scroll area.
    EXPECT_EQ(pages->parentWidget()->parentWidget(), c<QScrollArea>("ScBFrm"));
    struct Page {
        const char *sheet, *caption, *panel;
    };
    const Page expected[] = {
        {"TabSheet1", "&General", "Panel1"},
        {"TabSheet2", "&Claves de Acceso", "Panel3"},
        {"TabSheet5", "&Directorio Activo", "Panel7"},
        {"TabSheet3", "Diccionario de Cláves Débiles", "Panel6"},
        {"TabSheet4", "Histórico de Claves por Usuario", "Panel5"},
    };
    // The loop below indexes both the table and the tab widget up to 4, and widget(i) is null past
    // the last page, so a wrong count has to stop the test here.
    ASSERT_EQ(pages->count(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].sheet);
        EXPECT_EQ(pages->widget(i)->objectName(), QLatin1String(expected[i].sheet));
        EXPECT_EQ(pages->tabText(i), QString::fromUtf8(expected[i].caption));
        // findChild searches the whole subtree of this one page, so a panel that exists but sits
        // on another sheet counts as not found.
        auto *panel = pages->widget(i)->findChild<QFrame *>(QLatin1String(expected[i].panel));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->frameShape(), QFrame::NoFrame);
    }
    // The page shown at the start is the second one, not index 0, so the form has to select it
    // explicitly or carry it as a setting.
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheet2"));
}

TEST_F(Layout, AltAndTheUnderlinedLetterShowsThePage) {
    // Qt delivers shortcuts to the active window. Without activation the key presses would leave
    // the page unchanged and the failures would say nothing about the captions.
    QApplication::setActiveWindow(form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form()));
    auto *pages = c<QTabWidget>("PageControl1");
    // The letters come from the ampersands in the tab captions; the dictionary and history
    // captions have none and so have no key. The order matters: the form opens on TabSheet2, so G,
    // D and then C each have to move to a different page, and C cannot pass merely because its
    // page was already showing.
    const std::pair<Qt::Key, const char *> keys[]
        = {{Qt::Key_G, "TabSheet1"}, {Qt::Key_D, "TabSheet5"}, {Qt::Key_C, "TabSheet2"}};
    for (const auto &[key, sheet] : keys) {
        QTest::keyClick(form(), key, Qt::AltModifier);
        EXPECT_EQ(pages->currentWidget()->objectName(), QLatin1String(sheet));
    }
}

TEST_F(Layout, EveryControlCarriesItsTextAndField) {
    struct Bound {
        const char *name, *text, *field; // text: a check box's; a null text is not checked
    };
    // Texts are compared whole, spelling and trailing blanks included. "Inactivar Usuarios despues
    // de " keeps its last blank because an edit and a label continue the sentence. The control
    // name is no guide to the field: DBChNUMDBLO is bound to BLO_USUA, while NUM_DBLO belongs to
    // the edit next to it.
    const Bound boxes[] = {
        {"DBCBACT_SEGU", "Activar Parámetros de Seguridad", "ACT_SEGU"},
        {"DBCBUSA_DICC", "Usar Diccionar de Claves No Válidas", "USA_DICC"},
        {"DBCBUSA_DICU", "Usar Diccionar de Usuarios No Válidas", "USA_DICU"},
        {"DBCBENC_CLAV", "Encriptar Claves", "ENC_CLAV"},
        {"DBCBINA_USUA", "Inactivar Usuarios despues de ", "INA_USUA"},
        {"DBCBINA_VENC", "Inactivar Usuarios Sino Cambia la Clave luego de la Fecha de Expiración",
         "INA_VENC"},
        {"DBCBGEN_LERR", "Generar Log por Error de Clave Ingresa", "GEN_LERR"},
        {"DBCBCAM_CADM", "Forzar Cambio de Clave Si el Administrador Modifica la Clave",
         "CAM_CADM"},
        {"DBChNUMDBLO", "Inactivar Usuarios despues de ", "BLO_USUA"},
        {"DBChNUMDDEL", "Borrar Usuarios despues de", "DEL_USUA"},
        {"DBChEXPCLAV", "Advertir al Usuario a los", "EXP_CLAV"},
        {"DBChCAMPASS", "Cambiar Clave cada", "CAM_PASS"},
        {"DBChRES_CLAV", "Resetear Clave por el Usuario", "RES_CLAV"},
        {"DBChHIS_USUA", "Historico de Usuarios", "HIS_USUA"},
        {"DBChUTI_ESQU", "Utilizar Esquema de seguridad Oracle", "UTI_ESQU"},
        {"DBCUtiTble", "Utiliza TableSpace", "UTI_TBLE"},
        {"DBCBCON_CSEG", "No Permitir Caracteres Seguidos.", "CON_CSEG"},
        {"DBCBCON_CIGU", "Clave No Pueden Ser Igual al Usuario", "CON_CIGU"},
        {"DBCBCON_CINV", "Clave No Puede Ser Inversa al Usuario", "CON_CINV"},
        {"DBCBCON_CNCA", "Clave No Puede Tener ", "CON_CNCA"},
        {"DBCBCON_IGAN", "Clave No Pueden Ser Igual a la Anterior", "CON_IGAN"},
        {"DBCBCON_INAN", "Clave No Puede Ser Inversa a la Anterior", "CON_INAN"},
        {"DBCBCON_NCAN", "Clave No Puede Tener ", "CON_NCAN"},
        {"DBCBUSA_LOMI", "Longitud Mínima", "USA_LOMI"},
        {"DBCBUSA_LOMA", "Longitud Máxima", "USA_LOMA"},
        {"DBCBUSA_HCLA", "User Histórico de Claves", "USA_HCLA"},
        {"DbcLET_MAYU", "Utilizar Letras Mayúsculas", "LET_MAYU"},
        {"DBCVALDIR", "Valida Directorio Activo", "UTI_DIRA"},
        {"DBChkADICONT", "Cuentas de Usuario con Contratos", "ADI_CONT"},
        {"DBChkPED_CLAV", "Pedir Clave al Inicio de Sesión", "PED_CLAV"},
    };
    for (const Bound &b : boxes) {
        SCOPED_TRACE(b.name);
        auto *box = c<fw::DBCheckBox>(b.name);
        ASSERT_NE(box, nullptr);
        // Captions hold accented letters and are decoded as UTF-8; field and object names are
        // plain ASCII, for which QLatin1String is enough.
        EXPECT_EQ(box->text(), QString::fromUtf8(b.text));
        EXPECT_EQ(box->dataField(), QLatin1String(b.field));
        EXPECT_EQ(box->dataSource(), c<fw::DataSource>("dtsFrm"));
    }

    // Similar names hide different fields here. The edit DBEXP_CLAV stores DIA_EXPI, the number of
    // days, while the field EXP_CLAV belongs to the check box DBChEXPCLAV. Swapping them would
    // write a number into a switch.
    const Bound edits[] = {
        {"DBEdtINA_NINT", nullptr, "INA_NINT"}, {"DBNUM_DBLO", nullptr, "NUM_DBLO"},
        {"DBNUM_DDEL", nullptr, "NUM_DDEL"},    {"DBEXP_CLAV", nullptr, "DIA_EXPI"},
        {"DBPER_PASS", nullptr, "PER_PASS"},    {"DBEdit1", nullptr, "NOM_TBLE"},
        {"DBEdtCON_NCSE", nullptr, "CON_NCSE"}, {"DBEdtCON_CNUC", nullptr, "CON_CNUC"},
        {"DBEdtCON_NUCA", nullptr, "CON_NUCA"}, {"DBEdtLON_MINI", nullptr, "LON_MINI"},
        {"DBEdtLON_MAXI", nullptr, "LON_MAXI"}, {"DBEdtCON_DINV", nullptr, "CON_DINV"},
        {"DbeNUM_LMAY", nullptr, "NUM_LMAY"},   {"DBENOMDOM", nullptr, "NOM_DOMI"},
        {"DBEdtADIEMAI", nullptr, "ADI_EMAI"},  {"DBENumPort", nullptr, "NUM_PORT"},
        {"DBEUseApli", nullptr, "USE_APLI"},    {"DBENomArbo", nullptr, "NOM_ARBO"},
        {"DBEPasApli", nullptr, "PAS_APLI"},
    };
    for (const Bound &b : edits) {
        SCOPED_TRACE(b.name);
        auto *edit = c<fw::DBEdit>(b.name);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->dataField(), QLatin1String(b.field));
        EXPECT_EQ(edit->dataSource(), c<fw::DataSource>("dtsFrm"));
        // A null QChar stands for no masking. Checking it on each edit proves both that DBEPasApli
        // is masked with an asterisk and that no other edit in the table is.
        EXPECT_EQ(edit->passwordChar(),
                  QLatin1String(b.name) == QLatin1String("DBEPasApli") ? QChar(u'*') : QChar());
    }

    // The label numbers do not follow the screen order, so labels are tied to their text here and
    // to their neighbours in RowsReadAsSentences. Label5 and Label6 share one text on purpose of
    // two separate rows.
    const std::pair<const char *, const char *> labels[] = {
        {"Label4", "Intentos de Conexión"},
        {"Label5", "Dias de Inactividad"},
        {"Label6", "Dias de Inactividad"},
        {"Label8", "Dias Antes de Expirar la Clave"},
        {"Label9", "Dias"},
        {"Label10", "TableSpace: "},
        {"Label7", "Nro. Caracteres:"},
        {"Label1", "Caracteres del Usuario"},
        {"Label3", "Caracteres de la Anterior"},
        {"Label2", "Duración de Invalidez de Claves:"},
        {"LblNumeroLetras", "Número mínimo de Letras Mayúsculas"},
        {"Label15", "Dominio"},
        {"Label24", "Correo Electrónico Administrador"},
        {"Label25", "Puerto"},
        {"Label27", "Usuario aplicacion LDAP"},
        {"Label26", "Arbol"},
        {"Label28", "Clave usuario aplicacion LDAP"},
    };
    for (const auto &[name, text] : labels)
        EXPECT_EQ(c<QLabel>(name)->text(), QString::fromUtf8(text)) << name;

    // The blanks are part of the titles. GroupBox2 has a title of two blanks, not an empty one,
    // and must keep it to equal the expected string.
    const std::pair<const char *, const char *> groups[] = {
        {"GroupBox1", ""},
        {"GroupBox4", ""},
        {"GroupBox5", "  Longitud  "},
        {"GroupBox2", "  "},
        {"GroupBox3", "Letras Mayúsculas"},
    };
    for (const auto &[name, title] : groups)
        EXPECT_EQ(c<QGroupBox>(name)->title(), QString::fromUtf8(title)) << name;
    // The history switch takes the title line of its group.
    EXPECT_EQ(c<QWidget>("DBCBUSA_HCLA")->parentWidget(), c<QGroupBox>("GroupBox2"));
}

// Captions and codes are parallel lists: the caption at a position is what the user picks, the
// code at the same position is what the field stores. "Letras y Números" is third in the first
// group and therefore stores "A". Inserting or moving a caption without its code would change the
// meaning of stored records.
TEST_F(Layout, CodeListsStoreTheirCodes) {
    auto *kind = c<fw::DBRadioGroup>("DBRGCON_TCAR");
    EXPECT_EQ(kind->title(), QStringLiteral("  Tipo de Caracteres  "));
    EXPECT_EQ(kind->dataField(), QStringLiteral("CON_TCAR"));
    EXPECT_EQ(kind->Columns(), 2);
    EXPECT_EQ(items(kind),
              (QStringList{"Unicamente Letras", "Unicamente Números", "Letras y Números",
                           "Letras o Números", "Debe Poseer Letras", "Debe Poseer Números"}));
    EXPECT_EQ(kind->Values(), (QStringList{"L", "N", "A", "C", "E", "U"}));

    auto *type = c<fw::DBRadioGroup>("DBRTIPVALI");
    EXPECT_EQ(type->title(), QStringLiteral(" Tipo "));
    EXPECT_EQ(type->dataField(), QStringLiteral("TIP_VALI"));
    EXPECT_EQ(type->Columns(), 2);
    EXPECT_EQ(items(type), (QStringList{"WinNT", "LDAP", "API", "SSPI", "LDAP NOVELL"}));
    EXPECT_EQ(type->Values(), (QStringList{"W", "L", "A", "S", "N"}));

    auto *unit = c<fw::TDBCmbCodigoBox>("DBCCBCON_TDIN");
    EXPECT_EQ(unit->dataField(), QStringLiteral("CON_TDIN"));
    EXPECT_FALSE(unit->isEditable());
    EXPECT_EQ(unit->Items(), (QStringList{"Días", "Semanas", "Meses", "Años", "Siempre"}));
    // The first four codes are fixed by letter. The fifth, for "Siempre", is only required to be a
    // single character that differs from the other four, so that no two units can be stored alike.
    // The size check comes first because codes[4] is read afterwards.
    const QStringList codes = unit->Codigos();
    ASSERT_EQ(codes.size(), 5);
    EXPECT_EQ(codes.mid(0, 4), (QStringList{"D", "S", "M", "A"}));
    EXPECT_EQ(codes[4].size(), 1);
    EXPECT_FALSE(codes.mid(0, 4).contains(codes[4]));
}

TEST_F(Layout, StoredValuesShowInTheirControls) {
    // The values are chosen for their edge cases: a null in a check box field, a code "Z" that is
    // in no item of CON_TCAR, and a null in TIP_VALI. USA_LOMI is left out altogether.
    showStored({{"ACT_SEGU", "S"},
                {"USA_DICC", QVariant()},
                {"CON_TCAR", "Z"},
                {"TIP_VALI", QVariant()},
                {"CON_TDIN", "M"},
                {"LON_MINI", 6},
                {"PAS_APLI", "secreto"}});
    EXPECT_EQ(c<fw::DBCheckBox>("DBCBACT_SEGU")->checkState(), Qt::Checked);
    // Null has its own look: a null switch is partially checked, while USA_LOMI, which was not
    // given a value, has to appear plainly unchecked.
    EXPECT_EQ(c<fw::DBCheckBox>("DBCBUSA_DICC")->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(c<fw::DBCheckBox>("DBCBUSA_LOMI")->checkState(), Qt::Unchecked);
    EXPECT_EQ(c<fw::DBEdit>("DBEdtLON_MINI")->text(), QStringLiteral("6"));
    // "M" is third among the codes D, S, M, A, so the box has to show the third caption, "Meses".
    EXPECT_EQ(c<fw::TDBCmbCodigoBox>("DBCCBCON_TDIN")->currentText(), QStringLiteral("Meses"));
    // A code in no item, or null, selects none.
    for (const char *name : {"DBRGCON_TCAR", "DBRTIPVALI"}) {
        // The index alone is not enough: a group could report -1 and still have a button drawn as
        // chosen, so each button is asked as well.
        auto *group = c<fw::DBRadioGroup>(name);
        EXPECT_EQ(group->ItemIndex(), -1) << name;
        for (int i = 0; i < group->Items().size(); ++i)
            EXPECT_FALSE(group->button(i)->isChecked()) << name << " item " << i;
    }
    // The LDAP password shows one "*" per character.
    showPage(2);
    // displayText() gives what is painted, whereas text() would give the stored value. "secreto"
    // has seven characters, hence seven asterisks.
    auto *password = c<fw::DBEdit>("DBEPasApli");
    EXPECT_EQ(password->displayText(), QStringLiteral("*******"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
}

// ---- Geometry
// ------------------------------------------------------------------------------------

namespace {

// A control's rectangle in the coordinates of the page that holds it.
QRect on(const QWidget *page, const QWidget *control) {
    // mapTo needs page to be an ancestor of control. Going through it makes controls in different
    // group boxes comparable, since their own pos() counts from different parents.
    return QRect(control->mapTo(page, QPoint(0, 0)), control->size());
}

// The controls the user sees on a page: check boxes, radio buttons, edits, combos, labels, grids,
// navigators and buttons; not their containers nor the parts of a compound control.
std::vector<QWidget *> leafControls(QWidget *page) {
    // These widgets are built from smaller ones: a grid has headers and a viewport, a navigator
    // its buttons, a combo box its list. The same test serves twice, to accept the whole as a leaf
    // and to reject its pieces.
    auto compound = [](const QWidget *w) {
        return qobject_cast<const QAbstractItemView *>(w)
               || qobject_cast<const fw::TZNavegador *>(w) || qobject_cast<const QComboBox *>(w)
               || qobject_cast<const QLineEdit *>(w);
    };
    auto leaf = [&](const QWidget *w) {
        return compound(w) || qobject_cast<const QAbstractButton *>(w)
               || qobject_cast<const QLabel *>(w);
    };
    std::vector<QWidget *> leaves;
    // findChildren returns descendants at any depth, including the inner pieces of grids and
    // navigators, so the list needs the filtering that follows.
    for (QWidget *w : page->findChildren<QWidget *>()) {
        // isVisibleTo(page) asks whether the control would show if the page did. It drops controls
        // hidden on purpose without depending on whether the page itself is on screen.
        if (!w->isVisibleTo(page) || !leaf(w))
            continue;
        bool part = false;
        // The walk ends at page because each widget found descends from it. For a navigator's
        // nbFirst button the first step up meets the navigator, so the button is dropped and the
        // navigator alone stays in the list.
        for (QWidget *up = w->parentWidget(); up != page; up = up->parentWidget())
            part = part || compound(up);
        if (!part)
            leaves.push_back(w);
    }
    return leaves;
}

} // namespace

TEST_F(Layout, RowsReadAsSentences) {
    // One row of the screen: the index of its page and the object names in reading order. With
    // sentence set to false the controls still have to be level and in order, but the gap between
    // them is not limited.
    struct Row {
        int page;
        std::vector<const char *> controls; // left to right
        bool sentence = true;               // false: columns side by side
    };
    const Row rows[] = {
        {0, {"DBCBINA_USUA", "DBEdtINA_NINT", "Label4"}},
        {0, {"DBChNUMDBLO", "DBNUM_DBLO", "Label5"}},
        {0, {"DBChNUMDDEL", "DBNUM_DDEL", "Label6"}},
        {0, {"DBChEXPCLAV", "DBEXP_CLAV", "Label8"}},
        {0, {"DBChCAMPASS", "DBPER_PASS", "Label9"}},
        {0, {"DBCUtiTble", "Label10", "DBEdit1"}},
        {1, {"DBCBCON_CSEG", "Label7", "DBEdtCON_NCSE"}},
        {1, {"DBCBCON_CNCA", "DBEdtCON_CNUC", "Label1"}},
        {1, {"DBCBCON_NCAN", "DBEdtCON_NUCA", "Label3"}},
        {1, {"DBCBUSA_LOMI", "DBEdtLON_MINI", "DBCBUSA_LOMA", "DBEdtLON_MAXI"}},
        {1, {"Label2", "DBEdtCON_DINV", "DBCCBCON_TDIN"}},
        {1, {"DbcLET_MAYU", "LblNumeroLetras", "DbeNUM_LMAY"}},
        {2, {"DBChkADICONT", "DBChkPED_CLAV"}, false},
        {2, {"DBENumPort", "DBEUseApli"}, false},
        {2, {"DBENomArbo", "DBEPasApli"}, false},
        {4, {"ZNavegador2", "ZSDBQbe1"}},
    };
    auto *pages = c<QTabWidget>("PageControl1");
    for (const Row &row : rows) {
        // The page is shown before anything is measured, because a page that was never shown may
        // not have been laid out yet.
        showPage(row.page);
        QWidget *page = pages->widget(row.page);
        // Neighbours are compared in pairs, starting from the second control: the four controls of
        // the length row give three pairs.
        for (std::size_t i = 1; i < row.controls.size(); ++i) {
            SCOPED_TRACE(std::string(row.controls[i - 1]) + " then " + row.controls[i]);
            const QRect before = on(page, c<QWidget>(row.controls[i - 1]));
            const QRect after = on(page, c<QWidget>(row.controls[i]));
            // Centres are compared instead of tops because a label, a check box and an edit differ
            // in height. Three pixels leave room for rounding.
            EXPECT_LE(std::abs(before.center().y() - after.center().y()), 3);
            // QRect::right() is the last pixel inside the rectangle, so a control ending at 99 and
            // the next starting at 100 touch and still pass.
            EXPECT_LT(before.right(), after.left());
            if (row.sentence) {
                // Touching controls give a difference of 1, so the limit of less than 40 allows at
                // most 38 blank pixels between two parts of a sentence.
                EXPECT_LT(after.left() - before.right(), 40) << "a gap breaks the sentence";
            }
        }
    }
    // On the directory page each edit stands under its label.
    showPage(2);
    QWidget *directory = pages->widget(2);
    const std::pair<const char *, const char *> under[]
        = {{"Label15", "DBENOMDOM"},  {"Label24", "DBEdtADIEMAI"}, {"Label25", "DBENumPort"},
           {"Label27", "DBEUseApli"}, {"Label26", "DBENomArbo"},   {"Label28", "DBEPasApli"}};
    for (const auto &[label, edit] : under) {
        // Label and edit have to share their left edge exactly. The edit starts below the label's
        // last pixel and less than 10 further down, which leaves at most 8 blank pixels between
        // them.
        const QRect l = on(directory, c<QWidget>(label)), e = on(directory, c<QWidget>(edit));
        EXPECT_EQ(l.left(), e.left()) << label;
        EXPECT_LT(l.bottom(), e.top()) << label;
        EXPECT_LT(e.top() - l.bottom(), 10) << label;
    }
    // The tab "&Claves de Acceso": GroupBox4 on the left; on the right, from top to bottom,
    // GroupBox5, GroupBox2 and the kind of characters; GroupBox3 across the bottom.
    showPage(1);
    QWidget *claves = pages->widget(1);
    const QRect left = on(claves, c<QWidget>("GroupBox4"));
    const QRect length = on(claves, c<QWidget>("GroupBox5"));
    const QRect history = on(claves, c<QWidget>("GroupBox2"));
    const QRect kind = on(claves, c<QWidget>("DBRGCON_TCAR"));
    const QRect capitals = on(claves, c<QWidget>("GroupBox3"));
    EXPECT_LT(left.right(), length.left());
    EXPECT_LT(length.bottom(), history.top());
    EXPECT_LT(history.bottom(), kind.top());
    // The bottom group has to clear both columns, so it is compared with whichever of them reaches
    // lower. The two checks after this make it span at least from the left edge of the first
    // column to the right edge of the second.
    EXPECT_LT(std::max(left.bottom(), kind.bottom()), capitals.top());
    EXPECT_LE(capitals.left(), left.left());
    EXPECT_GE(capitals.right(), kind.right());
}

TEST_F(Layout, RadioGroupsLayTheirItemsInTwoColumns) {
    for (auto [page, name] : {std::pair{1, "DBRGCON_TCAR"}, std::pair{2, "DBRTIPVALI"}}) {
        showPage(page);
        auto *group = c<fw::DBRadioGroup>(name);
        const int n = static_cast<int>(group->Items().size());
        // Items fill the first column from top to bottom before the second begins, and the
        // division rounds up. Six items give 3 and 3; the five of DBRTIPVALI also give 3, leaving
        // items 3 and 4 for the second column.
        const int perColumn = (n + 1) / 2;
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(std::string(name) + " item " + std::to_string(i));
            const QRect item = group->button(i)->geometry();
            // Item 3 opens the second column when there are three per column (3 % 3 is 0), so it
            // has nothing above it to compare with.
            if (i % perColumn != 0) { // under the item before it, in the same column
                EXPECT_LT(group->button(i - 1)->geometry().bottom(), item.top());
            }
            // With three per column, item 4 is compared with item 1, its neighbour in the same
            // row. geometry() counts from the parent, which is enough here because both buttons
            // belong to the same group.
            if (i >= perColumn) { // right of the item in the same row of the first column
                EXPECT_LT(group->button(i - perColumn)->geometry().right(), item.left());
            }
        }
    }
}

TEST_F(Layout, NothingClippedOrOverlappingAt807By558) {
    showStored({{"ACT_SEGU", "S"}});
    auto *pages = c<QTabWidget>("PageControl1");
    auto *scroll = c<QScrollArea>("ScBFrm");
    for (int index = 0; index < pages->count(); ++index) {
        showPage(index);
        QWidget *page = pages->widget(index);
        SCOPED_TRACE(page->objectName().toStdString());
        // A visible scroll bar would mean that the page needs more room than the form gives it,
        // even if each control fits its own page.
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        const std::vector<QWidget *> leaves = leafControls(page);
        // This guards the loops below: if leafControls found nothing, they would check nothing and
        // the test would pass for the wrong reason.
        EXPECT_GE(leaves.size(), 2u);
        for (QWidget *w : leaves) {
            const QRect r = on(page, w);
            const std::string name = w->objectName().toStdString();
            EXPECT_TRUE(page->rect().contains(r)) << name << " leaves its page";
            // Width is checked just for controls that carry a fixed caption. The size hint of an
            // edit or a combo box is a preferred width, not the width of a text, so these may well
            // be narrower.
            if (qobject_cast<QLabel *>(w) || qobject_cast<QCheckBox *>(w)
                || qobject_cast<QRadioButton *>(w)) {
                EXPECT_GE(w->width(), w->sizeHint().width()) << name << " cuts its text";
            }
            // The height is measured against the minimum hint, for leaves of all kinds, since too
            // little height cuts off the letters whatever the control.
            EXPECT_GE(w->height(), w->minimumSizeHint().height()) << name << " is cut off";
        }
        // Starting j at i + 1 tests each pair once and never a control against itself. Rectangles
        // that merely touch do not intersect, so controls may stand edge to edge.
        for (std::size_t i = 0; i < leaves.size(); ++i)
            for (std::size_t j = i + 1; j < leaves.size(); ++j)
                EXPECT_FALSE(on(page, leaves[i]).intersects(on(page, leaves[j])))
                    << leaves[i]->objectName().toStdString() << " overlaps "
                    << leaves[j]->objectName().toStdString();
    }
}

// ---- Keyboard order
// --------------------------------------------------------------------------------

namespace {

// A name for a control in the focus chain: radio buttons and navigator buttons by their group.
QString chainName(const QWidget *w) {
    // Item and button names such as item0 or nbFirst repeat from one group to the next, so the
    // group's name goes in front, as in ZNavegador1/nbFirst. Other controls keep their own object
    // name, which is what the expected lists contain.
    if (qobject_cast<const QRadioButton *>(w) || qobject_cast<fw::TZNavegador *>(w->parentWidget()))
        return w->parentWidget()->objectName() + u'/' + w->objectName();
    return w->objectName();
}

// The focusable controls of page, in the order Tab visits them.
QStringList tabChain(QWidget *page) {
    QStringList chain;
    QWidget *start = nullptr;
    // Qt keeps one focus ring for the whole window, so the walk also passes through controls of
    // other pages, which the ancestor test leaves out. It ends on coming back to page, or at the
    // first widget visited if the ring closes without meeting page again.
    for (QWidget *w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain()) {
        if (w == start)
            break;
        if (start == nullptr)
            start = w;
        // The focus policy is a set of bits, and StrongFocus contains TabFocus, hence the mask
        // instead of an equality. Controls that take focus by click alone are left out. Whether a
        // control is enabled is not asked, so disabled ones are listed too, although the Tab key
        // would skip them.
        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(page))
            chain << chainName(w);
    }
    // The chain is a ring: start it at the page's first control.
    return chain;
}

// A radio group is one stop: the item shown selected, the first when none is (no record here).
QStringList radioStop(const char *group) {
    // Expecting item0 alone also means that the group's other buttons must not accept focus by
    // Tab, or tabChain would list them and the comparison would fail.
    return {QStringLiteral("%1/item0").arg(QLatin1String(group))};
}

// The nine buttons shared by both grid navigators, in bar order. nbRefresh is absent, so the
// caller appends it for the navigator that shows it.
QStringList navigator(const char *name) {
    QStringList names;
    for (const char *button : {"nbFirst", "nbPrior", "nbNext", "nbLast", "nbInsert", "nbDelete",
                               "nbEdit", "nbPost", "nbCancel"})
        names << QStringLiteral("%1/%2").arg(QLatin1String(name), QLatin1String(button));
    return names;
}

} // namespace

TEST_F(Layout, KeyboardVisitsEachContainerInItsOrder) {
    auto *pages = c<QTabWidget>("PageControl1");
    // The entries are indexed by page. The order is not simply the order on screen: on page 1 both
    // length switches come before both length edits, while in RowsReadAsSentences each switch
    // stands beside its own edit.
    const QStringList expected[] = {
        {"DBCBACT_SEGU",  "DBCBUSA_DICC", "DBCBUSA_DICU", "DBCBENC_CLAV", "DBCBINA_USUA",
         "DBEdtINA_NINT", "DBCBINA_VENC", "DBCBGEN_LERR", "DBCBCAM_CADM", "DBChNUMDBLO",
         "DBNUM_DBLO",    "DBChNUMDDEL",  "DBNUM_DDEL",   "DBChEXPCLAV",  "DBEXP_CLAV",
         "DBChCAMPASS",   "DBPER_PASS",   "DBChRES_CLAV", "DBChHIS_USUA", "DBChUTI_ESQU",
         "DBCUtiTble",    "DBEdit1"},
        QStringList{"DBCBCON_CSEG", "DBEdtCON_NCSE", "DBCBCON_CIGU", "DBCBCON_CINV", "DBCBCON_CNCA",
                    "DBEdtCON_CNUC", "DBCBCON_IGAN", "DBCBCON_INAN", "DBCBCON_NCAN",
                    "DBEdtCON_NUCA", "DBCBUSA_LOMI", "DBCBUSA_LOMA", "DBEdtLON_MINI",
                    "DBEdtLON_MAXI", "DBCBUSA_HCLA", "DBEdtCON_DINV", "DBCCBCON_TDIN"}
            + radioStop("DBRGCON_TCAR") + QStringList{"DbcLET_MAYU", "DbeNUM_LMAY"},
        QStringList{"DBCVALDIR", "DBENOMDOM"} + radioStop("DBRTIPVALI")
            + QStringList{"DBEdtADIEMAI", "DBChkADICONT", "DBChkPED_CLAV", "DBENumPort",
                          "DBEUseApli", "DBENomArbo", "DBEPasApli"},
        // The dictionary's navigator shows its refresh button; the search box and the import and
        // export buttons come after the grid.
        navigator("ZNavegador1")
            + QStringList{"ZNavegador1/nbRefresh", "DBGrid1", "EdtBuscarClave", "BtnImportarClaves",
                          "BtnExportarClaves"},
        QStringList{"DBGrid2"} + navigator("ZNavegador2") + QStringList{"ZSDBQbe1"},
    };
    for (int index = 0; index < 5; ++index) {
        QWidget *page = pages->widget(index);
        QStringList chain = tabChain(page);
        // Rotate the ring so that it starts where the expected order does.
        const qsizetype first = chain.indexOf(expected[index].first());
        // A first control that is not in the chain gives -1, which is no place to rotate from, so
        // the test stops and names the page.
        ASSERT_GE(first, 0) << page->objectName().toStdString();
        // With a ring read as C D A B and an expected start of A, first is 2: the tail A B
        // followed by the head C D gives A B C D. The rotation changes the starting point and
        // leaves the order alone.
        chain = chain.mid(first) + chain.mid(0, first);
        EXPECT_EQ(chain, expected[index]) << page->objectName().toStdString();
    }
}

// KeyboardVisitsEachContainerInItsOrder reads the focus chain; here real Tab presses go through
// page 0. Disabled controls are skipped by Qt, so this also shows that each control in the list
// can be reached while a record is being entered.
TEST_F(Layout, TabMovesThroughAnActiveRecordInKeyboardOrder) {
    QApplication::setActiveWindow(form());
    // QApplication::focusWidget() is null while no window is active, and the loop below
    // dereferences it, so activation has to be certain first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form()));
    // The insert comes before the two clicks because they change fields of the new record. Left
    // out, the dependent controls would not be enabled and Tab would pass over them, giving a
    // shorter path than expected.
    navigate(fw::TZNavegador::nbInsert);
    showPage(0);
    click("DBCBACT_SEGU"); // every control of the tab active
    click("DBCUtiTble");   // and the table-space name
    const QStringList expected
        = {"DBCBACT_SEGU",  "DBCBUSA_DICC", "DBCBUSA_DICU", "DBCBENC_CLAV", "DBCBINA_USUA",
           "DBEdtINA_NINT", "DBCBINA_VENC", "DBCBGEN_LERR", "DBCBCAM_CADM", "DBChNUMDBLO",
           "DBNUM_DBLO",    "DBChNUMDDEL",  "DBNUM_DDEL",   "DBChEXPCLAV",  "DBEXP_CLAV",
           "DBChCAMPASS",   "DBPER_PASS",   "DBChRES_CLAV", "DBChHIS_USUA", "DBChUTI_ESQU",
           "DBCUtiTble",    "DBEdit1"};
    c<QWidget>("DBCBACT_SEGU")->setFocus(Qt::TabFocusReason);
    QStringList visited;
    // The name is noted before the key is pressed, so the list begins with the control given focus
    // above. The last press moves on from DBEdit1 and its target is not recorded. Bare object
    // names are enough, as this page has neither radio groups nor navigators.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(visited, expected);
}

// ---- Grids and the history tab
// -------------------------------------------------------------------

TEST_F(Layout, GridsShowTheirColumnsInTheSuitesColours) {
    // What is expected of one column: the field it shows, its heading, and the width declared for
    // it in pixels.
    struct Column {
        const char *field, *title;
        int width;
    };
    const std::pair<const char *, std::vector<Column>> grids[] = {
        {"DBGrid1", {{"NOM_CLAV", "Clave", 173}, {"OBS_ERVA", "Observaciones", 445}}},
        {"DBGrid2",
         {{"COD_USUA", "Usuario", 79},
          {"DtfNmbUsuar", "Nombre Usuario", 185},
          {"PAS_USUA", "Clave", 94},
          {"NOM_MAQU", "Maquina", 143},
          {"NOM_USUA", "Usuario Red", 113}}},
    };
    for (const auto &[name, columns] : grids) {
        SCOPED_TRACE(name);
        auto *grid = c<fw::TTarvexDBgrid>(name);
        // The loop indexes columns() by position, so the count has to agree first. The position
        // also fixes the order of the columns, not merely their presence.
        ASSERT_EQ(grid->model()->columnCount(), static_cast<int>(columns.size()));
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
            const Column &col = columns[static_cast<std::size_t>(i)];
            EXPECT_EQ(grid->columns()[static_cast<std::size_t>(i)].FieldName,
                      QLatin1String(col.field));
            EXPECT_EQ(grid->model()->headerData(i, Qt::Horizontal).toString(),
                      QString::fromUtf8(col.title));
            // The declared width; a code column widens to show any code of its field whole.
            EXPECT_EQ(grid->columns()[static_cast<std::size_t>(i)].Width, col.width);
            if (QLatin1String(col.field) == QLatin1String("COD_USUA"))
                EXPECT_GT(grid->columnWidth(i), grid->fontMetrics().horizontalAdvance("MMMMMMMM"));
            else
                EXPECT_EQ(grid->columnWidth(i), col.width) << col.field;
        }
        EXPECT_EQ(grid->backgroundColor(), fw::colors::clInfoBk());
        const QFont title = grid->titleFont();
        EXPECT_EQ(title.family(), QStringLiteral("Arial"));
        EXPECT_EQ(title.pixelSize(), 11);
        EXPECT_EQ(grid->horizontalHeader()->palette().color(QPalette::ButtonText), Qt::black);
    }
    EXPECT_EQ(c<fw::TTarvexDBgrid>("DBGrid1")->dataSource()->objectName(),
              QStringLiteral("DtsGnDicla"));
    auto *history = c<fw::TTarvexDBgrid>("DBGrid2");
    EXPECT_EQ(history->dataSource()->objectName(), QStringLiteral("DtsGnHicla"));
    // The positions follow the table above: 0 is the user code with its button, 1 the user name,
    // which can be seen but not edited, and 2 the password, which is masked.
    const auto &columns = history->columns();
    EXPECT_EQ(columns[0].ButtonStyle, fw::ColumnButtonStyle::Ellipsis);
    EXPECT_FALSE(history->model()->flags(history->model()->index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(columns[1].ReadOnly);
    EXPECT_TRUE(columns[2].Masked);
}

TEST_F(Layout, HistoryPasswordsShowOneAsteriskPerCharacter) {
    fw::DataSet &history = dataSet("QryGnHicla");
    // A password of six characters and an empty one: the second shows that the mask follows the
    // length and does not paint an asterisk for an empty value.
    for (const char *password : {"abc123", ""}) {
        history.append();
        history.fieldByName(QStringLiteral("COD_USUA")).setValue(QStringLiteral("JPEREZ"));
        history.fieldByName(QStringLiteral("PAS_USUA")).setValue(QString::fromUtf8(password));
        history.post();
    }
    auto *grid = c<fw::TTarvexDBgrid>("DBGrid2");
    QStringList shown;
    // Column 2 is PAS_USUA in this grid. Reading the display text through the model gives what the
    // user sees, not what the data set holds.
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        shown << grid->model()->index(row, 2).data().toString();
    // Sorting makes the check independent of the order in which the grid lists the rows; the empty
    // text sorts first. As the whole list is compared, the grid must hold these two rows and no
    // others.
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"", "******"}));
}

TEST_F(Layout, RecordGridShowsEveryFieldAndTheLdapPasswordMasked) {
    showStored({{"PAS_APLI", "secreto"}, {"USE_APLI", "ldap_app"}});
    c<QAction>("VerComoTabla1")->trigger();
    auto *grid = c<fw::TTarvexDBgrid>("DBGFrm");
    ASSERT_TRUE(grid->isVisible());
    QAbstractItemModel *model = grid->model();
    // The grid has to offer as many columns as the record has fields. A difference stops the test
    // here, before the titles are used to find columns.
    ASSERT_EQ(model->columnCount(), record().fieldCount());
    QStringList titles;
    for (int column = 0; column < model->columnCount(); ++column)
        titles << model->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(titles.mid(0, 4), (QStringList{"Fecha", "Usuario", "Operación", "Código Modulo"}));
    // The two columns are found by title, so the checks below still hold if fields are added or
    // moved. indexOf gives -1 for a missing title, and the two assertions keep that from being
    // used as a column.
    const qsizetype password = titles.indexOf(QStringLiteral("Password Aplicaciones"));
    const qsizetype user = titles.indexOf(QStringLiteral("Usuario Aplicaciones"));
    ASSERT_GE(password, 0);
    ASSERT_GE(user, 0);
    // recNo() serves directly as the model's row, with no 1 subtracted, so it has to count from
    // zero for this lookup to land on the current record.
    const int row = record().recNo();
    EXPECT_EQ(model->index(row, static_cast<int>(password)).data().toString(),
              QStringLiteral("*******"));
    // The user name next to the password must stay readable, which shows that the mask applies to
    // the password column and not to the whole row. Blanks around the stored value are ignored.
    EXPECT_EQ(model->index(row, static_cast<int>(user)).data().toString().trimmed(),
              QStringLiteral("ldap_app"));
    // Each column as wide as its title at least, as the grid lays out its own columns.
    const QFontMetrics header(grid->horizontalHeader()->font());
    for (int column = 0; column < model->columnCount(); ++column)
        EXPECT_GE(grid->columnWidth(column), header.horizontalAdvance(titles.at(column)))
            << titles.at(column).toStdString();
}

TEST_F(Layout, NavigatorsAndTheHistoryButtonsCarryTheirSettings) {
    using N = fw::TZNavegador;
    // Only the dictionary's shows its refresh button: rows come from other workstations there.
    for (auto [name, source, buttons] :
         {std::tuple{"ZNavegador1", "DtsGnDicla", N::allButtons()},
          std::tuple{"ZNavegador2", "DtsGnHicla",
                     N::allButtons() & ~N::NavigateBtns(N::nbRefresh)}}) {
        // The button sets are compared for equality, so one button too many fails as well as one
        // missing. For ZNavegador2 the expected set is all the buttons with the refresh bit
        // cleared, in agreement with the keyboard order expected for that page.
        auto *bar = c<N>(name);
        EXPECT_EQ(bar->dataSource()->objectName(), QLatin1String(source)) << name;
        EXPECT_TRUE(bar->Flat()) << name;
        EXPECT_EQ(bar->VisibleButtons(), buttons) << name;
    }
    auto *qbe = c<fw::TZSDBQbe>("ZSDBQbe1");
    EXPECT_EQ(qbe->size(), QSize(28, 28));
    EXPECT_TRUE(qbe->flat());
    EXPECT_EQ(qbe->hint(), QStringLiteral("Query By Example"));
    EXPECT_EQ(qbe->Tag, 1);
    EXPECT_FALSE(qbe->PermiteFiltro);
    EXPECT_TRUE(qbe->SQLUpperCase);
    // These three fields are kept out of the query. The lists are compared in order and with
    // regard to case.
    EXPECT_EQ(qbe->ExcluirCampos, (QStringList{"ACT_USUA", "ACT_HORA", "ACT_ESTA"}));

    auto *lookup = c<fw::TZPField>("ZPFldCOD_USUA");
    // isVisible() is false for any control on a page that is not showing, so the history page has
    // to be in front for the next check to prove that the lookup itself is hidden.
    showPage(4);
    EXPECT_FALSE(lookup->isVisible());
    EXPECT_EQ(lookup->hint(), QStringLiteral("Lupa"));
    // Variables and Destino hold one entry each and belong together. Their case differs,
    // "cod_usua" against "COD_USUA", and the comparison is sensitive to it.
    EXPECT_EQ(lookup->Variables, QStringList{"cod_usua"});
    EXPECT_EQ(lookup->Destino, QStringList{"COD_USUA"});
    EXPECT_EQ(lookup->Titulo, QStringLiteral(" Lista de Usuarios"));
    EXPECT_EQ(lookup->Titulos, (QStringList{"Código", "Nombre"}));
    EXPECT_EQ(lookup->DataBaseName, QStringLiteral("DBTarvex"));
    EXPECT_EQ(lookup->Tag, 0);
    // Compared by address: the lookup has to work on the same history data set that DBGrid2 shows
    // through DtsGnHicla.
    EXPECT_EQ(lookup->DataSet.data(), &dataSet("QryGnHicla"));
}
