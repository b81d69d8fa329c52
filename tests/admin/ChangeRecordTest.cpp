// The record of changes as the administrator meets it: a change made on the screen and posted
// appears in "Ver > Historial de cambios..." with the field's label and its old and new values,
// the filters narrow it, the export writes it, and no password shows anywhere.
#include "tests/admin/AdminFormFixture.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

namespace {

// Column positions in the list's model, in the order it shows them; rows are read by these, so the
// order here must follow the list's.
enum Column { Fecha, Usuario, Estacion, Tabla, Fila, Operacion, Campo, Antes, Despues };

// Each test begins with changeMinimumOnScreen, which leaves one insert and one edit to look for,
// and then opens the list with openRecord.
class ChangeRecord : public AdminFormTest {
protected:
    // Changes the minimum length from 6 to 8 on the screen, with the navigator.
    void changeMinimumOnScreen() {
        // On a fresh file this inserts the record, so the changes already hold LON_MINI from
        // nothing to 6 before the screen edit adds 6 to 8. The password is there to prove that its
        // text never reaches the list or the export.
        showStored(
            {{"ACT_SEGU", "S"}, {"USA_LOMI", "S"}, {"LON_MINI", 6}, {"PAS_APLI", "secreto"}});
        // The edit sits on this page, and type refuses a control that is not visible.
        showPage(1);
        navigate(fw::TZNavegador::nbEdit);
        type("DBEdtLON_MINI", QStringLiteral("8"));
        navigate(fw::TZNavegador::nbPost);
        // A message box here would mean that the post was refused or questioned, and the later
        // checks would then fail for a less obvious reason.
        ASSERT_TRUE(messages.messages().empty()) << messages.last().toStdString();
    }
    QDialog *openRecord() {
        // Ctrl+H where the focus is, as the menu's shortcut says.
        c<QWidget>("DBEdtLON_MINI")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
        // The key click has already returned, so the dialog has to be open without blocking; a
        // missing one is reported and returned as null, which callers assert on.
        auto *dialog = form()->findChild<QDialog *>(QStringLiteral("FrmHistorialCambios"));
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            EXPECT_TRUE(dialog->isVisible());
        }
        return dialog;
    }
    static QStandardItemModel *rowsOf(QDialog *dialog) {
        // The cast gives null if the table ever shows its rows through a proxy model.
        return qobject_cast<QStandardItemModel *>(
            dialog->findChild<QTableView *>(QStringLiteral("DBGCambios"))->model());
    }
    // The rows of the list whose "Campo" is label: before -> after.
    static QStringList changesOf(QStandardItemModel *rows, const QString &label) {
        // Keeps the order of the list, so the expected values are written newest first.
        QStringList found;
        for (int r = 0; r < rows->rowCount(); ++r) {
            if (rows->item(r, Campo)->text() == label)
                found.append(rows->item(r, Antes)->text() + QStringLiteral(" -> ")
                             + rows->item(r, Despues)->text());
        }
        return found;
    }
};

TEST_F(ChangeRecord, ShowsTheChangeMadeOnTheScreenNewestFirstWithTheFieldsLabel) {
    changeMinimumOnScreen();
    QDialog *dialog = openRecord();
    ASSERT_NE(dialog, nullptr);
    QStandardItemModel *rows = rowsOf(dialog);
    ASSERT_GT(rows->rowCount(), 0);
    // Newest first: the edit's rows lead, then the insert's.
    EXPECT_EQ(rows->item(0, Operacion)->text(), QStringLiteral("Modificación"));
    EXPECT_EQ(rows->item(0, Usuario)->text(), QStringLiteral("ADMIN"));
    EXPECT_EQ(rows->item(0, Tabla)->text(), QStringLiteral("Parámetros de Seguridad"));
    // The edit gives "6 -> 8"; the insert had no earlier value, so its left side is empty.
    EXPECT_EQ(changesOf(rows, QStringLiteral("Longitud Mínima")),
              (QStringList{QStringLiteral("6 -> 8"), QStringLiteral(" -> 6")}));
    // The password was set once, by the insert; the list tells that it changed but not to what.
    EXPECT_EQ(changesOf(rows, QStringLiteral("Password Aplicaciones")),
              QStringList{QStringLiteral(" -> (cambiada)")});
    // Goes through all cells, so the password would be caught in a column where nobody expects it
    // as well.
    for (int r = 0; r < rows->rowCount(); ++r) {
        for (int column = 0; column < rows->columnCount(); ++column)
            EXPECT_FALSE(rows->item(r, column)->text().contains(QStringLiteral("secreto")));
    }
}

TEST_F(ChangeRecord, FiltersByFieldAndTable) {
    changeMinimumOnScreen();
    QDialog *dialog = openRecord();
    ASSERT_NE(dialog, nullptr);
    auto *field = dialog->findChild<QComboBox *>(QStringLiteral("CmbCampo"));
    // Items are found by the field name kept as their data, while the rows show the field's label.
    field->setCurrentIndex(field->findData(QStringLiteral("LON_MINI")));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("BtnBuscar")),
                      Qt::LeftButton);
    QStandardItemModel *rows = rowsOf(dialog);
    // The insert and the edit of LON_MINI; the other fields of the insert are filtered out.
    ASSERT_EQ(rows->rowCount(), 2);
    for (int r = 0; r < rows->rowCount(); ++r)
        EXPECT_EQ(rows->item(r, Campo)->text(), QStringLiteral("Longitud Mínima"));

    // The field filter stays set, so both now apply. No dictionary row was touched, which leaves
    // nothing to list. The rows pointer is used again, so the search has to refill the same model.
    auto *table = dialog->findChild<QComboBox *>(QStringLiteral("CmbTabla"));
    table->setCurrentIndex(table->findData(QStringLiteral("GN_DICLA")));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("BtnBuscar")),
                      Qt::LeftButton);
    EXPECT_EQ(rows->rowCount(), 0);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("LblCuenta"))->text(),
              QStringLiteral("Ningún cambio con esos filtros."));
}

TEST_F(ChangeRecord, ExportsWhatTheFiltersSelectToCsv) {
    changeMinimumOnScreen();
    QDialog *dialog = openRecord();
    ASSERT_NE(dialog, nullptr);
    const QString csv = dir.filePath(QStringLiteral("cambios.csv"));
    // The save dialog is answered as the user would: a name, then "Guardar".
    QTimer answer;
    // The click on the export button does not return while the save dialog is open, so the answer
    // comes from a timer that runs inside the dialog's own event loop. Ticks before the dialog is
    // visible do nothing.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *save = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *name = save ? save->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        if (name && save->isVisible()) {
            name->setText(csv);
            QTest::keyClick(name, Qt::Key_Return);
        }
    });
    answer.start(20);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("BtnExportar")),
                      Qt::LeftButton);
    answer.stop();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << csv.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Entrada,Fecha,Usuario"))) << text.toStdString();
    // One whole line end: table, row key, operation, field, old and new value. The final line
    // break proves that nothing follows the 8.
    EXPECT_TRUE(text.contains(QStringLiteral(",GN_PSEGU,COD_MODU=1,Modificación,LON_MINI,6,8\n")))
        << text.toStdString();
    // Two commas in a row are the empty old value.
    EXPECT_TRUE(text.contains(QStringLiteral("PAS_APLI,,(cambiada)"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("secreto")));
}

} // namespace
