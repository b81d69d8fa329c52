// What the data module is made of: its components in order, the settings of each dataset, the
// record's fields in presentation order with their labels, types, widths and key flags.

#include "tests/data/DataModuleFixture.h"

#include "data/Codes.h"
#include "framework/core/Application.h"

#include <QStringList>
#include <algorithm>
#include <span>

namespace {

// Walks the fields by index, so the list follows the order the dataset holds them in. Names keep
// the letter case they are stored with, which is why an expected list can mix ACT_HORA with
// uti_tble.
QStringList namesInOrder(const fw::DataSet &ds) {
    QStringList names;
    for (int i = 0; i < ds.fieldCount(); ++i)
        names << ds.field(i).fieldName();
    return names;
}

} // namespace

// QObject::children() lists children in the order they were parented, so comparing whole lists
// checks creation order as well as presence. A component added, dropped or created earlier than
// before fails here. The list holds no field, so fields must not become direct children of the
// module.
TEST_F(DataModuleTest, OwnsItsComponentsInCreationOrder) {
    QStringList names;
    for (const QObject *child : dm->children())
        names << child->objectName();
    EXPECT_EQ(names, (QStringList{"QryGpPSegu", "QryGnDicla", "DtsGnDicla", "QryGnHicla",
                                  "DtsGnHicla", "QryGnUsuar", "frxPDFExport1"}));
    // The names above don't show which dataset each source serves, so the links are compared by
    // pointer.
    EXPECT_EQ(dm->DtsGnDicla->dataSet(), dm->QryGnDicla);
    EXPECT_EQ(dm->DtsGnHicla->dataSet(), dm->QryGnHicla);
}

TEST_F(DataModuleTest, DataSetSettings) {
    // One row of settings that differ between datasets. Settings shared by all four are checked in
    // the loop as plain constants and have no column here.
    struct Expected {
        fw::SClientDataSet *ds;
        QStringList sql;
        QString command, provider, mainTable;
        bool storeDefs;
    };
    // The command text must be the SQL lines joined by a newline, with none at the end. The
    // single-line statements read the same in both columns; the user list shows the difference, as
    // its two lines become "select cod_usua, nom_usua\nfrom gn_usuar". It is also the one row with
    // an empty main table.
    const Expected cases[] = {
        {dm->QryGpPSegu,
         {"SELECT * FROM GN_PSEGU"},
         "SELECT * FROM GN_PSEGU",
         "DtsPGpPSegu",
         "GN_PSEGU",
         true},
        {dm->QryGnDicla,
         {"SELECT * FROM GN_DICLA"},
         "SELECT * FROM GN_DICLA",
         "DtsPGnDicla",
         "GN_DICLA",
         false},
        {dm->QryGnHicla,
         {"SELECT * FROM GN_HICLA"},
         "SELECT * FROM GN_HICLA",
         "DtsPGnHicla",
         "GN_HICLA",
         false},
        {dm->QryGnUsuar,
         {"select cod_usua, nom_usua", "from gn_usuar"},
         "select cod_usua, nom_usua\nfrom gn_usuar",
         "DtsPGnUsuar",
         "",
         false},
    };
    for (const Expected &e : cases) {
        SCOPED_TRACE(e.ds->objectName().toStdString());
        EXPECT_EQ(e.ds->SQL, e.sql);
        EXPECT_EQ(e.ds->CommandText, e.command);
        EXPECT_EQ(e.ds->ProviderName, e.provider);
        EXPECT_EQ(e.ds->SMainTable, e.mainTable);
        EXPECT_TRUE(e.ds->SAuditFields);
        EXPECT_EQ(e.ds->Company, 0);
        EXPECT_EQ(e.ds->StoreDefs, e.storeDefs);
        // This reads the connection through the form, so the form has to exist by now;
        // DataModuleAlone covers the case where it doesn't.
        EXPECT_EQ(e.ds->remoteServer(), FrmGnPSegu->DCOMCnction);
    }
}

// Until the form exists the datasets have no connection to open with.
TEST(DataModuleAlone, NoDataSetOpensBeforeTheFormExists) {
    // A plain TEST has no fixture to set the stage, so it first makes sure no form is left in the
    // global pointer. With a form present, the datasets could find a connection and the test would
    // prove nothing.
    ASSERT_EQ(FrmGnPSegu, nullptr);
    // CreateForm fills the global pointer it is given, and the lines below dereference it.
    fw::Application::instance().CreateForm(DtmGnPSegu);
    // The casts give the braced list one element type, which the range-for needs to deduce it.
    for (fw::DataSet *ds : {static_cast<fw::DataSet *>(DtmGnPSegu->QryGpPSegu),
                            static_cast<fw::DataSet *>(DtmGnPSegu->QryGnDicla),
                            static_cast<fw::DataSet *>(DtmGnPSegu->QryGnHicla),
                            static_cast<fw::DataSet *>(DtmGnPSegu->QryGnUsuar)}) {
        SCOPED_TRACE(ds->objectName().toStdString());
        // Checked on both sides of the failing open: the dataset starts closed, and the exception
        // must not leave it half open.
        EXPECT_FALSE(ds->active());
        EXPECT_THROW(ds->open(), fw::DataSetError);
        EXPECT_FALSE(ds->active());
    }
    // No fixture tears this module down, so it is released by hand and the global set back to
    // null. The checks in the loop are EXPECTs, which don't return early, so a failed one still
    // reaches this cleanup.
    fw::Application::instance().release(DtmGnPSegu);
    DtmGnPSegu = nullptr;
}

TEST_F(DataModuleTest, RecordFieldsInPresentationOrder) {
    // The comparison is case-sensitive and covers the whole list, so renaming, moving, adding or
    // removing a field means changing this list too.
    const QStringList expected
        = {"ACT_HORA", "ACT_USUA", "ACT_ESTA", "COD_MODU", "ACT_SEGU", "USA_DICC", "USA_LOMI",
           "LON_MINI", "USA_LOMA", "LON_MAXI", "CON_CIGU", "CON_CINV", "CON_CNCA", "CON_CNUC",
           "CON_TCAR", "CON_CSEG", "CON_NCSE", "INA_USUA", "INA_NINT", "INA_VENC", "GEN_LERR",
           "CAM_CADM", "USA_HCLA", "CON_DINV", "CON_TDIN", "CON_IGAN", "CON_INAN", "CON_NCAN",
           "CON_NUCA", "ENC_CLAV", "USU_ACTU", "uti_tble", "nom_tble", "UTI_DIRA", "NOM_DOMI",
           "TIP_VALI", "BLO_USUA", "NUM_DBLO", "DEL_USUA", "NUM_DDEL", "EXP_CLAV", "DIA_EXPI",
           "CAM_PASS", "PER_PASS", "ADI_EMAI", "ADI_CONT", "NUM_PORT", "NOM_ARBO", "USE_APLI",
           "PAS_APLI", "LET_MAYU", "NUM_LMAY", "RES_CLAV", "USA_DICU", "HIS_USUA", "UTI_ESQU",
           "PED_CLAV"};
    EXPECT_EQ(namesInOrder(*dm->QryGpPSegu), expected);

    // Titles are checked in order for the first four positions only; RecordFieldDefinitions checks
    // labels by field name instead.
    QStringList firstTitles;
    for (int i = 0; i < 4; ++i)
        firstTitles << dm->QryGpPSegu->field(i).displayLabel();
    EXPECT_EQ(firstTitles, (QStringList{"Fecha", "Usuario", "Operación", "Código Modulo"}));
}

TEST_F(DataModuleTest, RecordFieldDefinitions) {
    // Pairs the module's member pointer with the name used to look it up. Width counts only for
    // strings; the other types carry 0, which is never compared.
    struct Expected {
        fw::Field *member;
        const char *name;
        fw::FieldType type;
        int width;
        bool fixed;
        QString label;
    };
    using T = fw::FieldType;
    // A selection of fields that covers text of several widths, fixed and not, plus the date,
    // small integer and float types. Labels must match to the character, including the space that
    // ends the one for TIP_VALI.
    const Expected cases[] = {
        {dm->QryGpPSeguACT_USUA, "ACT_USUA", T::String, 8, true, "Usuario"},
        {dm->QryGpPSeguACT_HORA, "ACT_HORA", T::DateTime, 0, false, "Fecha"},
        {dm->QryGpPSeguCOD_MODU, "COD_MODU", T::SmallInt, 0, false, "Código Modulo"},
        {dm->QryGpPSeguLON_MAXI, "LON_MAXI", T::SmallInt, 0, false, "Longitud Máxima"},
        {dm->QryGpPSeguCON_CSEG, "CON_CSEG", T::String, 1, true, "Controlar Caracteres Seguiros"},
        {dm->QryGpPSeguCON_IGAN, "CON_IGAN", T::String, 1, true, "Contraseas Diferentes"},
        {dm->QryGpPSeguuti_tble, "UTI_TBLE", T::String, 1, true, "Controla TableSpace?"},
        {dm->QryGpPSegunom_tble, "NOM_TBLE", T::String, 30, true, "Nombre TableSpace"},
        {dm->QryGpPSeguUTI_DIRA, "UTI_DIRA", T::String, 1, false, "Utiliza Directorio Activo"},
        {dm->QryGpPSeguNOM_DOMI, "NOM_DOMI", T::String, 30, false, "Nombre Dominio"},
        {dm->QryGpPSeguTIP_VALI, "TIP_VALI", T::String, 1, false, "Tipo de validación (AND - OR) "},
        {dm->QryGpPSeguNUM_DBLO, "NUM_DBLO", T::Float, 0, false, "Dias Inactividad Para Bloqueo"},
        {dm->QryGpPSeguADI_EMAI, "ADI_EMAI", T::String, 50, false, "E-mail Admón Dominio"},
        {dm->QryGpPSeguNOM_ARBO, "NOM_ARBO", T::String, 10, true, "Nombre Arbol"},
        {dm->QryGpPSeguPAS_APLI, "PAS_APLI", T::String, 30, true, "Password Aplicaciones"},
        {dm->QryGpPSeguPED_CLAV, "PED_CLAV", T::String, 1, true,
         "Pedir clave inicio de sesión, Directorio Activo"},
    };
    // The lookup inside is an ASSERT, so a field that isn't found, or isn't the member expected,
    // ends the whole test at that row rather than moving on to the next.
    for (const Expected &e : cases) {
        SCOPED_TRACE(e.name);
        // Names are found whatever their case; the form binds the two lower-case ones in upper
        // case.
        ASSERT_EQ(dm->QryGpPSegu->findField(QString::fromLatin1(e.name)), e.member);
        EXPECT_EQ(e.member->dataType(), e.type);
        if (e.type == T::String) {
            EXPECT_EQ(e.member->size(), e.width);
        }
        EXPECT_EQ(e.member->fixedChar(), e.fixed);
        EXPECT_EQ(e.member->displayLabel(), e.label);
        EXPECT_FALSE(e.member->isCalculated());
    }
}

TEST_F(DataModuleTest, OnlyTheModuleCodeIsTheKey) {
    for (int i = 0; i < dm->QryGpPSegu->fieldCount(); ++i) {
        const fw::Field &field = dm->QryGpPSegu->field(i);
        SCOPED_TRACE(field.fieldName().toStdString());
        // The flags are compared as an exact set, so an extra flag fails as surely as a missing
        // one. COD_MODU is recognised by address, and it alone carries pfInKey; the rest are still
        // written and still take part in the where clause.
        const unsigned expected = &field == dm->QryGpPSeguCOD_MODU
                                      ? (fw::pfInUpdate | fw::pfInWhere | fw::pfInKey)
                                      : (fw::pfInUpdate | fw::pfInWhere);
        EXPECT_EQ(field.providerFlags(), expected);
    }
}

TEST_F(DataModuleTest, DictionaryHistoryAndUserListFields) {
    struct Expected {
        fw::DataSet *ds;
        QStringList names;
        QStringList titles;
    };
    // Titles run parallel to names, position by position. Where a title repeats the field name, as
    // for the first three history fields and both user list fields, that is the label expected on
    // screen.
    const Expected cases[] = {
        {dm->QryGnDicla,
         {"ACT_USUA", "ACT_HORA", "ACT_ESTA", "NOM_CLAV", "OBS_ERVA"},
         {"Usuario", "Fecha", "Operación", "Clave", "Observaciones"}},
        {dm->QryGnHicla,
         {"ACT_USUA", "ACT_HORA", "ACT_ESTA", "COD_USUA", "PAS_USUA", "NOM_MAQU", "NOM_USUA",
          "DtfNmbUsuar"},
         {"ACT_USUA", "ACT_HORA", "ACT_ESTA", "Usuario", "Clave", "Maquina", "Usuario Red",
          "Nombre Usuario"}},
        {dm->QryGnUsuar, {"cod_usua", "nom_usua"}, {"cod_usua", "nom_usua"}},
    };
    for (const Expected &e : cases) {
        SCOPED_TRACE(e.ds->objectName().toStdString());
        EXPECT_EQ(namesInOrder(*e.ds), e.names);
        QStringList titles;
        for (int i = 0; i < e.ds->fieldCount(); ++i)
            titles << e.ds->field(i).displayLabel();
        EXPECT_EQ(titles, e.titles);
    }
    // The calculated name is as wide as nom_usua, 40 characters, so a name copied from the user
    // list fits whole. Changing one width calls for changing the other.
    EXPECT_TRUE(dm->QryGnHiclaDtfNmbUsuar->isCalculated());
    EXPECT_EQ(dm->QryGnHiclaDtfNmbUsuar->size(), 40);
    EXPECT_FALSE(dm->QryGnHiclaDtfNmbUsuar->fixedChar());
    EXPECT_EQ(dm->QryGnHiclaPAS_USUA->size(), 100);
    EXPECT_EQ(dm->QryGnDiclaOBS_ERVA->size(), 255);
    EXPECT_EQ(dm->QryGnUsuarnom_usua->size(), 40);
}

// The radio groups and the combo offer these codes; "Siempre" needs a code of its own.
TEST(CodeLists, SiempreHasACodeOfItsOwn) {
    const auto &units = codes::ConTdin;
    // Searches by text rather than position, so reordering the options doesn't break the test.
    const auto siempre = std::find_if(units.begin(), units.end(),
                                      [](const auto &o) { return o.text == u"Siempre"; });
    // Has to be an ASSERT: the next lines dereference the iterator, which is invalid if the text
    // isn't found.
    ASSERT_NE(siempre, units.end());
    EXPECT_EQ(siempre->code, codes::ConTdinSiempre);
    EXPECT_EQ(siempre->code.size(), 1);
    // The spans let lists of different lengths share one loop.
    for (const auto &list : {std::span<const codes::CodeOption>(codes::ConTcar),
                             std::span<const codes::CodeOption>(codes::ConTdin),
                             std::span<const codes::CodeOption>(codes::TipVali)}) {
        // Starting j at i + 1 compares each pair once: with three options, 0-1, 0-2 and 1-2. Codes
        // must differ within a list, but two lists may use the same code.
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].code.size(), 1) << list[i].text.toString().toStdString();
            for (std::size_t j = i + 1; j < list.size(); ++j)
                EXPECT_NE(list[i].code, list[j].code);
        }
    }
}
