/*
 * Drives the administration form with simulated mouse and keyboard input and compares the outcome
 * with the database file. SetUp picks a path in the temporary directory and loads a session over
 * it; the helpers find their controls through that session, and TearDown drops it while the
 * directory still exists. click and type assert that a control is visible and enabled before
 * touching it, so showPage has to come first for a control on another page. stored and addUser
 * bypass the form and work on the file itself.
 */
#include "tests/admin/AdminFormFixture.h"

#include "tests/support/SampleUsers.h"

#include <QApplication>
#include <QTabWidget>
#include <QToolButton>
#include <sqlite3.h>

void AdminFormTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("tarvex.db"));
    reload();
}

void AdminFormTest::TearDown() {
    session.reset();
}

void AdminFormTest::reload() {
    // The old session goes first: the assignment below builds the new one before it destroys the
    // old, so without this two sessions would exist over one file at once.
    session.reset();
    session = std::make_unique<ModuleSession>(path);
    ASSERT_TRUE(session->ok()) << session->error().toStdString();
    form()->resize(807, 558);
    form()->show();
    QApplication::processEvents();
}

void AdminFormTest::showStored(const Values &values) {
    fw::DataSet &r = record();
    // With a record present only the named fields change; fields absent from values keep what they
    // held.
    if (r.isEmpty()) {
        session->postRecord(values);
    } else {
        r.edit();
        for (const auto &[name, value] : values)
            r.fieldByName(name).setValue(value);
        r.post();
    }
    session->reopenRecord();
}

// A failed assertion returns from this helper only; the calling test goes on unless it checks
// HasFatalFailure itself.
void AdminFormTest::navigate(fw::TZNavegador::NavigateBtn button, const char *navigator) {
    auto *bar = c<fw::TZNavegador>(navigator);
    ASSERT_NE(bar, nullptr);
    QToolButton *b = bar->button(button);
    ASSERT_TRUE(b->isEnabled()) << navigator << " button " << b->objectName().toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

void AdminFormTest::click(const char *checkBox) {
    auto *box = c<fw::DBCheckBox>(checkBox);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible()) << checkBox << " is on a page not shown";
    ASSERT_TRUE(box->isEnabled()) << checkBox << " is disabled";
    // Aims near the left edge, where the indicator is: a check box ignores clicks beyond its
    // indicator and label, and the centre of a wide one can lie there.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

void AdminFormTest::type(const char *edit, const QString &text) {
    auto *e = c<fw::DBEdit>(edit);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->isVisible()) << edit << " is on a page not shown";
    ASSERT_TRUE(e->isEnabled()) << edit << " is disabled";
    e->setFocus(Qt::TabFocusReason);
    e->selectAll();
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Return);
}

void AdminFormTest::typeInCell(fw::TTarvexDBgrid *grid, int column, const QString &text) {
    grid->setFocus(Qt::TabFocusReason);
    // The row is the data set's current record, so callers insert or locate the record first.
    grid->setCurrentIndex(grid->model()->index(grid->dataSetModel()->dataSet()->recNo(), column));
    // The focused widget is looked up again for each key, because the first one moves the focus
    // from the grid to the editor it opens.
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80) {
            QTest::keyClicks(QApplication::focusWidget(), QString(ch));
        } else { // QTest knows keys of ASCII only; a Latin-1 letter's key is its capital
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(),
                                static_cast<Qt::Key>(ch.toUpper().unicode()), QString(ch),
                                Qt::NoModifier);
        }
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents(); // the cell editor commits on a queued call
}

void AdminFormTest::showPage(int index) {
    auto *pages = c<QTabWidget>("PageControl1");
    pages->setCurrentIndex(index);
    QApplication::processEvents();
}

QVariant AdminFormTest::stored(const char *table, const char *column) const {
    sqlite3 *db = nullptr;
    QVariant value;
    // Read-only, so a missing file is an error instead of being created empty.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        // SQLite usually hands out a handle even when opening fails, and it must be closed too.
        sqlite3_close(db);
        return value;
    }
    // Only the first row of the result is read, so this suits tables holding one row.
    const QByteArray sql = QStringLiteral("SELECT %1 FROM %2").arg(column, table).toUtf8();
    sqlite3_stmt *select = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &select, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
    } else if (sqlite3_step(select) == SQLITE_ROW) {
        switch (sqlite3_column_type(select, 0)) {
        // A stored NULL gives an invalid QVariant, as the failures do, but without failing the
        // test.
        case SQLITE_NULL:
            break;
        case SQLITE_INTEGER:
            value = static_cast<qlonglong>(sqlite3_column_int64(select, 0));
            break;
        case SQLITE_FLOAT:
            value = sqlite3_column_double(select, 0);
            break;
        default:
            value
                = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)));
            break;
        }
    } else {
        ADD_FAILURE() << "no row in " << table;
    }
    // Statements go before their connection, which sqlite3_close refuses to close while one is
    // left; finalizing a null statement does nothing.
    sqlite3_finalize(select);
    sqlite3_close(db);
    return value;
}

void AdminFormTest::addUser(const char *code, const char *name) const {
    const QString error
        = fwtest::insertUsers(path, {{QString::fromUtf8(code), QString::fromUtf8(name)}});
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
}

QString AdminFormTest::look(const QWidget *control) {
    const QColor background = fw::colors::background(control);
    const bool white = background == fw::colors::clWindow();
    const bool grey = background == fw::colors::clInactiveBorder();
    // State and colour must agree: an enabled control on grey gives "enabled, grey", which matches
    // neither short name.
    if (control->isEnabled() && white)
        return QStringLiteral("active");
    if (!control->isEnabled() && grey)
        return QStringLiteral("inactive");
    return QStringLiteral("%1, %2").arg(control->isEnabled() ? QStringLiteral("enabled")
                                                             : QStringLiteral("disabled"),
                                        white  ? QStringLiteral("white")
                                        : grey ? QStringLiteral("grey")
                                               : background.name());
}
