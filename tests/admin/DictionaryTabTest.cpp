// The dictionary tab driven as the administrator drives it: the search box, a click on a column
// title, the count, the refresh button with rows another workstation changed, a repeated
// password typed by hand, the import of a file and of pasted lines, and the export.
#include "AdminFormFixture.h"
#include "appserver/AppServer.h"
#include "dictionary/DictionarySearch.h"
#include "framework/controls/TTarvexDBgrid.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <functional>

namespace {

// Names the dictionary to the second server, both for updates and for fetches.
const QString dicla = QStringLiteral("DtsPGnDicla");

// Two views of one file: the form under test and a second server, other, that plays another
// workstation. Rows added through other reach the grid only when the form reads again, so most
// tests call addElsewhere and then refresh. Dialogs are handled by answering, with one Answer for
// each dialog in the order they open.
class DictionaryTab : public AdminFormTest {
protected:
    void SetUp() override {
        AdminFormTest::SetUp();
        // A failed assertion in the base SetUp returns only from there; going on would use a
        // session that may not have loaded.
        if (HasFatalFailure())
            return;
        // Opened after the form has loaded over the same file.
        other = appserver::openSqliteServer(path);
        showPage(3);
    }
    void TearDown() override {
        // The second server lets go of the file before the base unloads the form.
        other.reset();
        AdminFormTest::TearDown();
    }

    // Adds rows behind the screen's back, as another workstation does.
    void addElsewhere(const QStringList &passwords) {
        QList<appserver::RowDelta> rows;
        for (const QString &password : passwords) {
            // A row is a list of fields, each with its old and its new value. An insert has no old
            // value and marks the field InUpdate; the delete further down does the reverse, with
            // InWhere and only an old value to find the row by.
            rows.append({appserver::ChangeKind::Insert, {}});
            rows.back().fields.append({QStringLiteral("NOM_CLAV"),
                                       appserver::ColumnType::String,
                                       appserver::InUpdate,
                                       {},
                                       password,
                                       false});
        }
        // All rows go in one call.
        other->applyUpdates(dicla, rows);
    }
    void refresh() { navigate(fw::TZNavegador::nbRefresh, "ZNavegador1"); }

    // The passwords the grid shows, top to bottom.
    QStringList shown() {
        QStringList rows;
        // Counts the rows the grid has read so far, which can be fewer than the dictionary holds.
        const QAbstractItemModel *model = grid()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            rows.append(model->index(row, 0).data().toString().trimmed());
        return rows;
    }
    QString current() { return dataSet("QryGnDicla").fieldByName("NOM_CLAV").asString(); }
    QString count() { return c<QLabel>("LblCuentaClaves")->text(); }
    fw::TTarvexDBgrid *grid() { return c<fw::TTarvexDBgrid>("DBGrid1"); }

    void search(const QString &text) {
        auto *box = c<QLineEdit>("EdtBuscarClave");
        box->setFocus();
        box->selectAll();
        // Typing an empty text would send no key and leave the old search selected but in place,
        // so Delete clears it.
        if (text.isEmpty())
            QTest::keyClick(box, Qt::Key_Delete);
        else
            QTest::keyClicks(box, text);
        QTest::qWait(400); // the search waits for a pause in the typing
    }

    // Answers, in turn, the modal dialogs that open while action runs: each answer is given the
    // dialog and returns false when it is not the one it waits for (a progress dialog).
    using Answer = std::function<bool(QWidget *)>;
    // An open modal dialog keeps action from returning, so a timer answers from inside the
    // dialog's event loop. next is the answer awaited and last the dialog already answered, which
    // stops one dialog from using up two answers. last is a QPointer, so it turns null when the
    // dialog is deleted and a later dialog at the same address is not taken for it.
    void answering(const std::function<void()> &action, const std::vector<Answer> &answers) {
        size_t next = 0;
        QPointer<QWidget> last;
        int waited = 0;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget *dialog = QApplication::activeModalWidget();
            // Ticks are 10 ms apart, so the 51st on the same dialog comes about half a second
            // after its answer.
            if (dialog != nullptr && dialog == last && ++waited > 50) {
                // Still open half a second after its answer (a file dialog still reading its
                // folder): answer it again.
                waited = 0;
                // last is set only together with a step of next, so next is at least 1 here.
                answers[next - 1](dialog);
                return;
            }
            // Nothing open, a dialog still closing after its answer, or no answers left.
            if (dialog == nullptr || dialog == last || next >= answers.size())
                return;
            // A refused dialog changes nothing, so the same answer is tried again at the next
            // tick, on whichever dialog is then in front.
            if (answers[next](dialog)) {
                last = dialog;
                waited = 0;
                ++next;
            }
        });
        poll.start();
        action();
        // Fails when a dialog that was expected never opened. The timer ends with this scope, so
        // the lambda cannot outlive the locals it refers to.
        EXPECT_EQ(next, answers.size()) << "dialogs answered";
    }
    static Answer chooseFile(const QString &file) {
        // The path is copied into the answer, which runs later than this call.
        return [file](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog == nullptr)
                return false;
            // As if typed and accepted; done() skips the dialog's own look in the folder, which
            // it reads in the background.
            dialog->selectFile(file);
            // Only Qt's own file dialog has this line edit; a native one would not.
            auto *typed = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            EXPECT_NE(typed, nullptr);
            if (typed != nullptr)
                typed->setText(file); // what selectedFiles() reads first
            static_cast<QDialog *>(dialog)->done(QDialog::Accepted); // protected in QFileDialog
            return true;
        };
    }
    // The import summary: its text into summary, then Importar (with remark) or Cancelar.
    static Answer answerSummary(QString &summary, bool import, const QString &remark = {}) {
        // summary is held by reference and filled while the action runs, so the caller's string
        // must live until answering returns.
        return [&summary, import, remark](QWidget *dialog) {
            if (dialog->objectName() != QStringLiteral("DlgResumenImportacion"))
                return false;
            summary = dialog->findChild<QLabel *>(QStringLiteral("LblResumen"))->text();
            // A null remark leaves the field untouched, while an empty but non-null one would
            // clear it.
            if (!remark.isNull())
                dialog->findChild<QLineEdit *>(QStringLiteral("EdtObservacion"))->setText(remark);
            QTest::mouseClick(dialog->findChild<QPushButton *>(import
                                                                   ? QStringLiteral("BtnImportar")
                                                                   : QStringLiteral("BtnCancelar")),
                              Qt::LeftButton);
            return true;
        };
    }
    void clickButton(const char *name) { QTest::mouseClick(c<QPushButton>(name), Qt::LeftButton); }
    // Clicks "Importar…", names file in its file dialog and answers the summary.
    QString importFile(const QString &file, bool import, const QString &remark = {}) {
        QString summary;
        // Both dialogs open within the one click, so the summary is complete when answering
        // returns.
        answering([&] { clickButton("BtnImportarClaves"); },
                  {chooseFile(file), answerSummary(summary, import, remark)});
        return summary;
    }
    QString write(const char *name, const QByteArray &bytes) {
        const QString file = dir.filePath(QString::fromLatin1(name));
        // Opened without text mode, so line ends and encoding reach the file just as the test
        // gives them. The file closes when out goes out of scope, before the path is used.
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return file;
    }

    // Null until SetUp gets past its check, and reset before the form's session.
    std::unique_ptr<appserver::AppServer> other;
};

TEST_F(DictionaryTab, SearchFiltersAsOneTypesAndNeverEditsARow) {
    addElsewhere({"sol", "Dragon", "girasol", "SOLEADO", "luna"});
    refresh();
    EXPECT_EQ(count(), QStringLiteral("5 claves"));

    // Of the five words, "sol" and "SOLEADO" begin with it and "girasol" holds it, while "Dragon"
    // and "luna" do not match.
    search(QStringLiteral("sOl"));
    // Letter case ignored; those that begin with it first, then those that contain it.
    const QStringList found = shown();
    ASSERT_EQ(found.size(), 3);
    // The first two are compared as a set, since the test does not fix an order between words that
    // both begin with the text.
    EXPECT_EQ(QSet<QString>(found.begin(), found.begin() + 2), (QSet<QString>{"sol", "SOLEADO"}));
    EXPECT_EQ(found[2], QStringLiteral("girasol"));
    EXPECT_EQ(count(), QStringLiteral("3 de 5 claves"));
    // Keys that strayed from the search box into the grid would have put the data set into edit.
    EXPECT_EQ(dataSet("QryGnDicla").state(), fw::DataSetState::Browse);

    // Taken as a wildcard it would match all five.
    search(QStringLiteral("%")); // a wildcard of LIKE is only itself
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(count(), QStringLiteral("0 de 5 claves"));

    search(QString());
    EXPECT_EQ(shown().size(), 5);
    EXPECT_EQ(count(), QStringLiteral("5 claves"));
    EXPECT_EQ(dataSet("QryGnDicla").state(), fw::DataSetState::Browse);
}

TEST_F(DictionaryTab, ASearchOfOneOrTwoCharactersFindsOnlyPrefixesAndSaysSo) {
    addElsewhere({"sol", "Dragon", "girasol", "SOLEADO", "luna"});
    refresh();
    const auto hint = [&] { return c<QLabel>("LblBusquedaCorta"); };
    EXPECT_FALSE(hint()->isVisible());

    // "girasol" holds an s too, but a single character asks for a beginning.
    search(QStringLiteral("S"));
    const QStringList initial = shown();
    EXPECT_EQ(QSet<QString>(initial.begin(), initial.end()), (QSet<QString>{"sol", "SOLEADO"}));
    EXPECT_EQ(count(), QStringLiteral("2 de 5 claves"));
    EXPECT_TRUE(hint()->isVisible());
    EXPECT_EQ(hint()->text(),
              QStringLiteral("Con menos de 3 caracteres, solo las que empiezan así."));

    // "sol" and "SOLEADO" hold it as well, yet none of the five begins with it, hence 0.
    search(QStringLiteral("oL")); // girasol only holds it
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(count(), QStringLiteral("0 de 5 claves"));
    EXPECT_TRUE(hint()->isVisible());

    search(QStringLiteral("aSo")); // from three on, those that hold it too
    EXPECT_EQ(shown(), QStringList{"girasol"});
    EXPECT_FALSE(hint()->isVisible());

    // Brings the hint back so that the next step can show it going away: an empty search is under
    // three characters too, but shows all rows and no hint.
    search(QStringLiteral("s"));
    EXPECT_TRUE(hint()->isVisible());
    search(QString());
    EXPECT_EQ(shown().size(), 5);
    EXPECT_FALSE(hint()->isVisible());
}

TEST_F(DictionaryTab, AClickOnAColumnTitleSortsByIt) {
    addElsewhere({"beta", "Alfa", "gamma"});
    refresh();
    QHeaderView *titles = grid()->horizontalHeader();
    const auto clickTitle = [&](int column) {
        // The point is taken from the section's position in the viewport, so it follows any
        // scrolling of the header.
        QTest::mouseClick(
            titles->viewport(), Qt::LeftButton, {},
            QPoint(titles->sectionViewportPosition(column) + 5, titles->height() / 2));
    };
    // The words were added in an order that is neither ascending nor descending, so neither click
    // can pass by leaving the rows as they were.
    clickTitle(0);
    EXPECT_EQ(shown(), (QStringList{"Alfa", "beta", "gamma"}));
    clickTitle(0);
    EXPECT_EQ(shown(), (QStringList{"gamma", "beta", "Alfa"}));
    EXPECT_EQ(titles->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(DictionaryTab, RefreshBringsOtherWorkstationsRowsAndKeepsTheCurrentOne) {
    addElsewhere({"b", "d"});
    refresh();
    // The current row is "d", which then has to survive the arrival of two rows and the loss of
    // another.
    ASSERT_TRUE(dataSet("QryGnDicla").locate(QStringLiteral("NOM_CLAV"), QStringLiteral("d")));
    addElsewhere({"a", "c"});
    other->applyUpdates(dicla, {{appserver::ChangeKind::Delete,
                                 {{QStringLiteral("NOM_CLAV"),
                                   appserver::ColumnType::String,
                                   appserver::InWhere,
                                   QStringLiteral("b"),
                                   {},
                                   false}}}});
    // No refresh comes before this click, so the sort itself has to read the rows again: "a" and
    // "c" appear and "b" is gone.
    QTest::mouseClick(grid()->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(5, grid()->horizontalHeader()->height() / 2)); // sorted: a c d
    EXPECT_EQ(shown(), (QStringList{"a", "c", "d"}));
    // "d" is now the third row of three, so the current row was kept by its value and not by its
    // position.
    EXPECT_EQ(current(), QStringLiteral("d"));
    EXPECT_EQ(count(), QStringLiteral("3 claves"));
    // The refresh button has to keep it as well.
    refresh();
    EXPECT_EQ(current(), QStringLiteral("d"));
}

TEST_F(DictionaryTab, ARepeatedPasswordTypedByHandIsStoredOnlyAfterTheWarning) {
    addElsewhere({"dragon"});
    refresh();
    fw::DataSet &rows = dataSet("QryGnDicla");
    // First the warning is answered no, then yes. After the no, the data set is still inserting
    // with "DRAGON" in the field, so the second round skips the insert and only posts again.
    for (const bool storeAnyway : {false, true}) {
        messages.clear();
        messages.setAnswer(storeAnyway);
        if (rows.state() != fw::DataSetState::Insert) {
            navigate(fw::TZNavegador::nbInsert, "ZNavegador1");
            rows.fieldByName("NOM_CLAV").setValue(QStringLiteral("DRAGON"));
        }
        navigate(fw::TZNavegador::nbPost, "ZNavegador1");
        ASSERT_EQ(messages.messages().size(), 1u);
        EXPECT_EQ(messages.last(), QStringLiteral("La clave \"DRAGON\" ya está en el diccionario "
                                                  "como \"dragon\".\n¿Guardarla de todos modos?"));
        EXPECT_EQ(rows.state(), storeAnyway ? fw::DataSetState::Browse : fw::DataSetState::Insert);
    }
    // Both spellings are stored now, "dragon" and "DRAGON".
    EXPECT_EQ(count(), QStringLiteral("2 claves"));
    // A new password, and an edit that keeps the row's own, ask nothing.
    messages.clear();
    navigate(fw::TZNavegador::nbInsert, "ZNavegador1");
    rows.fieldByName("NOM_CLAV").setValue(QStringLiteral("otra"));
    navigate(fw::TZNavegador::nbPost, "ZNavegador1");
    // The insert just posted is the current row. Its new spelling "OTRA" matches only "otra", the
    // row's own stored value, so there is nothing to warn about.
    navigate(fw::TZNavegador::nbEdit, "ZNavegador1");
    rows.fieldByName("NOM_CLAV").setValue(QStringLiteral("OTRA"));
    navigate(fw::TZNavegador::nbPost, "ZNavegador1");
    EXPECT_TRUE(messages.messages().empty()) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(count(), QStringLiteral("3 claves"));
}

// A password typed into the grid is compared with full case folding, letters beyond A-Z too,
// which SQLite's lower() leaves as they are.
TEST_F(DictionaryTab, ARepeatedPasswordIsRecognisedInAnyLetterCase) {
    addElsewhere({"CONTRASEÑA", "Árbol", "canción"});
    refresh();
    struct Case {
        const char *typed;
        const char *stored; // nullptr: new
    } const cases[] = {
        {"contraseña", "CONTRASEÑA"}, {"ÁRBOL", "Árbol"},
        {"CANCIÓN", "canción"},       {"contrasena", nullptr}, // another word without its Ñ
        {"arbol", nullptr},
    };
    fw::DataSet &rows = dataSet("QryGnDicla");
    for (const Case &c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        messages.clear();
        // With the answer no, a repeated word is never stored and the data set keeps inserting.
        messages.setAnswer(false);
        navigate(fw::TZNavegador::nbInsert, "ZNavegador1");
        // The insert has made the new row current, and that is the row typeInCell writes to.
        typeInCell(grid(), 0, typed);
        navigate(fw::TZNavegador::nbPost, "ZNavegador1");
        if (c.stored == nullptr) {
            EXPECT_TRUE(messages.messages().empty()) << c.typed;
            EXPECT_EQ(rows.state(), fw::DataSetState::Browse) << c.typed;
            // A new word was posted without a question, so there is no pending insert to cancel.
            continue;
        }
        EXPECT_EQ(messages.texts(),
                  QStringList{QStringLiteral("La clave \"%1\" ya está en el diccionario como "
                                             "\"%2\".\n¿Guardarla de todos modos?")
                                  .arg(typed, QString::fromUtf8(c.stored))});
        EXPECT_EQ(rows.state(), fw::DataSetState::Insert) << c.typed;
        // Drops the refused row; without this the next round would start in the middle of an
        // insert.
        navigate(fw::TZNavegador::nbCancel, "ZNavegador1");
    }
    // The three words from the start plus "contrasena" and "arbol"; the three repeated ones were
    // cancelled.
    EXPECT_EQ(count(), QStringLiteral("5 claves"));
}

TEST_F(DictionaryTab, ImportsAFileAfterItsSummaryWithTheRemark) {
    addElsewhere({"Dragon"});
    refresh();
    const QString file = write("lista.txt", "#!comment: prueba\nuno\nUNO\ndragon\n\n"
                                                + QByteArray(101, 'x') + "\ndos\n");
    // Cancelled in the summary: nothing is added.
    EXPECT_EQ(importFile(file, false),
              QStringLiteral("7 líneas: 2 nuevas, 2 repetidas, 1 demasiado larga, 1 en blanco, "
                             "1 de comentario.\nNo se importan las de más de 100 caracteres "
                             "(línea 6).\n\n¿Importar las 2 claves nuevas?"));
    EXPECT_EQ(count(), QStringLiteral("1 clave"));

    // The same file again: since the cancelled import left nothing behind, its two words are still
    // new, and 1 + 2 makes 3.
    importFile(file, true, QStringLiteral("Importado de lista.txt"));
    EXPECT_EQ(messages.last(), QStringLiteral("Se importaron al diccionario 2 claves."));
    EXPECT_EQ(count(), QStringLiteral("3 claves"));
    // Read through the second server, so the rows are really in the file and not only on the
    // screen. "Dragon" was added with nothing but its password and is not among the rows with
    // ACT_ESTA 'A'.
    const appserver::DataPacket added = other->fetch(
        dicla, QStringLiteral("SELECT NOM_CLAV, OBS_ERVA, ACT_USUA, ACT_ESTA FROM GN_DICLA WHERE "
                              "ACT_ESTA = 'A' ORDER BY NOM_CLAV"));
    ASSERT_EQ(added.rows.size(), 2);
    EXPECT_EQ(added.rows[0], (QVariantList{"dos", "Importado de lista.txt", "ADMIN", "A"}));
    EXPECT_EQ(added.rows[1], (QVariantList{"uno", "Importado de lista.txt", "ADMIN", "A"}));
}

TEST_F(DictionaryTab, RefusesAFileInNoKnownEncodingNamingItsLine) {
    const QString file = write("mala.txt", "uno\n\xc3\xb1\n\xff\x81\n");
    // One answer only: the file is refused before any summary opens.
    answering([&] { clickButton("BtnImportarClaves"); }, {chooseFile(file)});
    EXPECT_EQ(messages.last(),
              QStringLiteral("No se importó mala.txt. El archivo no está en UTF-8 (la línea 3 no "
                             "lo es) ni en Latin-1 (la línea 3 no lo es)."));
    EXPECT_EQ(count(), QStringLiteral("0 claves"));
}

TEST_F(DictionaryTab, PastingSeveralLinesImportsThemTheSameWay) {
    // Mixed line ends and a repeat: the break after the last word starts no fourth line, and the
    // \r does not become part of "pegada2".
    QGuiApplication::clipboard()->setText(QStringLiteral("pegada1\npegada2\r\npegada1\n"));
    grid()->setFocus();
    QString summary;
    answering([&] { QTest::keySequence(grid(), QKeySequence::Paste); },
              {answerSummary(summary, true)});
    // Only the counts are compared, not the question that follows them.
    EXPECT_EQ(summary.section(u'\n', 0, 0),
              QStringLiteral("3 líneas: 2 nuevas, 1 repetida, 0 demasiado largas."));
    EXPECT_EQ(shown().size(), 2);
    EXPECT_EQ(count(), QStringLiteral("2 claves"));
}

TEST_F(DictionaryTab, ExportsToTheFileNamedInTheDialog) {
    // There is no refresh here, so the export has to include rows the grid has not been told to
    // read. They were added in reverse, and the file must come out sorted.
    addElsewhere({"beta", "alfa"});
    const QString file = dir.filePath(QStringLiteral("exportadas.txt"));
    answering([&] { clickButton("BtnExportarClaves"); }, {chooseFile(file)});
    QFile exported(file);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(exported.readAll(), QByteArray("alfa\nbeta\n"));
    EXPECT_EQ(
        messages.last(),
        QStringLiteral("Se exportaron 2 claves a \"%1\".").arg(QDir::toNativeSeparators(file)));
}

// A dictionary longer than the screen: it opens and refreshes with a screenful of rows, the
// count still tells them all, and scrolling to the end through the grid reads the rest.
TEST_F(DictionaryTab, OpensWithAScreenfulAndScrollingReadsTheRest) {
    constexpr int total = 300;
    QStringList passwords;
    // Padding to three digits, clave001 to clave300, makes the order of the texts that of the
    // numbers, so the grid can be compared with this list directly.
    for (int n = 1; n <= total; ++n)
        passwords.append(QStringLiteral("clave%1").arg(n, 3, 10, QLatin1Char('0')));
    addElsewhere(passwords);
    refresh();
    QTest::qWait(20); // the grid's own check for more rows, on an idle event loop
    const int rowHeight = grid()->verticalHeader()->defaultSectionSize();
    // Rounds up to count a row that is only partly visible: a height of 250 with rows of 20 gives
    // (250 + 19) / 20 = 13.
    const int inSight = (grid()->viewport()->height() + rowHeight - 1) / rowHeight;
    // At least one row more than fits has to be read, or there would be nothing to scroll to.
    EXPECT_GT(shown().size(), inSight) << "the screen is full";
    EXPECT_LT(shown().size(), 100) << "a screenful, not a packet";
    EXPECT_EQ(count(), QStringLiteral("300 claves"));

    grid()->setFocus();
    // Ctrl+End goes to the last row read, which makes the grid read more. The limit of 300 presses
    // ends the loop if reading ever stops advancing, and the comparison below then fails instead
    // of the test hanging.
    for (int press = 0; press < total && dataSet("QryGnDicla").canFetchMore(); ++press)
        QTest::keyClick(grid(), Qt::Key_End, Qt::ControlModifier);
    // The last read may have added rows below the current one; one more press reaches the true
    // end.
    QTest::keyClick(grid(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(shown(), passwords);
    EXPECT_EQ(current(), QStringLiteral("clave300"));
    // A refresh starts again with the first rows, so keeping clave300 current means reading on
    // until it turns up.
    refresh();
    EXPECT_EQ(current(), QStringLiteral("clave300")) << "the refresh finds it past the first rows";
    EXPECT_EQ(count(), QStringLiteral("300 claves"));
}

// Loaded with another tab in front, the dictionary holds only its current record; opening its
// tab fills the grid at once, before the event loop runs, and the tab's refreshes read what the
// grid holds in sight, as many as the dictionary's own constant says for the form's size; its
// scroll bar covers every row the count tells.
TEST_F(DictionaryTab, ReadsItsRowsWhenItsTabOpens) {
    QStringList passwords;
    for (int n = 1; n <= 300; ++n)
        passwords.append(QStringLiteral("clave%1").arg(n, 3, 10, QLatin1Char('0')));
    addElsewhere(passwords);
    reload();
    fw::DataSet &dictionary = dataSet("QryGnDicla");
    EXPECT_EQ(dictionary.recordCount(), 1);
    EXPECT_EQ(current(), QStringLiteral("clave001"));

    QTabBar *tabs = c<QTabWidget>("PageControl1")->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());
    const int rowHeight = grid()->verticalHeader()->defaultSectionSize();
    const int inSight = (grid()->viewport()->height() + rowHeight - 1) / rowHeight;
    EXPECT_GT(shown().size(), inSight) << "the screen is full";
    EXPECT_EQ(shown().mid(0, 3), passwords.mid(0, 3));
    EXPECT_EQ(current(), QStringLiteral("clave001"));
    EXPECT_EQ(dictionary.rowsShown(), diccionario::rowsInSight);
    // The scroll bar covers the rows the count tells, before they are fetched, once the view
    // has laid itself out.
    QApplication::processEvents();
    const int whole = grid()->viewport()->height() / rowHeight;
    EXPECT_EQ(grid()->verticalScrollBar()->maximum(), 300 - whole);

    refresh();
    EXPECT_EQ(dictionary.recordCount(), diccionario::rowsInSight + 1);
    EXPECT_EQ(count(), QStringLiteral("300 claves"));
    EXPECT_EQ(grid()->verticalScrollBar()->maximum(), 300 - whole);
    // A search's matches, clave001 to clave099 (the current row among them), all of them
    // before they are fetched.
    search(QStringLiteral("clave0"));
    EXPECT_EQ(count(), QStringLiteral("99 de 300 claves"));
    EXPECT_LT(dictionary.recordCount(), 99);
    EXPECT_EQ(grid()->verticalScrollBar()->maximum(), 99 - whole);
}

} // namespace
